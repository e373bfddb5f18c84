// Optimizer: the backtester's random search over a strategy's parameter grid.
// It draws distinct parameter sets, keeps the sets of the current test
// interval (`results`, packed: set_table.h), stores each run's metrics into
// its set, scores, filters and ranks them, and reads and writes the
// parameter and result files.
//
//   qz::MersenneRandom rng(42);
//   qz::Optimizer opt("quadreg", rng);
//   opt.list_testintervals = {"a", "b"};
//   opt.addparam("len_max", {"40", "60"});          // ... every grid column
//   qz::ParamFileWriter out(opt, "x_a_in.csv");     // the sets as they are drawn
//   while (auto set = opt.createparamset()) out.write(*set);
//   out.finish();
//   std::int64_t n = opt.loadparamsets("x_a_in.csv");
//   opt.fillresult(0, run_metrics, "a");             // a_equity ... a_kelly
//   opt.filterresults("a", 8.0, 1000.0);             // rank_a, knock-out, best first
//   opt.endsort("b");                                // rank_all, rank_bal
//
// A parameter set is an insertion-ordered map of column name to value; values
// are texts, except the integers the engine stores (skip_candles4buy/sell).
// Every metric and rank is kept as fixed-point text and recomputed from that
// text, so files read back rank exactly as the sets in memory did. The draws
// keep only a number (or a short text) per set drawn, the sets themselves go
// to their file as they are drawn, and files are read and written row by
// row: a grid of a million sets starts in a few hundred megabytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qzbacktest/optimizer/set_table.h"
#include "qzhelper/clock.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"
#include "qzstrat_base/grid_check.h"
#include "qzstrat_base/strategy_keys.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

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
  // How many sets were drawn, and whether the combination of these candidate
  // places (one per column, in column order) was.
  std::size_t drawcount() const { return drawn_numbers_.size() + drawn_texts_.size(); }
  bool drawn(const std::vector<std::size_t>& at) const;
  // The memory the draws keep for each set drawn (the memory plan's figure).
  static constexpr std::size_t kDrawBytes = 48;

  // A copy of a stored set; setparamset stores one back. Both throw
  // std::out_of_range for a set that is not loaded.
  ParamSet getparamset(std::int64_t idx) const;
  void setparamset(std::int64_t idx, const ParamSet& set);
  // Stores every metric as "{0:5.3f}" text under "<testinterval>_<metric>".
  void fillresult(std::int64_t idx, const ResultSet& resultset, const std::string& testinterval);

  // ---- parameter and result files ----
  void createtitels();
  void saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params);
  void saveresultsets(const std::string& paramsfile_out);
  // Replaces `alltitles` and `results` by the file's header and rows; returns the row count.
  // A row with more or fewer cells than the header throws, naming its line; nothing is replaced then.
  // The file is read in pieces, never held whole.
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
  SetTable results;
  std::uint64_t maxpermutations = 1;
  std::uint64_t gridpermutations = 1;
  std::vector<std::string> alltitles;
  std::string strategy;
  // Program settings the optimizer reads: the configured test intervals, in
  // order, and the drawdown limit as a fraction.
  std::vector<std::string> list_testintervals{"a", "b", "c", "d", "e", "f", "g"};
  double test_abort_at_maxdd = 0.5;

 private:
  // Counts the combinations that may be drawn into maxpermutations.
  void recount();
  // Records the combination at these places; false when it was drawn before.
  bool record(const std::vector<std::size_t>& at);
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
  // The combinations drawn: as one number, the candidate places read as
  // digits of the columns' list sizes, while the grid's combinations fit 64
  // bits; as the places themselves otherwise.
  std::unordered_set<std::uint64_t> drawn_numbers_;
  std::unordered_set<std::string> drawn_texts_;
};

// A parameter file written set by set: the title row when it opens, each set
// as it comes (the same bytes saveparamsets writes for the same sets), the
// file under its name once finish() succeeds. Until then it is written under
// "<name>.tmp", which goes with the writer when it is left unfinished (a
// failure, a stop signal), so that no parameter file is ever cut short.
class ParamFileWriter {
 public:
  ParamFileWriter(Optimizer& opt, std::string filename);
  ~ParamFileWriter();
  ParamFileWriter(const ParamFileWriter&) = delete;
  ParamFileWriter& operator=(const ParamFileWriter&) = delete;
  void write(const ParamSet& set);
  void finish();
  std::int64_t count() const { return count_; }

 private:
  void flush();
  Optimizer& opt_;
  std::string filename_, tmp_;
  std::ofstream out_;
  std::string buffer_;
  std::vector<std::string> cells_;
  std::int64_t count_ = 0;
  bool finished_ = false;
};

// A fraction as the percent the console shows: 0.75 -> "75", 0.755 ->
// "75.5", 0.07 -> "7" (ten decimals at most, so a product's last bit is not
// shown).
std::string percent_text(double fraction);

}  // namespace qz
