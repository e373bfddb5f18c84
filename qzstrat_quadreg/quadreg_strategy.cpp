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

StratTimeTable TradeQuadRegStrategy::strat_getcrontab() {
  return set_timetable(*this);
}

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
  add_stoploss_rules(rules);
  return rules;
}

std::vector<KnownSetting> TradeQuadRegStrategy::strat_settingkeys() const {
  using enum SettingForm;
  // The check and its sell and buy passes (the ranges' keys as
  // internal/range_keys.h reads them), the information texts and the listing.
  static constexpr KnownSetting kOwn[] = {
      {"len_min"},           {"len_short_min"},       {"len_short_max"},     {"trend_short_min_r2"},
      {"market_bull_trend"}, {"market_side_trend"},   {"market_bear_trend"}, {"bull_trend"},
      {"bull_maxcoins"},     {"bull_trend_sell"},     {"bull_trend_buy"},    {"bull_trend_min_r2"},
      {"bull_difftrend_btc"}, {"bull_difftrend_pair"}, {"side_trend"},       {"side_maxcoins"},
      {"side_trend_sell"},   {"side_trend_buy"},      {"side_trend_min_r2"}, {"side_difftrend_btc"},
      {"side_difftrend_pair"}, {"bear_trend_sell"},   {"sell_all_at_dump", yes_no}, {"show_pairswitch", yes_no}};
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
