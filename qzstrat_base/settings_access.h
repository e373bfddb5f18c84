// Reading a strategy's settings where they are used: a required key, read as
// it stands or converted with the int() and float() rules.
//
//   double limit = qz::setting_float(config, "trend_short_drop_limit");
//   std::int64_t n = qz::setting_int(config, "len_min");
//   if (qz::setting_is_yes(config, "show_bestpairs")) ...
//
// An absent key throws std::out_of_range naming the key; a value without a
// number reading throws ConversionError naming key and value. A key written
// in the code is hashed when compiled (setting_key.h), and a text the strategy
// loaded is converted only once (Value::keep_readings): a read at every check
// costs one lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qzstrat_base/setting_key.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

const Value& setting(const StratConfig& config, SettingKey key);
double setting_float(const StratConfig& config, SettingKey key);
std::int64_t setting_int(const StratConfig& config, SettingKey key);
// The same with the reader's name `who` ahead of the message of an absent key
// ("strat_checkstoploss: setting 'sl_loss' is missing ..."); conversion
// errors name the key and value alone.
const Value& setting(const StratConfig& config, SettingKey key, std::string_view who);
double setting_float(const StratConfig& config, SettingKey key, std::string_view who);
std::int64_t setting_int(const StratConfig& config, SettingKey key, std::string_view who);
// True when the key is present and holds exactly the text "yes".
bool setting_is_yes(const StratConfig& config, SettingKey key);
// The value as written: a text unchanged, a number a program merged in as its text.
std::string setting_text(const Value& value);

}  // namespace qz
