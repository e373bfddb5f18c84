// dobacktest: one backtest run of one parameter set over one test interval.
//
//   qz::backtest::RunArgs args{.testinterval = "a", .i_run = 0, .startbalance_usdt = 1000.0,
//                    .idx_start = 200, .idx_end = 8960, .outfile = "qzbacktest__[t]_[i]",
//                    .use_csvlogfiles = 1, .count_max = 250};
//   qz::backtest::ResultRecord r = qz::backtest::dobacktest(settings, data, strat, paramset, pairs, args);
//   r.at("equity"), r.at("maxdd"), r.at("proffact"), ...
//
// The run pushes the parameter set into the strategy, steps every pair's price
// window through the candles idx_start .. idx_end - 1 of the shared price
// matrix, runs the stop-loss check and the scheduled sell and buy checks,
// fills their orders by simulation, values the account at every candle and
// stops early when the drawdown passes the limit. Then it sells what is held,
// computes the metrics, prints the summary and returns the result record.
// With use_csvlogfiles 1 it writes "<name>.csv" and "<name>.log" (name from
// create_outfile_name); otherwise no file is touched and no protocol line is
// formatted.
//
// Everything a run changes lives in the run (its counters in a RunState of
// its own) or in the objects it is given: the strategy, the pairs (whose order is the coin order of the price
// matrix, "BTC/USDT" among them) and the parameter set, which keeps the keys the run writes
// (skip_candles4buy, skip_candles4sell, strat_firststratcheck). The shared backtest data is only read, so
// runs over different strategy and pair objects can run side by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzhelper/clock.h"
#include "qzhelper/ordered_map.h"
#include "qzstrat_base/strategy.h"

namespace qz::backtest {

// "equity" (final balance), "ath", "maxdd" (a fraction), "proffact", "ulcer",
// "kelly"; the last three are -1 after a run stopped by the drawdown limit.
using ResultRecord = OrderedMap<std::string, double>;

struct RunArgs {
  std::string testinterval;  // "a" .. "g"
  std::int64_t i_run = 0;    // position of the parameter set (console line)
  double startbalance_usdt = 0.0;
  std::int64_t idx_start = 0;        // first candle: a row of the price matrix
  std::int64_t idx_end = 0;          // one past the last candle; the row itself must exist
  std::string outfile;               // protocol name pattern with "[t]" and "[i]"
  std::int64_t use_csvlogfiles = 1;  // 1: write the protocols
  std::int64_t count_max = 0;        // number of parameter sets (console line)
};

// What a run itself reads of a parameter set's settings, as rules for the
// settings check (settings_check.h): the market trend settings and the short
// trend's limits, each a number. The driver checks them up front.
std::vector<SettingRule> run_setting_rules();
// The settings a run reads from its parameter set itself (the strategy reads
// the rest): the market trend settings and the short trend's limits, refused
// when missing or no number, and the stop-loss switch, on exactly for "yes".
inline constexpr KnownSetting kRunSettingKeys[] = {
    {"market_bull_trend", SettingForm::number},      {"market_side_trend", SettingForm::number},
    {"market_bear_trend", SettingForm::number},      {"trend_short_min_r2", SettingForm::number},
    {"trend_short_drop_limit", SettingForm::number}, {"sl_usage", SettingForm::yes_no}};

// Throws std::invalid_argument, before any file is opened, for a parameter set
// lacking idx, sl_usage or one of the market trend settings (or holding a
// value that is no number), for idx_start below the strategy's look-back,
// idx_end not after idx_start or beyond the price matrix, a start balance that
// is not positive, a BTC price at the first candle that is not positive, and
// pairs that are not, in order, the coins of the price matrix (data.list_coinnames).
// Any other error ends the run as it happens; protocol files keep what was
// written and are closed. A stop signal (interrupt.h) is taken between two
// candles: the run removes its protocol files and throws Interrupted.
ResultRecord dobacktest(const BacktestSettings& settings, const PriceData& data, TradeAbstractStrategy& strat,
                        StratConfig& paramset, PairDict& coinlist, const RunArgs& args,
                        const Clock& clock = default_clock());

}  // namespace qz::backtest
