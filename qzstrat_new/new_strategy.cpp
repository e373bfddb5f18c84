// Set-up faces of the range-index strategy: clearing, time table, settings,
// info selectors, the pass-through passes and the quadratic refresh.
#include "qzstrat_new/new_strategy.h"

#include <algorithm>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_base/quad_refresh.h"
#include "qzstrat_base/range_coins.h"
#include "qzstrat_base/reinvest.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/strategy_setup.h"
#include "qzstrat_new/new_lib.h"

namespace qz {

void TradeNewStrategy::strat_clearstrat() {
  TradeAbstractStrategy::strat_clearstrat();
  last_trendcheck_quad = 0;
  range_index.clear();
}

std::vector<SettingRule> TradeNewStrategy::strat_settingrules() const {
  std::vector<SettingRule> rules;
  add_window_rules(rules, kLinearSearch);
  add_window_rules(rules, newstrat::kQuadSearch, /*short_too=*/false);
  return rules;
}

std::vector<SettingLimit> TradeNewStrategy::strat_settinglimits() const {
  static constexpr SettingLimit kOwn[] = {
      {"ma3_long", SettingLimit::whole_from(1), "is no window length (a whole number from 1)"},
      {"ema_long", SettingLimit::whole_from(1), "is no window length (a whole number from 1)"}};
  std::vector<SettingLimit> limits = TradeAbstractStrategy::strat_settinglimits();
  add_limits(limits, kReinvestLimits);
  add_limits(limits, kOwn);
  return limits;
}

std::vector<KnownSetting> TradeNewStrategy::strat_settingkeys() const {
  using enum SettingForm;
  // The check, the time table's look-back (kvo_slow), the windows checked at
  // load (ma3_long, ema_long), the trend searches and the listing of the
  // indicators' settings.
  static constexpr KnownSetting kOwn[] = {{"len_min", whole},
                                          {"buyshare", number},
                                          {"market_bull_trend", number},
                                          {"market_side_trend", number},
                                          {"market_bear_trend", number},
                                          {"bull_maxcoins", whole},
                                          {"side_maxcoins", whole},
                                          {"bear_maxcoins", whole},
                                          {"kvo_slow", whole},
                                          {"ma3_long", whole},
                                          {"ema_long", whole},
                                          {"roof_min"},
                                          {"roof_max"},
                                          {"ema_use"},
                                          {"ema_fast"},
                                          {"ema_slow"},
                                          {"osc_type"},
                                          {"osc_candles"},
                                          {"kvo_fast_factor"},
                                          {"kvo_signal"},
                                          {"kvo_mindiff"},
                                          {"bb_sma"},
                                          {"bb_minwidth"},
                                          {"bb_sma_trend_bull"},
                                          {"bb_sma_trend_bear"},
                                          {"bb_sma_trend_candlecount"}};
  std::vector<KnownSetting> keys = TradeAbstractStrategy::strat_settingkeys();
  add_keys(keys, kTimeTableKeys);
  add_keys(keys, kRangeCoinKeys);
  add_keys(keys, kAccountKeys);
  add_keys(keys, kReinvestKeys);
  add_keys(keys, kOwn);
  add_listing_keys(keys, listing::kSkipCandles);
  return keys;
}

void TradeNewStrategy::strat_initbacktest(PairDict& pairdict) { calc_indis(pairdict); }

void TradeNewStrategy::calc_indis(PairDict& /*pairdict*/) {}

void TradeNewStrategy::strat_createinfos(PairDict& /*pairdict*/) { stratinfo = InfoStore(); }

std::optional<InfoStore> TradeNewStrategy::strat_getinfo(const std::string& infotype) {
  return strategy_info(*this, infotype, kDisplayName, kDetails, BuySellInfo::answered);
}

StratTimeTable TradeNewStrategy::strat_getcrontab() {
  const std::int64_t kvo_slow = setting_int(config, "kvo_slow");
  std::int64_t len_max = setting_int(config, "len_max");
  // The look-back must cover three slow oscillator periods.
  if (3 * kvo_slow > len_max) len_max = 3 * kvo_slow;
  return set_timetable(*this, len_max);
}

void TradeNewStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
  TradeAbstractStrategy::strat_loadconfigdict(stratdict);
  if (config.contains("ma3_long")) {
    setting_int(config, "ma3_long");
    setting_int(config, "ema_long");
    setting_int(config, "len_max");
  }
}

double TradeNewStrategy::strat_execute_sell(PairDict& /*pairdict*/, double balance_usdt,
                                            double /*balance_btc*/, OrderList& /*orderlist*/,
                                            BuySellCounts& /*info_buysell*/, std::ostream* /*logfile*/) {
  return balance_usdt;
}

double TradeNewStrategy::strat_execute_buy(PairDict& /*pairdict*/, double balance_usdt,
                                           double /*balance_btc*/, std::int64_t /*maxcoins*/,
                                           double /*buybalance_usdt*/, OrderList& /*orderlist*/,
                                           BuySellCounts& /*info_buysell*/, std::ostream* /*logfile*/) {
  return balance_usdt;
}

void TradeNewStrategy::calc_trends_quad(PairDict& pairdict) {
  refresh_trends_quad(*this, pairdict, last_trendcheck_quad, [this]() -> QuadTrendSearch {
    // Read once the gate has passed; the same bounds for every pair.
    const std::int64_t len_min = setting_int(config, "len_min");
    const std::int64_t len_max = std::max(len_min, setting_int(config, "len_max"));
    return [this, len_min, len_max](const QZPair& pair, CoinCache* paircache) {
      return newstrat::checktrend_quad(pair, config, paircache, len_min, len_max);
    };
  });
}

}  // namespace qz
