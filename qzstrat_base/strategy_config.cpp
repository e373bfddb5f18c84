// Loading a strategy's settings: merged from a map (both programs) or read
// from a settings file with its secrets file merged in.
#include <cxxabi.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/clock.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/secrets.h"
#include "qzhelper/settingsfile.h"
#include "qzstrat_base/grid_check.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/strategy.h"

namespace qz {

std::vector<KnownSetting> TradeAbstractStrategy::strat_settingkeys() const {
  std::vector<KnownSetting> keys;
  add_keys(keys, kCacheSwitchKeys);
  add_keys(keys, kStopLossKeys);
  return keys;
}

void TradeAbstractStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
  for (const auto& [key, value] : stratdict) merge_setting(key, value);
  set_cache_switch();
}

void TradeAbstractStrategy::strat_checksettings(const SettingsGrid& grid) const {
  check_settings(grid, strategy_rules(*this));
}

std::vector<SettingLimit> TradeAbstractStrategy::strat_settinglimits() const {
  std::vector<SettingLimit> limits;
  add_limits(limits, kStopLossLimits);
  add_limits(limits, kTrendShortLimits);
  return limits;
}

void TradeAbstractStrategy::strat_setconfigvalue(SettingKey key, Value value) {
  set_setting(key, std::move(value));
  set_cache_switch();
}

void TradeAbstractStrategy::set_setting(SettingKey key, Value value) {
  const bool current = settings_revision_ == config.revision();
  merge_setting(key, std::move(value));
  if (current && common_settings_.resolve_account(config, key)) settings_revision_ = config.revision();
}

std::uint64_t StratConfig::next_settings_revision() {
  // 0 is never given out: it stands for "not read yet".
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TradeAbstractStrategy::merge_setting(SettingKey key, Value value) {
  // The checks read the texts as numbers: they are converted here, once.
  value.keep_readings();
  config.assign(key, std::move(value));
}

void TradeAbstractStrategy::set_cache_switch() {
  cache_enabled = 0;
  // Exactly the text "yes" (the switch follows the last value ever merged).
  if (setting_is_yes(config, "cache_enable")) cache_enabled = 1;
}

namespace {

// The last part of an exception's demangled type name ("parse_error",
// "ConfigError"): the line that tells the user what kind of failure it was.
std::string kind_of(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status),
                                             std::free);
  std::string name = (status == 0 && dem) ? dem.get() : t.name();
  auto tmpl = name.find('<');
  if (tmpl != std::string::npos) name.resize(tmpl);
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The largest integer a setting can hold, and the float just beyond the
// 64-bit range (2^63) that a float must stay below to have an integer reading.
constexpr std::uint64_t kMaxSetting = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr double kTwoTo63 = 9223372036854775808.0;

[[noreturn]] void out_of_range(const std::string& key, const std::string& value) {
  throw ConfigError("setting '" + key + "': " + value +
                    " is beyond the integer range of a setting (-2^63 .. 2^63-1)");
}

// int() of a settings-file value: numbers truncate toward zero, true/false
// are 1/0, text must hold a whole number; anything else is refused.
std::int64_t json_to_int(const nlohmann::ordered_json& v, const std::string& key) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > kMaxSetting) out_of_range(key, std::to_string(u));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d))
      throw ConversionError("cannot convert " + py_float_repr(d) + " to an integer (setting '" + key + "')");
    if (d < -kTwoTo63 || d >= kTwoTo63) out_of_range(key, py_float_repr(d));
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return to_int(v.get<std::string>(), key);
  throw ConversionError("setting '" + key + "' must be a number or a text holding a whole number, not " +
                        std::string(v.type_name()));
}

// Settings-file members keep their kind; a list or map member is kept as its
// JSON text, since settings are scalars everywhere they are read.
// An integer beyond the 64-bit range is refused rather than stored wrapped.
Value json_to_value(const nlohmann::ordered_json& v, const std::string& key) {
  if (v.is_string()) return Value(v.get<std::string>());
  if (v.is_boolean()) return Value(v.get<bool>());
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > kMaxSetting) out_of_range(key, std::to_string(u));
    return Value(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return Value(v.get<std::int64_t>());
  if (v.is_number_float()) return Value(v.get<double>());
  if (v.is_null()) return Value();
  return Value(v.dump());
}

}  // namespace

void TradeAbstractStrategy::strat_loadconfigfile(const std::string& stratconfig) {
  auto fail = [&](const std::string& kind, const std::string& message) {
    print(kind);
    print(message);
    print(pyfmt("\nError in config '{}' - check syntax (commas, brackets, ...!) ...", stratconfig));
    default_sleeper().sleep(5);
    throw ExitRequest{1};
  };
  StratConfig loaded;
  try {
    nlohmann::ordered_json doc = cfg_loadconfig(stratconfig);
    if (!doc.is_object())
      throw ConfigError("settings file '" + stratconfig + "' must hold a JSON object at its top level, not " +
                        std::string(doc.type_name()));
    auto use = doc.find("use_secrets");
    if (use != doc.end() && json_to_int(*use, "use_secrets") == 1) {
      auto file = doc.find("file_secrets");
      if (file == doc.end())
        throw ConfigError("settings file '" + stratconfig +
                          "' sets use_secrets but has no member 'file_secrets'");
      if (!file->is_string())
        throw ConfigError("settings file '" + stratconfig +
                          "': member 'file_secrets' must be a file name text");
      nlohmann::ordered_json secretconfig = cfg_loadconfig(file->get<std::string>());
      cfg_mergesecrets(doc, secretconfig);
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      Value value = json_to_value(it.value(), it.key());
      value.keep_readings();
      loaded.insert_or_assign(it.key(), std::move(value));
    }
  } catch (const std::exception& e) {
    fail(kind_of(typeid(e)), e.what());
  } catch (const QZException& e) {
    fail(e.name(), e.message());
  }
  config = std::move(loaded);
}

}  // namespace qz
