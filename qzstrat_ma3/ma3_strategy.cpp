// Clearing between backtest runs, the identity and overview
// selectors and the time table.
#include "qzstrat_ma3/ma3_strategy.h"

#include <string>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/strategy_setup.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/pass_settings.h"
#include "qzstrat_ma3/trend_search.h"

namespace qz {

namespace ma3 {

CacheCounters cache_counters;

std::pair<std::int64_t, std::int64_t> get_cache_stats() { return cache_counters.stats(); }

}  // namespace ma3

void TradeMA3Strategy::strat_clearstrat() {
  TradeAbstractStrategy::strat_clearstrat();
  last_trendcheck_lin = 0;
  lastcheck_buy = 0;
  lastcheck_sell = 0;
}

std::vector<SettingRule> TradeMA3Strategy::strat_settingrules() const {
  std::vector<SettingRule> rules;
  add_window_rules(rules, ma3::kLinSearch);
  add_window_rules(rules, ma3::kQuadSearch);
  // The windows the indicators and the ATR jump guard divide by.
  constexpr std::pair<const char*, std::int64_t> kWindows[] = {
      {"ma3_long", 1},       {"ma3_short", 2}, {"ema_long", 1},
      {"bb_sma", 2},         {"ar_candlecount", 1}, {"vfi_ma", 1},
      {"roof_min", 1},       {"roof_max", 1},  {"coin_bull_candlecount_b", 1},
      {"coin_bull_candlecount_s", 1}};
  for (const auto& [key, minimum] : kWindows)
    rules.push_back(SettingRule::whole_at_least(key, minimum, pyfmt("is no window length (a whole number from {})",
                                                                    minimum)));
  ma3::add_osc_rules(rules);
  add_stoploss_rules(rules);
  return rules;
}

void TradeMA3Strategy::strat_initbacktest(PairDict& pairdict) { calc_indis(pairdict); }

std::optional<InfoStore> TradeMA3Strategy::strat_getinfo(const std::string& infotype) {
  return strategy_info(*this, infotype, kDisplayName, kDetails, BuySellInfo::answered);
}

StratTimeTable TradeMA3Strategy::strat_getcrontab() {
  return set_timetable(*this);
}

}  // namespace qz
