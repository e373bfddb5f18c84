// Set-up faces that the strategies answer alike: the info selectors of
// strat_getinfo and the time table of strat_getcrontab.
//
//   std::optional<qz::InfoStore> MyStrategy::strat_getinfo(const std::string& infotype) {
//     return qz::strategy_info(*this, infotype, kDisplayName, kDetails, qz::BuySellInfo::answered);
//   }
//   qz::StratTimeTable MyStrategy::strat_getcrontab() { return qz::set_timetable(*this); }
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzhelper/timetable.h"
#include "qzstrat_base/strategy.h"

namespace qz {

// Whether a strategy answers "buysell" with the overview of its closed trades.
enum class BuySellInfo { answered, not_answered };

// "names" -> {name, details}; "buysell" -> the overview (buysell_overview.h)
// when `buysell` says so; "show" -> the info store; no value for any other
// selector (exact, case-sensitive).
std::optional<InfoStore> strategy_info(TradeAbstractStrategy& strat, const std::string& infotype,
                                       const char* name, const char* details, BuySellInfo buysell);

// The time table from candle_length, check_every4buy, check_every4sell and
// len_max (read in that order); a strategy that reads or widens the look-back
// itself reads it before the three texts and hands it in as `len_max_read`,
// so that its errors come first. Sets the strategy's `timetable` and
// `candleseconds` and returns it; `config` keeps its len_max. A missing key
// throws std::out_of_range, a len_max that is no whole number
// ConversionError; the strategy is then unchanged.
StratTimeTable set_timetable(TradeAbstractStrategy& strat,
                             std::optional<std::int64_t> len_max_read = std::nullopt);

// The settings set_timetable reads.
inline constexpr KnownSetting kTimeTableKeys[] = {
    {"candle_length"}, {"check_every4buy"}, {"check_every4sell"}, {"len_max", SettingForm::whole}};

}  // namespace qz
