#include "qzstrat_quadreg/settings.h"

#include <stdexcept>
#include <string>

namespace qz::quadreg {

const Value& setting(const StratConfig& config, std::string_view key) {
  auto it = config.find(std::string(key));
  if (it == config.end())
    throw std::out_of_range("setting '" + std::string(key) + "' is missing from the quadreg configuration");
  return it->second;
}

double setting_float(const StratConfig& config, std::string_view key) {
  return setting(config, key).to_float(key);
}

std::int64_t setting_int(const StratConfig& config, std::string_view key) {
  return setting(config, key).to_int(key);
}

bool setting_is_yes(const StratConfig& config, std::string_view key) {
  auto it = config.find(std::string(key));
  return it != config.end() && it->second.is_text() && it->second.as_text() == "yes";
}

}  // namespace qz::quadreg
