#include "qzhelper/localtime.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace qz {

std::string format_localtime(std::int64_t epoch_seconds, std::string_view format) {
  std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr)
    throw std::out_of_range("time " + std::to_string(epoch_seconds) + " has no local date");
  const std::string fmt(format);
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
  if (n == 0 && !fmt.empty()) throw std::length_error("date format gives no text or too long a text: " + fmt);
  return std::string(buf, n);
}

std::string format_localtime(double epoch_seconds, std::string_view format) {
  if (!std::isfinite(epoch_seconds)) throw std::out_of_range("time is not a finite number");
  return format_localtime(static_cast<std::int64_t>(std::floor(epoch_seconds)), format);
}

}  // namespace qz
