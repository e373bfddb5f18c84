// Feeds arbitrary text to the reader of the test intervals' dates: no crash,
// and a text it reads names the day it is read as (written back with two-digit
// day and month, it reads as the same second).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "qzbacktest/config/backtest_config.h"
#include "qzhelper/localtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const double t = qz::parse_local_date(text);
    if (qz::parse_local_date(qz::format_localtime(t, "%d-%m-%Y")) != t) std::abort();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
