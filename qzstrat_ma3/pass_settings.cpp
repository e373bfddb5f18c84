/*
 * Reads the configuration of the sell and the buy pass into plain structs, so that the passes work
 * with typed numbers, enums and flags. Small readers each fetch one key, convert it and check it;
 * a value that converts but cannot be used ends in a common exit that prints, logs and throws. The
 * two public readers call them one statement at a time, and that order decides which of several
 * bad keys is reported. The name tables serve parsing, the names used in messages and the rules of
 * the settings check alike.
 */
#include "qzstrat_ma3/pass_settings.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_ma3/ma3_lib.h"

namespace qz::ma3 {

namespace {

// Adding a kind means extending the enum, this table with its size, the text of kNoKind and the
// choice of the indicator field in osc_value.
constexpr std::array<std::pair<const char*, OscKind>, 3> kKinds{
    {{"rsi", OscKind::rsi}, {"stoch", OscKind::stoch}, {"stochrsi", OscKind::stochrsi}}};

// The size must match the entries: a larger number would leave null names at the end, which the
// lookups and add_osc_rules would then use as texts. A new condition also needs its test in
// oscillators.cpp and a place in kNoCondition.
constexpr std::array<std::pair<const char*, OscCondition>, 11> kConditions{{
    {"up", OscCondition::up},
    {"down", OscCondition::down},
    {"crossup", OscCondition::crossup},
    {"crossdown", OscCondition::crossdown},
    {"above", OscCondition::above},
    {"below", OscCondition::below},
    {"hill", OscCondition::hill},
    {"valley", OscCondition::valley},
    {"oscabovesma", OscCondition::oscabovesma},
    {"oscbelowsma", OscCondition::oscbelowsma},
    {"off", OscCondition::off},
}};

// Used both when a pass refuses a value and in the rules of the settings check, so the user reads
// the same reason in either case.
constexpr const char* kNoKind = "is no oscillator kind (rsi, stoch, stochrsi)";
constexpr const char* kNoCondition =
    "is no oscillator condition (up, down, crossup, crossdown, above, below, hill, valley, oscabovesma, "
    "oscbelowsma, off)";

// A settings value a pass cannot work with: the user must mend the
// configuration, so the program ends with status 1.
[[noreturn]] void refuse(std::string_view key, const Value& value, std::string_view why) {
  // The same message goes to the console and the log; only the log copy passes through
  // strip_control. Since the function always throws, the readers that end in a call to it need no
  // return value.
  const std::string message =
      pyfmt("ERROR - configuration of strategy 'ma3': setting '{}' = '{}' {}", key, setting_text(value), why);
  print("\n" + message);
  logger()->error(strip_control(message));
  throw ExitRequest{1};
}

// A required number that is finite.
double number(const StratConfig& config, std::string_view key) {
  const Value& v = setting(config, key);
  const double d = v.to_float(key);
  // "nan" and "inf" may convert to a double, and a NaN would make every later comparison such as <
  // or > false, so the value is stopped here.
  if (!std::isfinite(d)) refuse(key, v, "is no finite number");
  return d;
}

// Sets no lower bound: zero and negative numbers pass, so a key that must be at least 1 has to be
// read with window.
std::int64_t whole(const StratConfig& config, std::string_view key) { return setting_int(config, key); }

// A required whole number of at least 1 (a window of candles).
std::int64_t window(const StratConfig& config, std::string_view key) {
  const std::int64_t n = whole(config, key);
  // 1 is accepted, 0 is refused. The key is fetched again because the message needs the value as
  // configured.
  if (n < 1) refuse(key, setting(config, key), "is no window length (a whole number from 1)");
  return n;
}

// A required flag: true exactly for the text "yes"; the key must be present.
bool flag(const StratConfig& config, std::string_view key) {
  // "Yes", "true" or a value that is not text all give false, without an error.
  const Value& v = setting(config, key);
  return v.is_text() && v.as_text() == "yes";
}

bool optional_flag(const StratConfig& config, std::string_view key) { return setting_is_yes(config, key); }

OscKind kind(const StratConfig& config, std::string_view key) {
  const Value& v = setting(config, key);
  // The whole text must match, including case: "stoch" is found, "Stoch" is not. A value that is
  // not text skips the search and is refused.
  if (v.is_text())
    for (const auto& [name, k] : kKinds)
      if (v.as_text() == name) return k;
  refuse(key, v, kNoKind);
}

OscCondition condition(const StratConfig& config, std::string_view key, bool sell_pass) {
  const Value& v = setting(config, key);
  if (v.is_text())
    for (const auto& [name, c] : kConditions)
      if (v.as_text() == name) return c;
  // Only the sell pass prints this extra line; the refusal after it is the same for both passes.
  if (sell_pass) print(pyfmt("unknown osc condition '{}'", setting_text(v)));
  refuse(key, v, kNoCondition);
}

}  // namespace

// The reverse lookup in the same table. The result points to a string literal, so callers may keep
// it and must not free it.
const char* osc_condition_name(OscCondition type) {
  for (const auto& [name, c] : kConditions)
    if (c == type) return name;
  return "off";
}

// Built from the tables the readers search, so the settings check and the passes accept the same
// words. The rules are appended; what the caller already put into the vector stays.
void add_osc_rules(std::vector<SettingRule>& rules) {
  std::vector<std::string> kinds, conditions;
  for (const auto& [name, k] : kKinds) kinds.emplace_back(name);
  for (const auto& [name, c] : kConditions) conditions.emplace_back(name);
  for (const char* key : {"coin_bull_osc_type", "coin_side_osc_type"})
    rules.push_back(SettingRule::one_of(key, kinds, kNoKind));
  for (const char* key :
       {"bull_osc_sell_type", "side_osc_sell_type", "bull_osc_buy_type", "side_osc_buy_type"})
    rules.push_back(SettingRule::one_of(key, conditions, kNoCondition));
}

// Keep the statements in this order when adding a key. If both coin_moon_trend and dustlimit_usdt
// are missing, the exception names coin_moon_trend, because it is read first.
SellSettings read_sell_settings(const StratConfig& config) {
  SellSettings s;
  s.coin_moon_trend = number(config, "coin_moon_trend");
  s.coin_moon_min_r2 = number(config, "coin_moon_min_r2");
  s.coin_bull_trend = number(config, "coin_bull_trend");
  s.coin_bull_min_r2 = number(config, "coin_bull_min_r2");
  s.bull_osctype = kind(config, "coin_bull_osc_type");
  s.ma3_long = whole(config, "ma3_long");
  s.ma3_short = whole(config, "ma3_short");
  s.bull_osc_sell = number(config, "bull_osc_sell");
  // The last argument marks the sell pass and turns on the extra console line for an unknown
  // condition.
  s.bull_osc_sell_type = condition(config, "bull_osc_sell_type", true);
  s.coin_side_trend = number(config, "coin_side_trend");
  s.side_osctype = kind(config, "coin_side_osc_type");
  s.side_bbhigh_sellval = number(config, "side_bbhigh_sellval");
  s.side_osc_sell = number(config, "side_osc_sell");
  s.side_osc_sell_type = condition(config, "side_osc_sell_type", true);
  s.dustlimit_usdt = number(config, "dustlimit_usdt");
  s.use_oscfilter = optional_flag(config, "use_oscfilter");
  return s;
}

// The market trends and coin counts come first, then the coin rules. Keys that the sell pass reads
// too are read again here, so each pass depends only on its own struct.
BuySettings read_buy_settings(const StratConfig& config) {
  BuySettings s;
  s.bull_trend = number(config, "market_bull_trend");
  s.side_trend = number(config, "market_side_trend");
  s.bear_trend = number(config, "market_bear_trend");
  s.bull_maxcoins = whole(config, "bull_maxcoins");
  s.side_maxcoins = whole(config, "side_maxcoins");
  s.bear_maxcoins = whole(config, "bear_maxcoins");
  s.bull_allcoins = whole(config, "bull_allcoins");
  s.side_allcoins = whole(config, "side_allcoins");
  s.bear_allcoins = whole(config, "bear_allcoins");
  s.coin_moon_trend = number(config, "coin_moon_trend");
  s.coin_moon_min_r2 = number(config, "coin_moon_min_r2");
  s.coin_bull_trend = number(config, "coin_bull_trend");
  s.coin_bull_min_r2 = number(config, "coin_bull_min_r2");
  s.coin_bull_maxatr_b = number(config, "coin_bull_maxatr_b");
  s.coin_bull_maxatr_s = number(config, "coin_bull_maxatr_s");
  // The two candle counts are windows and must be at least 1, unlike the moving average lengths
  // below, which are read without a bound.
  s.coin_bull_candlecount_b = window(config, "coin_bull_candlecount_b");
  s.coin_bull_candlecount_s = window(config, "coin_bull_candlecount_s");
  s.ma3_long = whole(config, "ma3_long");
  s.ma3_short = whole(config, "ma3_short");
  s.bull_osctype = kind(config, "coin_bull_osc_type");
  s.bull_osc_buy = number(config, "bull_osc_buy");
  s.bull_osc_buy_type = condition(config, "bull_osc_buy_type", false);
  s.coin_side_trend = number(config, "coin_side_trend");
  s.coin_side_min_r2 = number(config, "coin_side_min_r2");
  s.side_osctype = kind(config, "coin_side_osc_type");
  s.side_bblow_buyval = number(config, "side_bblow_buyval");
  s.side_osc_buy = number(config, "side_osc_buy");
  s.side_osc_buy_type = condition(config, "side_osc_buy_type", false);
  s.use_vfi = flag(config, "use_vfi");
  s.vfi_signal = whole(config, "vfi_signal");
  s.vfi_mingrow = number(config, "vfi_mingrow");
  s.vfi_growcount = whole(config, "vfi_growcount");
  s.use_oscfilter = optional_flag(config, "use_oscfilter");
  // The key may be absent, and the fraction then stays 0.0. If present it must be a finite number
  // and is turned from percent into a fraction: 2.5 becomes 0.025.
  if (config.find("side_below_min") != config.end())
    s.side_below_min = number(config, "side_below_min") / 100.0;
  s.buyshare = number(config, "buyshare");
  s.dustlimit_usdt = number(config, "dustlimit_usdt");
  return s;
}

}  // namespace qz::ma3
