// Set-up faces of the strategy: the time table and the info selectors.
#include "qzstrat_quadreg/quadreg_strategy.h"

#include <string>

#include "qzstrat_base/info_texts.h"
#include "qzstrat_base/param_listing.h"
#include "qzstrat_base/range_coins.h"
#include "qzstrat_base/reinvest.h"
#include "qzstrat_base/strategy_setup.h"
#include "qzstrat_quadreg/buy_budget.h"
#include "qzstrat_quadreg/trend_ranking.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz {

StratTimeTable TradeQuadRegStrategy::strat_getcrontab() { return set_timetable(*this); }

std::optional<InfoStore> TradeQuadRegStrategy::strat_getinfo(const std::string& infotype) {
  return strategy_info(*this, infotype, kDisplayName, kDetails, BuySellInfo::answered);
}

void TradeQuadRegStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
  TradeAbstractStrategy::strat_loadconfigdict(stratdict);
  quadreg::check_reinvest_settings(config, kStrategyName);
}

void TradeQuadRegStrategy::strat_loadconfigfile(const std::string& stratconfig) {
  TradeAbstractStrategy::strat_loadconfigfile(stratconfig);
  quadreg::check_reinvest_settings(config, kStrategyName);
}

void TradeQuadRegStrategy::strat_clearstrat() {
  TradeAbstractStrategy::strat_clearstrat();
  last_trendcheck_quad = 0;
}

std::vector<SettingRule> TradeQuadRegStrategy::strat_settingrules() const {
  std::vector<SettingRule> rules;
  add_window_rules(rules, quadreg::kQuadSearch);
  add_window_rules(rules, kLinearSearch);
  return rules;
}

std::vector<SettingLimit> TradeQuadRegStrategy::strat_settinglimits() const {
  static constexpr SettingLimit kOwn[] = {
      {"bull_trend_min_r2", SettingLimit::between(0, 1), "is outside 0 to 1, where every r2 lies"},
      {"side_trend_min_r2", SettingLimit::between(0, 1), "is outside 0 to 1, where every r2 lies"}};
  std::vector<SettingLimit> limits = TradeAbstractStrategy::strat_settinglimits();
  add_limits(limits, kReinvestLimits);
  add_limits(limits, kOwn);
  return limits;
}

std::vector<KnownSetting> TradeQuadRegStrategy::strat_settingkeys() const {
  using enum SettingForm;
  // The check and its sell and buy passes (the ranges' keys as
  // internal/range_keys.h reads them), the information texts and the listing.
  static constexpr KnownSetting kOwn[] = {{"len_min", whole},
                                          {"len_short_min", whole},
                                          {"len_short_max", whole},
                                          {"trend_short_min_r2", number},
                                          {"market_bull_trend", number},
                                          {"market_side_trend", number},
                                          {"market_bear_trend", number},
                                          {"bull_trend", number},
                                          {"bull_maxcoins", whole},
                                          {"bull_trend_sell", number},
                                          {"bull_trend_buy", number},
                                          {"bull_trend_min_r2", number},
                                          {"bull_difftrend_btc", number},
                                          {"bull_difftrend_pair", number},
                                          {"side_trend", number},
                                          {"side_maxcoins", whole},
                                          {"side_trend_sell", number},
                                          {"side_trend_buy", number},
                                          {"side_trend_min_r2", number},
                                          {"side_difftrend_btc", number},
                                          {"side_difftrend_pair", number},
                                          {"bear_trend_sell", number},
                                          {"sell_all_at_dump", yes_no},
                                          {"show_pairswitch", yes_no}};
  std::vector<KnownSetting> keys = TradeAbstractStrategy::strat_settingkeys();
  add_keys(keys, kTimeTableKeys);
  add_keys(keys, kRangeCoinKeys);
  add_keys(keys, kAccountKeys);
  add_keys(keys, kReinvestKeys);
  add_keys(keys, kInfoTextKeys);
  add_keys(keys, kOwn);
  add_listing_keys(keys, listing::kSkipCandles);
  add_listing_keys(keys, listing::kStopLoss);
  return keys;
}

PairList TradeQuadRegStrategy::get_owned_pairs(const PairList& sorted_pairs) const {
  return quadreg::get_owned_pairs(sorted_pairs);
}

}  // namespace qz
