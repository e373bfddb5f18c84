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
  known.add("common", {{.name = "botlog", .needed = true},
                       {.name = "use_secrets", .form = whole},
                       {.name = "file_secrets"},
                       {.name = "strategy", .needed = true},
                       // Guards money: anything but exactly "real" trades on paper.
                       {.name = "trademode",
                        .form = yes_no,
                        .off_means = "orders are booked on paper, none goes to the exchange",
                        .on_word = "real",
                        .off_word = "paper",
                        .needed = true},
                       {.name = "equity_csv", .needed = true},
                       {.name = "dustlimit_usdt", .form = number, .needed = true},
                       {.name = "rangelist", .needed = true},
                       {.name = "volume_min", .form = number, .needed = true},
                       {.name = "price_min", .form = number, .needed = true},
                       {.name = "startbalance_usdt", .form = number, .needed = true},
                       {.name = "strat_startupcheck", .form = yes_no},
                       {.name = "strat_firststratcheck"}});
  known.add("telegram", QZTelegram::kSettingKeys);
  known.add("exchange", QZExchange::kSettingKeys);
  known.add("exchange", {{.name = "whitelist", .needed = true},
                         {.name = "blacklist", .needed = true},
                         {.name = "cryptocompare_key", .needed = true}});
  // KuCoin signs with a pass phrase as well.
  if (const auto exchange = config.find("exchange"); exchange != config.end()) {
    const auto name = exchange->second.find("exchange");
    if (name != exchange->second.end() && to_lower(name->second) == "kucoin")
      known.add("exchange", {{.name = "apipassphrase", .needed = true}});
  }
  known.add("database", QZDatabase::kSettingKeys);
  known.add("debug", {{.name = "debug_qzhelper", .needed = true},
                      {.name = "debug_qzbot", .needed = true},
                      {.name = "debug_qzexchange", .needed = true},
                      {.name = "debug_qzdatabase", .needed = true},
                      {.name = "debug_qztelegram", .needed = true},
                      {.name = "debug_qzpairs", .needed = true}});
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

void refuse_missing_keys(const IniConfig& config, const KnownSettings& known, const std::string& configfile) {
  for (const auto& [name, keys] : known.listing()) {
    const auto section = config.find(name);
    if (section == config.end()) continue;
    for (const std::string& key : known.needed_keys(name)) {
      if (section->second.contains(key)) continue;
      std::string text =
          pyfmt("section [{}] of '{}' misses the key '{}', which the bot needs.", name, configfile, key);
      // A near miss is a key of the section that nothing reads.
      std::vector<std::string_view> others;
      for (const auto& [other, value] : section->second)
        if (known.find(name, other) == nullptr) others.emplace_back(other);
      if (const std::string_view near = nearest_name(key, others); !near.empty())
        text += pyfmt(" The section has '{}' - a misspelling of it?", strip_control(near));
      throw ConfigError(text);
    }
  }
  // The strategy's section, in the backtester's words.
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
  std::vector<std::string> needed = {"common", "telegram", "exchange", "database", "debug"};
  const std::string* strategy = nullptr;
  if (const auto common = config.find("common"); common != config.end()) {
    if (const auto it = common->second.find("strategy"); it != common->second.end()) strategy = &it->second;
  }
  if (strategy) {
    if (!make_bot_strategy(*strategy)) throw ConfigError(unknown_strategy_text(*strategy));
    needed.push_back(*strategy);
  }
  // The file's sections that the bot does not read: where a misspelt one is.
  std::vector<std::string_view> others;
  for (const auto& [name, keys] : config) {
    if (std::find(needed.begin(), needed.end(), name) == needed.end()) others.emplace_back(name);
  }
  for (const std::string& name : needed) {
    if (config.find(name) != config.end()) continue;
    std::string text = pyfmt("configuration '{}': section [{}] is missing", configfile, name);
    if (strategy && name == *strategy) {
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
