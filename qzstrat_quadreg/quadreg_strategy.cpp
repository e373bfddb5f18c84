// Set-up faces of the strategy: the time table and the info selectors.
#include "qzstrat_quadreg/quadreg_strategy.h"

#include <string>
#include <variant>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/buysell_overview.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_quadreg/buy_budget.h"
#include "qzstrat_quadreg/settings.h"
#include "qzstrat_quadreg/trend_ranking.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz {

StratTimeTable TradeQuadRegStrategy::strat_getcrontab() {
  const std::string candle_length = setting_text(quadreg::setting(config, "candle_length"));
  const std::string check_every4buy = setting_text(quadreg::setting(config, "check_every4buy"));
  const std::string check_every4sell = setting_text(quadreg::setting(config, "check_every4sell"));
  const std::int64_t len_max = quadreg::setting_int(config, "len_max");
  StratTimeTable table(candle_length, check_every4buy, check_every4sell, len_max);
  timetable = table;
  candleseconds = table.candleseconds;
  return table;
}

std::optional<InfoStore> TradeQuadRegStrategy::strat_getinfo(const std::string& infotype) {
  if (infotype == "names") {
    InfoStore names;
    names.insert_or_assign("name", std::string(kDisplayName));
    names.insert_or_assign("details", std::string(kDetails));
    return names;
  }
  if (infotype == "buysell") return buysell_overview(*this);
  if (infotype == "show") return stratinfo;
  return std::nullopt;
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
  range_cur = 0;
  range_cur_name = "side";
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
