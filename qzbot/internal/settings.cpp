#include "qzbot/internal/settings.h"

#include "qzhelper/config_error.h"

namespace qz::bot {

IniSection& section(IniConfig& config, const std::string& name) {
  auto it = config.find(name);
  if (it == config.end()) throw ConfigError("configuration: section [" + name + "] is missing");
  return it.value();
}

const std::string& setting(IniConfig& config, const std::string& section_name, const std::string& key) {
  IniSection& s = section(config, section_name);
  auto it = s.find(key);
  if (it == s.end()) {
    throw ConfigError("configuration: key '" + key + "' is missing in section [" + section_name + "]");
  }
  return it->second;
}

}  // namespace qz::bot
