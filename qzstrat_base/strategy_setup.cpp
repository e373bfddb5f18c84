/*
 * Answers a strategy's info selectors and builds its time table from its settings. The table is
 * finished as a local object before the strategy is touched, so a read that throws leaves its
 * fields as they were.
 */
#include "qzstrat_base/strategy_setup.h"

#include "qzstrat_base/buysell_overview.h"
#include "qzstrat_base/settings_access.h"

namespace qz {

std::optional<InfoStore> strategy_info(TradeAbstractStrategy& strat, const std::string& infotype,
                                       const char* name, const char* details, BuySellInfo buysell) {
  if (infotype == "names") {
    InfoStore names;
    names.insert_or_assign("name", std::string(name));
    names.insert_or_assign("details", std::string(details));
    return names;
  }
  // With not_answered, "buysell" matches no later test either and ends at nullopt, like an unknown
  // selector.
  if (infotype == "buysell" && buysell == BuySellInfo::answered) return buysell_overview(strat);
  if (infotype == "show") return strat.stratinfo;
  return std::nullopt;
}

StratTimeTable set_timetable(TradeAbstractStrategy& strat, std::optional<std::int64_t> len_max_read) {
  const std::string candle_length = setting_text(setting(strat.config, "candle_length"));
  const std::string check_every4buy = setting_text(setting(strat.config, "check_every4buy"));
  const std::string check_every4sell = setting_text(setting(strat.config, "check_every4sell"));
  // The optional is tested for presence, so a look-back of 0 handed in still counts.
  const std::int64_t len_max = len_max_read ? *len_max_read : setting_int(strat.config, "len_max");
  StratTimeTable table(candle_length, check_every4buy, check_every4sell, len_max);
  strat.timetable = table;
  strat.candleseconds = table.candleseconds;
  return table;
}

}  // namespace qz
