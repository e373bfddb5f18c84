#include "qzstrat_base/strategy_keys.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "qzhelper/nearest_name.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

const std::vector<std::string> kCommonColumns = {
    "candle_length", "check_every4buy",    "check_every4sell",      "len_min", "len_max", "len_short_min",
    "len_short_max", "trend_short_min_r2", "trend_short_drop_limit"};

std::vector<std::string> with_common(std::initializer_list<const char*> rest) {
  std::vector<std::string> cols = kCommonColumns;
  cols.insert(cols.end(), rest.begin(), rest.end());
  return cols;
}

}  // namespace

const std::vector<std::string>& strategy_columns(const std::string& strategy) {
  static const std::vector<std::string> quadreg =
      with_common({"reinvest",           "market_bull_trend",   "market_side_trend",   "market_bear_trend",
                   "bull_trend",         "bull_maxcoins",       "bull_trend_min_r2",   "bull_trend_buy",
                   "bull_trend_sell",    "bull_difftrend_btc",  "bull_difftrend_pair", "side_trend",
                   "side_maxcoins",      "side_trend_min_r2",   "side_trend_buy",      "side_trend_sell",
                   "side_difftrend_btc", "side_difftrend_pair", "bear_trend_sell",     "sell_all_at_dump",
                   "sl_usage",           "sl_useatr",           "sl_candlecount",      "sl_loss",
                   "sl_factor"});
  static const std::vector<std::string> ma3 = with_common({"buyshare",
                                                           "reinvest",
                                                           "market_bull_trend",
                                                           "bull_allcoins",
                                                           "bull_maxcoins",
                                                           "market_side_trend",
                                                           "side_allcoins",
                                                           "side_maxcoins",
                                                           "market_bear_trend",
                                                           "bear_allcoins",
                                                           "bear_maxcoins",
                                                           "ma3_long",
                                                           "ma3_short",
                                                           "ema_long",
                                                           "bb_sma",
                                                           "use_vfi",
                                                           "coin_moon_trend",
                                                           "coin_moon_min_r2",
                                                           "coin_bull_trend",
                                                           "coin_bull_min_r2",
                                                           "coin_bull_osc_type",
                                                           "bull_osc_buy",
                                                           "bull_osc_buy_type",
                                                           "bull_osc_sell",
                                                           "bull_osc_sell_type",
                                                           "bull_osc_candles",
                                                           "coin_side_trend",
                                                           "coin_side_min_r2",
                                                           "side_below_min",
                                                           "coin_side_osc_type",
                                                           "side_bblow_buyval",
                                                           "side_osc_buy",
                                                           "side_osc_buy_type",
                                                           "side_bbhigh_sellval",
                                                           "side_osc_sell",
                                                           "side_osc_sell_type",
                                                           "side_osc_candles",
                                                           "roof_min",
                                                           "roof_max",
                                                           "ar_candlecount",
                                                           "vfi_ma",
                                                           "vfi_min",
                                                           "vfi_max",
                                                           "vfi_signal",
                                                           "vfi_mingrow",
                                                           "vfi_growcount",
                                                           "coin_bull_candlecount_b",
                                                           "coin_bull_maxatr_b",
                                                           "coin_bull_candlecount_s",
                                                           "coin_bull_maxatr_s",
                                                           "sl_usage",
                                                           "sl_useatr",
                                                           "sl_skipcandles",
                                                           "sl_candlecount",
                                                           "sl_factor",
                                                           "sl_loss",
                                                           "sl_side_tp",
                                                           "sl_side_sl"});
  static const std::vector<std::string> rebal =
      with_common({"market_bull_trend", "market_side_trend", "market_bear_trend", "sl_useatr",
                   "sl_candlecount", "sl_loss", "sl_loss_bull", "coins_var", "coin_stable",
                   "coin_stable_share", "coins_max_diff", "ema_short"});
  static const std::vector<std::string> newer =
      with_common({"reinvest", "market_bull_trend", "market_side_trend", "market_bear_trend", "sl_usage"});
  if (strategy == "quadreg") return quadreg;
  if (strategy == "ma3") return ma3;
  if (strategy == "rebal") return rebal;
  if (strategy == "new") return newer;
  throw std::invalid_argument("no column list for strategy '" + strategy + "'");
}

std::vector<std::string> required_strategy_keys(const std::string& strategy) {
  std::vector<std::string> keys = strategy_columns(strategy);
  auto add = [&keys](std::initializer_list<const char*> more) {
    for (const char* k : more)
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  // The shared stop-loss check reads the side stop and take-profit of every strategy.
  if (strategy != "rebal") add({"sl_side_sl", "sl_side_tp"});
  // A run reads whether its stop-loss check is on, whatever the strategy.
  add({"sl_usage"});
  // The range-index strategy's check, schedule and parameter listing.
  if (strategy == "new")
    add({"buyshare", "bull_maxcoins", "side_maxcoins",     "bear_maxcoins",     "kvo_slow",
         "roof_min", "roof_max",      "ema_use",           "ema_fast",          "ema_slow",
         "osc_type", "osc_candles",   "kvo_fast_factor",   "kvo_signal",        "kvo_mindiff",
         "bb_sma",   "bb_minwidth",   "bb_sma_trend_bull", "bb_sma_trend_bear", "bb_sma_trend_candlecount"});
  return keys;
}

std::vector<std::pair<std::string, std::string>> conditional_strategy_keys(const std::string& strategy) {
  if (strategy == "new") return {{"ma3_long", "ema_long"}};
  return {};
}

std::optional<std::string> missing_strategy_key(const IniSection& section, const std::string& strategy,
                                                const std::string& configfile) {
  std::vector<std::string> needed = required_strategy_keys(strategy);
  auto missing = std::find_if(needed.begin(), needed.end(),
                              [&](const std::string& key) { return !section.contains(key); });
  std::string with;
  if (missing == needed.end()) {
    for (const auto& [held, key] : conditional_strategy_keys(strategy)) {
      if (section.contains(held) && !section.contains(key)) {
        with = held;
        missing = needed.insert(needed.end(), key);
        break;
      }
    }
  }
  if (missing == needed.end()) return std::nullopt;
  std::string text = pyfmt("section [{}] of '{}' misses the key '{}', which the strategy needs{}.", strategy,
                           configfile, *missing, with.empty() ? "" : pyfmt(" with '{}'", with));
  // A near miss among the keys no run needs: a needed key one edit from
  // another (len_min, len_max) is no misspelling of it.
  std::vector<std::string_view> others;
  for (const auto& [key, value] : section)
    if (std::find(needed.begin(), needed.end(), key) == needed.end()) others.emplace_back(key);
  if (const std::string_view near = nearest_name(*missing, others); !near.empty())
    text += pyfmt(" The section has '{}' - a misspelling of it?", near);
  return text;
}

}  // namespace qz
