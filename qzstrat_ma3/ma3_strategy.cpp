// Clearing between backtest runs, the identity and overview
// selectors and the time table.
#include "qzstrat_ma3/ma3_strategy.h"

#include <string>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/info_texts.h"
#include "qzstrat_base/param_listing.h"
#include "qzstrat_base/reinvest.h"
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
  constexpr std::pair<const char*, std::int64_t> kWindows[] = {{"ma3_long", 1},
                                                               {"ma3_short", 2},
                                                               {"ema_long", 1},
                                                               {"bb_sma", 2},
                                                               {"ar_candlecount", 1},
                                                               {"vfi_ma", 1},
                                                               {"roof_min", 1},
                                                               {"roof_max", 1},
                                                               {"coin_bull_candlecount_b", 1},
                                                               {"coin_bull_candlecount_s", 1}};
  for (const auto& [key, minimum] : kWindows)
    rules.push_back(SettingRule::whole_at_least(
        key, minimum, pyfmt("is no window length (a whole number from {})", minimum)));
  ma3::add_osc_rules(rules);
  add_stoploss_rules(rules);
  return rules;
}

std::vector<KnownSetting> TradeMA3Strategy::strat_settingkeys() const {
  using enum SettingForm;
  // The check (pass_settings.cpp reads its passes' settings), the indicators,
  // the trend searches, the information texts and the listing.
  static constexpr KnownSetting kOwn[] = {{"len_min", whole},
                                          {"len_short_min", whole},
                                          {"len_short_max", whole},
                                          {"trend_short_min_r2"},
                                          {"trend_short_drop_limit", number},
                                          {"buyshare", number},
                                          {"market_bull_trend", number},
                                          {"market_side_trend", number},
                                          {"market_bear_trend", number},
                                          {"bull_allcoins", whole},
                                          {"bull_maxcoins", whole},
                                          {"side_allcoins", whole},
                                          {"side_maxcoins", whole},
                                          {"bear_allcoins", whole},
                                          {"bear_maxcoins", whole},
                                          {"ma3_long", whole},
                                          {"ma3_short", whole},
                                          {"ema_long", whole},
                                          {"bb_sma", whole},
                                          {"bull_osc_candles", whole},
                                          {"side_osc_candles", whole},
                                          {"ar_candlecount", whole},
                                          {"vfi_ma", whole},
                                          {"vfi_min", number},
                                          {"vfi_max", number},
                                          {"vfi_signal", whole},
                                          {"roof_min", whole},
                                          {"roof_max", whole},
                                          {"coin_moon_trend", number},
                                          {"coin_moon_min_r2", number},
                                          {"coin_bull_trend", number},
                                          {"coin_bull_min_r2", number},
                                          {"coin_bull_osc_type"},
                                          {"coin_bull_candlecount_b", whole},
                                          {"coin_bull_candlecount_s", whole},
                                          {"coin_bull_maxatr_b", number},
                                          {"coin_bull_maxatr_s", number},
                                          {"coin_side_trend", number},
                                          {"coin_side_min_r2", number},
                                          {"coin_side_osc_type"},
                                          {"bull_osc_buy", number},
                                          {"bull_osc_buy_type"},
                                          {"bull_osc_sell", number},
                                          {"bull_osc_sell_type"},
                                          {"side_osc_buy", number},
                                          {"side_osc_buy_type"},
                                          {"side_osc_sell", number},
                                          {"side_osc_sell_type"},
                                          {"side_bblow_buyval", number},
                                          {"side_bbhigh_sellval", number},
                                          {"side_below_min", number},
                                          {"use_vfi", yes_no},
                                          {"use_oscfilter", yes_no},
                                          {"vfi_mingrow", number},
                                          {"vfi_growcount", whole}};
  std::vector<KnownSetting> keys = TradeAbstractStrategy::strat_settingkeys();
  add_keys(keys, kTimeTableKeys);
  add_keys(keys, kAccountKeys);
  add_keys(keys, kReinvestKeys);
  add_keys(keys, kInfoTextKeys);
  add_keys(keys, kOwn);
  add_listing_keys(keys, listing::kSkipCandles);
  add_listing_keys(keys, listing::kStopLoss);
  return keys;
}

void TradeMA3Strategy::strat_initbacktest(PairDict& pairdict) { calc_indis(pairdict); }

std::optional<InfoStore> TradeMA3Strategy::strat_getinfo(const std::string& infotype) {
  return strategy_info(*this, infotype, kDisplayName, kDetails, BuySellInfo::answered);
}

StratTimeTable TradeMA3Strategy::strat_getcrontab() { return set_timetable(*this); }

}  // namespace qz
