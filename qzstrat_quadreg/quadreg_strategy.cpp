// Set-up faces of the strategy: the time table and the info selectors.
#include "qzstrat_quadreg/quadreg_strategy.h"

#include <string>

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

PairList TradeQuadRegStrategy::get_owned_pairs(const PairList& sorted_pairs) const {
  return quadreg::get_owned_pairs(sorted_pairs);
}

}  // namespace qz
