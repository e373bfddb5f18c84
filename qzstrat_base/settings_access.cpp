#include "qzstrat_base/settings_access.h"

#include <stdexcept>

namespace qz {

namespace {

// Kept out of the lookup, which runs at every check.
[[noreturn]] [[gnu::noinline, gnu::cold]] void throw_missing(std::string_view name, std::string_view who) {
  std::string message;
  if (!who.empty()) message.append(who).append(": ");
  message.append("setting '").append(name).append("' is missing from the strategy's configuration");
  throw std::out_of_range(message);
}

inline const Value& find_setting(const StratConfig& config, SettingKey key, std::string_view who) {
  auto it = config.find(key.name(), key.hash());
  if (it == config.end()) [[unlikely]]
    throw_missing(key.name(), who);
  return it->second;
}

}  // namespace

const Value& setting(const StratConfig& config, SettingKey key) { return find_setting(config, key, {}); }

const Value& setting(const StratConfig& config, SettingKey key, std::string_view who) {
  return find_setting(config, key, who);
}

double setting_float(const StratConfig& config, SettingKey key) {
  return find_setting(config, key, {}).to_float(key.name());
}

double setting_float(const StratConfig& config, SettingKey key, std::string_view who) {
  return find_setting(config, key, who).to_float(key.name());
}

std::int64_t setting_int(const StratConfig& config, SettingKey key) {
  return find_setting(config, key, {}).to_int(key.name());
}

std::int64_t setting_int(const StratConfig& config, SettingKey key, std::string_view who) {
  return find_setting(config, key, who).to_int(key.name());
}

bool setting_is_yes(const StratConfig& config, SettingKey key) {
  auto it = config.find(key.name(), key.hash());
  return it != config.end() && it->second.is_text() && it->second.as_text() == "yes";
}

std::string setting_text(const Value& value) { return value.is_text() ? value.as_text() : value.to_text(); }

}  // namespace qz
