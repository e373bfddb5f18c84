#include "qzbot/internal/settings.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "qzbot/qzbot.h"
#include "qzhelper/config_error.h"
#include "qzhelper/nearest_name.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_keys.h"

namespace qz::bot {

KnownSettings known_settings(const IniConfig& config) {
  using enum SettingForm;
  KnownSettings known;
  known.secret_placeholders = true;
  // The program's start (entry.cpp), the construction (qzbot.cpp), the pairs'
  // liquidity limits (market_data.cpp), the main loop (worker.cpp) and the
  // chat commands that show the account, its history and the log.
  known.add("common",
            {{"botlog"},
             {"use_secrets", whole},
             {"file_secrets"},
             {"strategy"},
             // Guards money: anything but exactly "real" trades on paper.
             {"trademode", yes_no, "orders are booked on paper, none goes to the exchange", "real", "paper"},
             {"equity_csv"},
             {"dustlimit_usdt", number},
             {"rangelist"},
             {"volume_min", number},
             {"price_min", number},
             {"startbalance_usdt", number},
             {"strat_startupcheck", yes_no},
             {"strat_firststratcheck"}});
  known.add("telegram", QZTelegram::kSettingKeys);
  known.add("exchange", QZExchange::kSettingKeys);
  known.add("exchange", {{"whitelist"}, {"blacklist"}, {"cryptocompare_key"}});
  known.add("database", QZDatabase::kSettingKeys);
  known.add("debug", {{"debug_qzhelper"},
                      {"debug_qzbot"},
                      {"debug_qzexchange"},
                      {"debug_qzdatabase"},
                      {"debug_qztelegram"},
                      {"debug_qzpairs"}});
  const auto common = config.find("common");
  if (common == config.end()) return known;
  const auto strategy = common->second.find("strategy");
  if (strategy == common->second.end()) return known;
  const std::unique_ptr<TradeAbstractStrategy> strat = make_bot_strategy(strategy->second);
  if (!strat) return known;
  const std::string debug_key = "debug_qzstrat_" + strategy->second;
  known.add("debug", {{debug_key}});
  known.add(strategy->second, strat->strat_settingkeys());
  // The main loop's status switch and the stop-loss lines of /status.
  known.add(strategy->second, {{"show_statuseachcandle", yes_no}, {"sl_usage"}, {"sl_useatr"}, {"sl_loss"}});
  return known;
}

void refuse_numbers_not_finite(const IniConfig& config, const KnownSettings& known,
                               const std::string& configfile) {
  for (const auto& [name, keys] : config) {
    SettingsGrid numbers;
    for (const auto& [key, value] : keys) {
      const SettingForm* form = known.find(name, key);
      if (form && (*form == SettingForm::number || *form == SettingForm::whole))
        numbers[key] = {Value(value)};
    }
    try {
      check_settings(numbers, {});
    } catch (const SettingsError& e) {
      throw ConfigError(pyfmt("configuration '{}', section [{}]: {}", configfile, name, e.what()));
    }
  }
}

void refuse_missing_common_keys(const IniConfig& config, const std::string& configfile) {
  // What the start, the construction and the loop read of [common] with no
  // default (file_secrets only with use_secrets, checked with the secrets).
  static constexpr std::string_view kNeeded[] = {"botlog",     "strategy",       "trademode",
                                                 "equity_csv", "dustlimit_usdt", "rangelist",
                                                 "volume_min", "price_min",      "startbalance_usdt"};
  const auto common = config.find("common");
  if (common == config.end()) return;
  const IniSection& section = common->second;
  for (const std::string_view key : kNeeded) {
    if (section.contains(std::string(key))) continue;
    std::string text =
        pyfmt("section [common] of '{}' misses the key '{}', which the bot needs.", configfile, key);
    std::vector<std::string_view> others;
    for (const auto& [name, value] : section)
      if (std::find(std::begin(kNeeded), std::end(kNeeded), name) == std::end(kNeeded))
        others.emplace_back(name);
    if (const std::string_view near = nearest_name(key, others); !near.empty())
      text += pyfmt(" The section has '{}' - a misspelling of it?", strip_control(near));
    throw ConfigError(text);
  }
}

void refuse_missing_strategy_keys(const IniConfig& config, const std::string& configfile) {
  const auto common = config.find("common");
  if (common == config.end()) return;
  const auto strategy = common->second.find("strategy");
  if (strategy == common->second.end() || !make_bot_strategy(strategy->second)) return;
  const auto section = config.find(strategy->second);
  if (section == config.end()) return;
  if (const auto missing = missing_strategy_key(section->second, strategy->second, configfile))
    throw ConfigError(*missing);
}

StratConfig strategy_config(const IniSection& section) {
  StratConfig out;
  for (const auto& [key, value] : section) out.insert_or_assign(key, Value(value));
  return out;
}

void refuse_strategy_settings(const IniConfig& config, const std::string& configfile) {
  const auto common = config.find("common");
  if (common == config.end()) return;
  const auto strategy = common->second.find("strategy");
  if (strategy == common->second.end()) return;
  const std::unique_ptr<TradeAbstractStrategy> strat = make_bot_strategy(strategy->second);
  const auto section = config.find(strategy->second);
  if (!strat || section == config.end()) return;
  strat->strat_loadconfigdict(strategy_config(section->second));
  try {
    strat->strat_checksettings(settings_grid(strat->config));
  } catch (const SettingsError& e) {
    throw ConfigError(pyfmt("configuration '{}', section [{}]: {}", configfile, strategy->second, e.what()));
  }
}

std::string unknown_strategy_text(const std::string& strategy) {
  return "configuration: unknown strategy '" + strip_control(strategy) +
         "' in section [common] (known: quadreg, ma3)";
}

void refuse_missing_sections(const IniConfig& config, const std::string& configfile) {
  const auto common = config.find("common");
  if (common == config.end()) return;
  std::vector<std::string> needed = {"common", "telegram", "exchange", "database", "debug"};
  const auto strategy = common->second.find("strategy");
  if (strategy != common->second.end()) {
    if (!make_bot_strategy(strategy->second)) throw ConfigError(unknown_strategy_text(strategy->second));
    needed.push_back(strategy->second);
  }
  // The file's sections that the bot does not read: where a misspelt one is.
  std::vector<std::string_view> others;
  for (const auto& [name, keys] : config) {
    if (std::find(needed.begin(), needed.end(), name) == needed.end()) others.emplace_back(name);
  }
  for (const std::string& name : needed) {
    if (config.find(name) != config.end()) continue;
    std::string text = pyfmt("configuration '{}': section [{}] is missing", configfile, name);
    if (strategy != common->second.end() && name == strategy->second) {
      text += pyfmt(": it holds the settings of the strategy '{}' that [common] names", name);
    }
    const std::string_view near = nearest_name(name, others);
    if (!near.empty()) text += pyfmt(". The file has [{}] - did you mean [{}]?", strip_control(near), name);
    throw ConfigError(text);
  }
}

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
