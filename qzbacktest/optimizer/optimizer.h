// Optimizer: the backtester's random search over a strategy's parameter grid.
// It draws distinct parameter sets, keeps the sets of the current test
// interval (`results`), stores each run's metrics into its set, scores,
// filters and ranks them, and reads and writes the parameter and result files.
//
//   qz::MersenneRandom rng(42);
//   qz::Optimizer opt("quadreg", rng);
//   opt.list_testintervals = {"a", "b"};
//   opt.addparam("len_max", {"40", "60"});          // ... every grid column
//   while (auto set = opt.createparamset()) ...      // distinct sets, then none
//   opt.saveparamsets("x_a_in.csv", sets);
//   std::int64_t n = opt.loadparamsets("x_a_in.csv");
//   opt.fillresult(0, run_metrics, "a");             // a_equity ... a_kelly
//   opt.filterresults("a", 8.0, 1000.0);             // rank_a, knock-out, best first
//   opt.endsort("b");                                // rank_all, rank_bal
//
// A parameter set is an insertion-ordered map of column name to value; values
// are texts, except the integers the engine stores (skip_candles4buy/sell).
// Every metric and rank is kept as fixed-point text and recomputed from that
// text, so files read back rank exactly as the sets in memory did.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qzhelper/clock.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"
#include "qzstrat_base/grid_check.h"
#include "qzstrat_base/strategy_keys.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// One row of the parameter and result files; the strategy takes it whole as
// settings, so it is the strategy's settings map.
using ParamSet = StratConfig;
// A run's metrics, metric name -> number (or a text holding one).
using ResultSet = OrderedMap<std::string, Value>;

class Optimizer {
 public:
  // `random` draws the sets; it must outlive the optimizer.
  Optimizer(std::string strategy, RandomSource& random);

  // Adds a grid column with its candidate texts. An empty candidate or "-"
  // prints the error lines and throws ExitRequest{1}; nothing is recorded then.
  void addparam(const std::string& paramname, const std::vector<std::string>& paramvalues);
  // Leaves every set that holds these two bound candidates out of the draws
  // (call it after the last addparam; grid_check.h finds them).
  void leave_out(const LeftOutBounds& bounds);
  // Number of combinations of the grid that may be drawn: every combination
  // but those left out; saturates instead of wrapping.
  std::uint64_t getmaxcount() const { return maxpermutations; }
  // Number of combinations of the grid, those left out included; saturates.
  std::uint64_t getgridcount() const { return gridpermutations; }
  // A set whose combination was never drawn, or no value when the grid is exhausted.
  std::optional<ParamSet> createparamset();
  // The stored set itself: what the caller writes into it stays in `results`.
  ParamSet& getparamset(std::int64_t idx);
  // Stores every metric as "{0:5.3f}" text under "<testinterval>_<metric>".
  void fillresult(std::int64_t idx, const ResultSet& resultset, const std::string& testinterval);

  // ---- parameter and result files ----
  void createtitels();
  void saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params);
  void saveresultsets(const std::string& paramsfile_out);
  // Replaces `alltitles` and `results` by the file's header and rows; returns the row count.
  // A row with more or fewer cells than the header throws, naming its line; nothing is replaced then.
  std::int64_t loadparamsets(const std::string& paramsfile_in);

  // ---- scoring ----
  // Scores interval `testinterval`, drops the sets at or above the drawdown
  // limit, sorts best first and keeps int(no_combinations + 0.5) sets; at least
  // one when any survived. A set with a figure of the interval that is not a
  // finite number (a run whose money overflowed) is named and dropped, not
  // ranked. Returns how many sets reached the drawdown limit.
  std::int64_t filterresults(const std::string& testinterval, double no_combinations,
                             double startbalance_usdt);
  // Geometric means over the intervals up to `testinterval_max`: rank_all, rank_bal; sorts by rank_all.
  void endsort(const std::string& testinterval_max);

  // ---- state ----
  std::vector<std::string> params;
  OrderedMap<std::string, std::vector<std::string>> paramvals;
  std::vector<ParamSet> results;
  std::uint64_t maxpermutations = 1;
  std::uint64_t gridpermutations = 1;
  std::unordered_map<std::string, int> donepermutations;
  std::vector<std::string> alltitles;
  std::string strategy;
  // Program settings the optimizer reads: the configured test intervals, in
  // order, and the drawdown limit as a fraction.
  std::vector<std::string> list_testintervals{"a", "b", "c", "d", "e", "f", "g"};
  double test_abort_at_maxdd = 0.5;

 private:
  void writefile(const std::string& filename, const std::vector<ParamSet>& sets);
  // Counts the combinations that may be drawn into maxpermutations.
  void recount();
  RandomSource& random_;
  // The pairs of bound candidates left out, by the columns' places and the
  // candidates' places in them.
  struct LeftOutPair {
    std::size_t min_col = 0, max_col = 0;
    std::set<std::pair<std::size_t, std::size_t>> at;
  };
  std::vector<LeftOutPair> left_out_;
  // Each column's number of candidates as it was added (a name added twice
  // draws from its later list, and counts twice).
  std::vector<std::size_t> counts_;
};

// A fraction as the percent the console shows: 0.75 -> "75", 0.755 ->
// "75.5", 0.07 -> "7" (ten decimals at most, so a product's last bit is not
// shown).
std::string percent_text(double fraction);

}  // namespace qz
