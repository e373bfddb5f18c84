// Reading the bot's configuration map: a missing section or key is a
// ConfigError that names both (never the value).
#pragma once

#include <string>

#include "qzhelper/ordered_map.h"

namespace qz::bot {

IniSection& section(IniConfig& config, const std::string& name);
const std::string& setting(IniConfig& config, const std::string& section_name, const std::string& key);

}  // namespace qz::bot
