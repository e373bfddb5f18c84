#include "qzstrat_base/settings_access.h"

#include <stdexcept>

namespace qz {

const Value& setting(const StratConfig& config, SettingKey key, std::string_view who) {
  auto it = config.find(key.name(), key.hash());
  if (it == config.end()) {
    std::string message;
    if (!who.empty()) message.append(who).append(": ");
    message.append("setting '").append(key.name()).append("' is missing from the strategy's configuration");
    throw std::out_of_range(message);
  }
  return it->second;
}

double setting_float(const StratConfig& config, SettingKey key, std::string_view who) {
  return setting(config, key, who).to_float(key.name());
}

std::int64_t setting_int(const StratConfig& config, SettingKey key, std::string_view who) {
  return setting(config, key, who).to_int(key.name());
}

bool setting_is_yes(const StratConfig& config, SettingKey key) {
  auto it = config.find(key.name(), key.hash());
  return it != config.end() && it->second.is_text() && it->second.as_text() == "yes";
}

std::string setting_text(const Value& value) { return value.is_text() ? value.as_text() : value.to_text(); }

}  // namespace qz
