// Set-up faces of the strategy: the time table and the info selectors.
#include "qzstrat_quadreg/quadreg_strategy.h"

#include <string>
#include <variant>

#include "qzhelper/pyformat.h"
#include "qzstrat_quadreg/buy_budget.h"
#include "qzstrat_quadreg/settings.h"
#include "qzstrat_quadreg/trend_ranking.h"

namespace qz {

namespace {

// Settings arrive as texts; a number merged by a program is taken as its text.
std::string setting_text(const StratConfig& config, std::string_view key) {
  const Value& v = quadreg::setting(config, key);
  return v.is_text() ? v.as_text() : v.to_text();
}

}  // namespace

StratTimeTable TradeQuadRegStrategy::strat_getcrontab() {
  const std::string candle_length = setting_text(config, "candle_length");
  const std::string check_every4buy = setting_text(config, "check_every4buy");
  const std::string check_every4sell = setting_text(config, "check_every4sell");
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
  if (infotype == "buysell") {
    // Reading leaves an empty "buysell" entry behind when no check stored one.
    InfoValue stored = strat_getoneinfo("buysell");
    BuySellCounts counts;
    if (auto* c = std::get_if<BuySellCounts>(&stored)) counts = *c;
    std::string text = "Overview about buys and sells:\n";
    for (const auto& [key, count] : counts) text += pyfmt("{0:s}: {1:d}\n", key, count);
    InfoStore result;
    result.insert_or_assign("text", std::move(text));
    result.insert_or_assign("buysell", std::move(counts));
    return result;
  }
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

PairList TradeQuadRegStrategy::get_owned_pairs(const PairList& sorted_pairs) const {
  return quadreg::get_owned_pairs(sorted_pairs);
}

}  // namespace qz
