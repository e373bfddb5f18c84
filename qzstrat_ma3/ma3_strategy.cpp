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
  ma3::add_osc_rules(rules);
  return rules;
}

std::vector<SettingLimit> TradeMA3Strategy::strat_settinglimits() const {
  constexpr std::string_view kWindow1 = "is no window length (a whole number from 1)";
  constexpr std::string_view kWindow2 = "is no window length (a whole number from 2)";
  constexpr std::string_view kOscillator =
      "is outside 0 to 1: the oscillators it is compared with are fractions from 0 to 1";
  // The windows the indicators, the oscillators and the ATR jump guard divide
  // by, and the limits the passes compare oscillators and r2 with.
  static constexpr SettingLimit kOwn[] = {
      {"ma3_long", SettingLimit::whole_from(1), kWindow1},
      {"ma3_short", SettingLimit::whole_from(2), kWindow2},
      {"ema_long", SettingLimit::whole_from(1), kWindow1},
      {"bb_sma", SettingLimit::whole_from(2), kWindow2},
      {"bull_osc_candles", SettingLimit::whole_from(1), kWindow1},
      {"side_osc_candles", SettingLimit::whole_from(1), kWindow1},
      {"ar_candlecount", SettingLimit::whole_from(1), kWindow1},
      {"vfi_ma", SettingLimit::whole_from(1), kWindow1},
      {"roof_min", SettingLimit::whole_from(1), kWindow1},
      {"roof_max", SettingLimit::whole_from(1), kWindow1},
      {"coin_bull_candlecount_b", SettingLimit::whole_from(1), kWindow1},
      {"coin_bull_candlecount_s", SettingLimit::whole_from(1), kWindow1},
      {"bull_osc_buy", SettingLimit::between(0, 1), kOscillator},
      {"bull_osc_sell", SettingLimit::between(0, 1), kOscillator},
      {"side_osc_buy", SettingLimit::between(0, 1), kOscillator},
      {"side_osc_sell", SettingLimit::between(0, 1), kOscillator},
      {"coin_moon_min_r2", SettingLimit::between(0, 1), "is outside 0 to 1, where every r2 lies"},
      {"coin_bull_min_r2", SettingLimit::between(0, 1), "is outside 0 to 1, where every r2 lies"}};
  std::vector<SettingLimit> limits = TradeAbstractStrategy::strat_settinglimits();
  add_limits(limits, kReinvestLimits);
  add_limits(limits, kOwn);
  return limits;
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
