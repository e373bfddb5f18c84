// What the backtest driver keeps for one program run (internal to the driver's
// files): the command line, the configuration, the shared price data, the
// strategy, the optimizer and the run's file names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/config/backtest_config.h"
#include "qzbacktest/config/command_line.h"
#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/driver.h"
#include "qzbacktest/optimizer/optimizer.h"
#include "qzbacktest/run_lock.h"
#include "qzcandlefile/candle_file.h"
#include "qzhelper/clock.h"
#include "qzstrat_base/strategy.h"

namespace qz::driver_internal {

// A test interval's first row and the row one past its last in the price matrix.
struct IntervalRows {
  std::int64_t idx_start = 0;
  std::int64_t idx_end = 0;
};

// Where the candles of BTC/USDT, which price every coin, start and end: the
// file and its first and last row (their times and lines; no line for
// downloaded rows).
struct CandleSpan {
  std::string file;
  backtest::ConvertedCandles::Bound first, last;
};

struct DriverState {
  explicit DriverState(const DriverHooks& h) : hooks(h) {}

  // Held from the command line to the program's end: released last.
  std::optional<backtest::RunLock> lock;
  DriverHooks hooks;
  CommandLine cl;
  BacktestConfigValues cfg;
  backtest::BacktestSettings settings;
  backtest::PriceData data;
  // One pair object per pair with candle data, in the coin order of the matrix.
  PairDict dict_coinpairs;
  std::unique_ptr<TradeAbstractStrategy> strat;
  // Trend caches: the file name part and whether runs share one map that is
  // written back (-w) or get each interval's entries fresh.
  std::string cachefilename;
  // With -w: the caches loaded at the candle preparation, handed to the strategy.
  TrendCache wholecache;
  // The pairs whose cache file is older than their candle file: never read,
  // rewritten with -w (backtest::stale_caches).
  std::vector<std::string> stale_caches;
  MersenneRandom random{42};
  std::unique_ptr<Optimizer> myopt;
  std::string paramsfile_out;
  // The files named after the run's parameter file: its archive, results
  // and summary.
  backtest::RunFiles files;
  std::string archivefile;
  std::vector<std::string> results_to_zip;
  // Pairs of pairslist that no run trades, each with the reason: those
  // without candle data, then those whose price data was rejected, each in
  // pair order. Named again at the end of the run.
  std::vector<std::pair<std::string, std::string>> pairs_left_out;
  // The pairs of trend-window bound candidates whose sets the grid leaves
  // out (grid_check.h), found by check_configuration.
  std::vector<LeftOutBounds> left_out_bounds;
  // What an interrupted run says it kept: the parameter and result files it
  // wrote, and the protocols of the runs it started that the archive does
  // not hold yet (the finished ones are on disk, the others were removed).
  std::vector<std::string> outputs;
  std::vector<std::string> protocols;
  double no_combinations = 0;
  std::string testinterval_max;
  // Each test interval's first and last row of the price matrix, checked
  // before the first file is written (check_with_candles).
  std::vector<IntervalRows> rows;
  double starttime_all = 0;
  // The strategy and pair objects of the pool's further threads (run_pool.h).
  struct Worker {
    std::unique_ptr<TradeAbstractStrategy> strat;
    PairDict pairs;
  };
  std::vector<Worker> workers;
  int threads = 1;
};

// A strategy object of the run's strategy with its debug level and range coins.
std::unique_ptr<TradeAbstractStrategy> make_configured_strategy(const DriverState& st);

// What input can get wrong, before the program writes or moves a file
// (input_checks.cpp); a refusal stops the program with status 1, naming
// section, key and value. Before the candles are read: the keys the
// strategy reads, every candidate value of the grid (none listed twice),
// the output name (and, for a split, the pieces of an earlier one) and, with
// -r, that the file holds a set and the result columns of the configured
// test intervals. Once they are prepared: every test interval against them
// (filling `rows`), the range pairs' candles and, with -r, every set of the
// file. The grid's pairs of trend-window bounds that no search can run are
// named and counted, and go into `left_out_bounds`.
void check_configuration(DriverState& st);
// `st.threads` lowered to what the memory plan leaves room for, said when it is.
void fit_threads_to_memory(DriverState& st);
// The memory a run plans beyond its candles, in bytes: its sets (`sets` of
// `bytes_per_set`) and the trend searches they share (none for one set);
// `total` saturates instead of wrapping.
struct MemoryPlan {
  std::uint64_t sets = 0, shared = 0, total = 0;
};
MemoryPlan plan_memory(std::uint64_t sets, std::uint64_t bytes_per_set, std::uint64_t shared_fits);
// The threads the memory leaves room for beside a plan the rule accepts
// (at most half of `usable`): the `wanted` ones when `per_thread` each fit
// into the rest of that half, else as many as fit, and 1 (the program's own
// thread, no pool) when fewer than two do.
int threads_memory_allows(int wanted, const MemoryPlan& plan, std::uint64_t usable, std::uint64_t per_thread);
// Every test interval and its look-back inside the span of BTC/USDT's
// candles, before the price matrix is sized from them.
void check_intervals_against_candles(const DriverState& st, const CandleSpan& btc);
void check_with_candles(DriverState& st);
// Candle files, the price matrix and the pair objects (needs the configuration).
void prepare_candles(DriverState& st);
// The strategy object, its debug level, cache and range coins.
void setup_strategy(DriverState& st);
// The grid's columns: the strategy section's keys with their candidates,
// the result columns, and the pairs of bounds left out of the draws.
void add_grid_columns(Optimizer& opt, const DriverState& st);
// The grid, the drawn sets and their files; ends generate-only runs.
void generate_paramsets(DriverState& st);
// "\nPairs left out of this run: XRP/BTC (no candle data), ..." for the pairs
// left out; empty when none was.
std::string pairs_left_out_line(const DriverState& st);
// Every test interval, then the final ranking.
void run_intervals(DriverState& st);
void finish_run(DriverState& st);

}  // namespace qz::driver_internal
