// What the program's input can get wrong, checked before it writes or moves
// a file: the keys the strategy reads, every candidate value of the grid (or
// every set of a -r file) against the schedule's, the strategy's and the
// run's rules, a candidate listed twice, a -r file drawn for other test
// intervals, the sets' idx and look-back, the output name (every file it
// names, and the pieces of an earlier split beside a new one), every test
// interval and look-back against the candles before the price matrix is
// sized, the range pairs' candles, and the memory the grid's sets take. A refusal names section,
// key and value (for a set of a -r file: the file, its line and the idx)
// and ends the program with status 1.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "qzbacktest/config/backtest_config.h"
#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/config/run_outputs.h"
#include "qzbacktest/driver_state.h"
#include "qzbacktest/optimizer/run_pool.h"
#include "qzbacktest/optimizer/zip_archive.h"
#include "qzbacktest/run/engine.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/cpu_share.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/grid_check.h"

namespace qz::driver_internal {

namespace {

[[noreturn]] void stop(const std::string& message) { refuse_run(message); }

std::unique_ptr<TradeAbstractStrategy> scratch_strategy(const DriverState& st) {
  return st.hooks.strategy_factory ? st.hooks.strategy_factory(st.cfg.strategy)
                                   : make_strategy(st.cfg.strategy);
}

// The strategy's rules (its schedule's among them), then what a run itself
// reads of a set.
void check_set_settings(const TradeAbstractStrategy& strat, const SettingsGrid& grid) {
  strat.strat_checksettings(grid);
  check_settings(grid, backtest::run_setting_rules());
}

// The same for a grid, whose pairs of trend-window bounds that no search can
// run leave out the sets holding them (grid_check.h).
std::vector<LeftOutBounds> check_grid(const TradeAbstractStrategy& strat, const SettingsGrid& grid) {
  std::vector<LeftOutBounds> left_out = check_strategy_grid(strat, grid);
  check_settings(grid, backtest::run_setting_rules());
  return left_out;
}

// The pairs of bounds the grid leaves out, each with its reason, and the
// combinations they take from it: the other sets run.
void warn_left_out(const DriverState& st) {
  if (st.left_out_bounds.empty()) return;
  MersenneRandom no_draws(0);
  Optimizer grid(st.cfg.strategy, no_draws);
  for (const auto& [key, text] : st.cfg.section(st.cfg.strategy)) grid.addparam(key, split(text, " "));
  for (const LeftOutBounds& b : st.left_out_bounds) grid.leave_out(b);
  constexpr std::size_t kShown = 20;
  std::string lines;
  for (std::size_t i = 0; i < st.left_out_bounds.size(); ++i) {
    if (i == kShown) {
      lines += pyfmt("\n- and {} more pairs of bounds", st.left_out_bounds.size() - kShown);
      break;
    }
    const LeftOutBounds& b = st.left_out_bounds[i];
    lines += pyfmt("\n- {} = {} with {} = {}: {}", b.min_key, b.min_value, b.max_key, b.max_value, b.why);
  }
  print(
      pyfmt("\nWarning - the grid of [{}] leaves out {} of its {} combinations: the trend-window bounds "
            "below give a "
            "trend search no window it can run, so a set of them would trade on no trend. The other {} are "
            "drawn:{}\n",
            st.cfg.strategy, grid.getgridcount() - grid.getmaxcount(), grid.getgridcount(),
            grid.getmaxcount(), lines));
}

// What the runs keep for each set beside its row and its slot in the pool:
// its key in the ranking and its place in the ranking's order; with
// protocols, their names (three lists of them) and the temporary archive of
// each run's.
constexpr std::size_t kRunBytesPerSet = 256;
constexpr std::size_t kProtocolBytesPerSet = 768;
// The text of a result column (a figure such as "1049.877", a rank, the idx).
constexpr std::size_t kResultTextBytes = 10;

std::string memory_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKB = 1024, kMB = kKB * kKB;
  if (bytes < kMB) return pyfmt("{} KB", (bytes + kKB - 1) / kKB);
  return bytes < 10 * kMB ? pyfmt("{:.1f} MB", static_cast<double>(bytes) / kMB)
                          : pyfmt("{} MB", (bytes + kMB - 1) / kMB);
}

std::uint64_t times(std::uint64_t n, std::uint64_t each) {
  return each != 0 && n > UINT64_MAX / each ? UINT64_MAX : n * each;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

MemoryPlan plan_memory(std::uint64_t sets, std::uint64_t bytes_per_set, std::uint64_t shared_fits) {
  MemoryPlan plan;
  plan.sets = times(sets, bytes_per_set);
  plan.shared = sets > 1 ? shared_fits : 0;
  plan.total = plus(plan.sets, plan.shared);
  return plan;
}

int threads_memory_allows(int wanted, const MemoryPlan& plan, std::uint64_t usable,
                          std::uint64_t per_thread) {
  const std::uint64_t half = usable / 2;
  const std::uint64_t room = plan.total < half ? half - plan.total : 0;
  const std::uint64_t fit = per_thread > 0 ? room / per_thread : UINT64_MAX;
  if (wanted <= 1 || static_cast<std::uint64_t>(wanted) <= fit) return std::max(wanted, 1);
  return fit >= 2 ? static_cast<int>(fit) : 1;
}

namespace {

// The sets' memory, as plan_set_memory plans it.
MemoryPlan set_memory_plan(const DriverState& st, std::uint64_t sets) {
  const auto& cfg = st.cfg;
  MersenneRandom no_draws(0);
  Optimizer grid(cfg.strategy, no_draws);
  add_grid_columns(grid, st);
  const bool generating = st.cl.prgmode == "generateonly";
  std::size_t text_bytes = 0;
  const IniSection& section = cfg.section(cfg.strategy);
  for (const std::string& key : grid.params) {
    std::size_t widest = kResultTextBytes;
    if (section.contains(key)) {
      widest = 0;
      for (const std::string& v : grid.paramvals.at(key)) widest = std::max(widest, v.size());
    }
    text_bytes += widest;
  }
  const std::uint64_t per_set =
      Optimizer::kDrawBytes +
      (generating ? 0
                  : SetTable::row_bytes(grid.params.size(), text_bytes) + pool_bytes_per_set() +
                        kRunBytesPerSet + (st.cl.use_csvlogfiles == 1 ? kProtocolBytesPerSet : 0));
  return plan_memory(sets, per_set, generating ? 0 : shared_fits_bytes(st));
}

// The number of sets the run plans for.
std::uint64_t planned_sets(const DriverState& st) {
  MersenneRandom no_draws(0);
  Optimizer grid(st.cfg.strategy, no_draws);
  add_grid_columns(grid, st);
  const std::int64_t asked = st.cl.no_gen > 0 ? st.cl.no_gen : st.cfg.max_combinations;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(asked, 0)),
                                 grid.getmaxcount());
}

// The memory the run takes beyond the candles, said before any set is drawn:
// the number of sets and the bytes planned for them (a run keeps every set
// of an interval in its table, set_table.h, with its slot in the pool, and
// a number for every set drawn; generating files keeps only the numbers)
// and for the trend searches they share. A plan of more than half the
// memory this process may use (the machine's, its control group's, its
// ulimit's) is refused: the candles, the price matrix, the program and the
// pool's threads need the rest (fit_threads_to_memory). The plan does not
// depend on the threads, so that every console line is the same at any
// number of them.
void plan_set_memory(const DriverState& st) {
  const auto& cfg = st.cfg;
  const bool generating = st.cl.prgmode == "generateonly";
  const std::int64_t asked = st.cl.no_gen > 0 ? st.cl.no_gen : cfg.max_combinations;
  const std::uint64_t sets = planned_sets(st);
  const MemoryPlan plan = set_memory_plan(st, sets);
  const std::uint64_t usable = st.hooks.usable_memory.value_or(usable_memory_bytes());
  print(pyfmt(
      "\nParameter sets: {} {}{}; planned memory for them: about {}{} of the {} this process may use.\n",
      sets, generating ? "to draw into parameter files" : "to run",
      sets < static_cast<std::uint64_t>(asked) ? pyfmt(" (the grid holds no more of the {} asked)", asked)
                                               : std::string(),
      memory_text(plan.total),
      plan.shared > 0 ? pyfmt(" ({} for the sets, {} for their shared trend searches)",
                              memory_text(plan.sets), memory_text(plan.shared))
                      : std::string(),
      memory_text(usable)));
  if (plan.total <= usable / 2) return;
  const std::string what = st.cl.no_gen > 0 ? pyfmt("-g {}", st.cl.no_gen) : std::string();
  const SettingsError e(
      "max_combinations",
      st.cl.no_gen > 0 ? std::to_string(st.cl.no_gen) : cfg.value("test", "max_combinations"),
      pyfmt("{} parameter sets{} would take about {}, more than half of the {} this process may use (the "
            "machine's memory, its control group's limit or its ulimit); ask for fewer sets",
            sets, what.empty() ? std::string() : " (" + what + ")", memory_text(plan.total),
            memory_text(usable)));
  refuse_setting(cfg.place("test"), e);
}

// Every candidate of the strategy's section; empty candidates ("one space
// too much") are the grid's own error.
SettingsGrid section_grid(const DriverState& st) {
  SettingsGrid grid;
  for (const auto& [key, text] : st.cfg.section(st.cfg.strategy)) {
    std::vector<Value>& values = grid[key];
    for (const auto& v : split(text, " "))
      if (!v.empty() && v != "-") values.emplace_back(v);
  }
  return grid;
}

// Two candidates of one key that are the same text, or the same number
// written twice ("1.5 1.50"), would make every set holding one run twice:
// the grid counts them as different candidates.
void refuse_repeated_candidates(const DriverState& st) {
  for (const auto& [key, text] : st.cfg.section(st.cfg.strategy)) {
    std::vector<std::string> seen;
    for (const auto& v : split(text, " ")) {
      if (v.empty() || v == "-") continue;
      for (const std::string& earlier : seen) {
        std::string why;
        if (earlier == v) {
          why = pyfmt("the candidate '{}' is listed twice", v);
        } else {
          try {
            if (to_float(earlier) == to_float(v))
              why = pyfmt("the candidates '{}' and '{}' are the same number", earlier, v);
          } catch (const ConversionError&) {
            // Texts that are no numbers differ as texts.
          }
        }
        if (!why.empty())
          refuse_setting(st.cfg.place(st.cfg.strategy),
                         SettingsError(key, text, why + ": each set with it would run twice"));
      }
      seen.push_back(v);
    }
  }
}

// `grid` with the pairs a run trades: those with candle data.
SettingsGrid with_traded_pairs(SettingsGrid grid, const DriverState& st) {
  grid[kTradedPairsKey] = {Value(join(st.data.list_coinnames, " "))};
  return grid;
}

// An interval's rows, from the matrix's time column (which starts at the
// look-back of the earliest interval: check_intervals_against_candles has
// found every interval and its look-back inside the candles). An interval
// that ends after the earliest last candle of the pairs with prices stops
// the program.
IntervalRows interval_rows(const DriverState& st, const TestInterval& iv) {
  const auto& m = st.data.coinprices;
  const double first = m.rows() > 0 ? m(0, 0) : 0.0;
  const auto period = static_cast<double>(st.cfg.period_secs);
  const std::string fmt = "%d-%m-%Y %H:%M";
  // The interval may reach no further than the earliest last candle of the
  // pairs with prices: after it a pair has no price, and a coin held there
  // would be valued and sold at 0. "BTC/USDT" prices every coin in USDT.
  std::string last_pair = "BTC/USDT";
  std::int64_t last_row = -1;
  if (const auto btc = st.data.last_candle_row.find(last_pair); btc != st.data.last_candle_row.end()) {
    last_row = btc->second;
    for (const auto& [name, row] : st.data.last_candle_row) {
      if (row < last_row) last_pair = name, last_row = row;
    }
  }
  const double last = last_row >= 0 ? m(last_row, 0) : first;
  IntervalRows r;
  r.idx_start = static_cast<std::int64_t>((iv.teststartdate - first) / period);
  r.idx_end = static_cast<std::int64_t>((iv.testenddate - first) / period);
  if (r.idx_end > last_row) {
    if (last_row < 0) {
      stop(
          pyfmt("\nError - test interval '{}' ({} to {}) ends at {}, beyond the prepared candles: BTC/USDT "
                "has none.\n",
                iv.letter, iv.startdate, iv.enddate, format_localtime(iv.testenddate, fmt)));
    }
    stop(
        pyfmt("\nError - test interval '{}' ({} to {}) ends at {}, beyond the prepared candles: the last "
              "candle of {} is at {}.\n",
              iv.letter, iv.startdate, iv.enddate, format_localtime(iv.testenddate, fmt), last_pair,
              format_localtime(last, fmt)));
  }
  return r;
}

// A -r file that its own run moved into its archive: say where it went
// rather than that it cannot be read.
void stop_if_archived(const std::string& file) {
  std::error_code ec;
  const std::string archive = backtest::RunFiles::of(file).archive();
  if (std::filesystem::exists(file, ec) || !std::filesystem::is_regular_file(archive, ec)) return;
  std::vector<std::string> names;
  try {
    names = zip_entry_names(archive);
  } catch (const std::exception&) {
    return;  // not an archive that can be read: the plain error follows
  }
  // Archived under the name its run gave it, which another spelling of the
  // same path (or a bare name) still finds.
  std::string entry = zip_entry_name(file);
  if (std::find(names.begin(), names.end(), entry) == names.end()) {
    entry = std::filesystem::path(file).filename().string();
    if (std::find(names.begin(), names.end(), entry) == names.end()) return;
  }
  stop(
      pyfmt("\nError - the parameter file '{}' is not there: it was moved into {} by its run. Take it out "
            "(unzip {} {}) to run it again.\n",
            file, archive, archive, entry));
}

// A -r file drawn for other test intervals than the configuration's: its
// results would lack the columns of an interval it runs (which still knocks
// sets out and ranks them), or carry those of one it never ran.
void refuse_other_intervals(const DriverState& st, const std::vector<std::string>& titles) {
  std::vector<std::string> drawn;
  for (const char* letter : {"a", "b", "c", "d", "e", "f", "g"}) {
    const std::string t = letter;
    for (const std::string& column : {t + "_equity", t + "_ath", t + "_maxdd", t + "_proffact", t + "_ulcer",
                                      t + "_kelly", "rank_" + t}) {
      if (std::find(titles.begin(), titles.end(), column) != titles.end()) {
        drawn.push_back(t);
        break;
      }
    }
  }
  if (drawn == st.cfg.list_testintervals) return;
  stop(pyfmt(
      "\nError - the parameter file '{}' has the result columns of {}, but {} has the test intervals {}: "
      "draw the sets again for these intervals (-g), or run them with the intervals they were drawn for.\n",
      st.cl.paramsfile_out,
      drawn.empty() ? std::string("no test interval") : "the test intervals " + join(drawn, ", "),
      st.cfg.place("test"), join(st.cfg.list_testintervals, ", ")));
}

// The width of the widest idx of a -r file's sets, as its protocols' names
// write it; a file that holds no set, or was drawn for other test intervals,
// is refused.
std::size_t widest_idx_of_file(const DriverState& st) {
  const std::string& file = st.cl.paramsfile_out;
  MersenneRandom no_draws(0);
  Optimizer opt(st.cfg.strategy, no_draws);
  const std::int64_t count = opt.loadparamsets(file);
  if (count == 0)
    stop(pyfmt(
        "\nError - the parameter file '{}' holds no parameter set (only its title row): nothing to run.\n",
        file));
  refuse_other_intervals(st, opt.alltitles);
  std::size_t widest = 4;
  for (const ParamSet& set : opt.results) {
    const auto idx = set.find("idx");
    if (idx == set.end()) continue;
    try {
      widest = std::max(widest, pyfmt("{0:04d}", idx->second.to_int("idx")).size());
    } catch (const std::invalid_argument&) {
      // An idx that does not read is refused with the sets, once the candles are read.
    }
  }
  return widest;
}

// A split whose output name has pieces of an earlier split beside it would
// write some of them anew and leave the rest: a run over the pieces (ls
// <name>_*_a_in.csv) would run both, and a merge of their results hold sets
// twice. The user's files are named and kept.
void refuse_earlier_split(const std::string& base) {
  const std::vector<std::string> pieces = backtest::earlier_pieces(base);
  if (pieces.empty()) return;
  stop(pyfmt(
      "\nError - this folder holds {} files of an earlier split named '{}': {}. A new split would mix its "
      "pieces with them; move them away first, or give this split another output name (-o).\n",
      pieces.size(), base, backtest::some_names(pieces)));
}

// The sets of a -r file, each on its own: values of different sets never
// meet in a run. The file is read again for the first interval.
void check_run_input(const DriverState& st) {
  const auto& cfg = st.cfg;
  const std::string& file = st.cl.paramsfile_out;
  MersenneRandom no_draws(0);
  Optimizer opt(cfg.strategy, no_draws);
  const std::int64_t count = opt.loadparamsets(file);
  if (count == 0) return;
  const auto has_column = [&](const std::string& key) {
    return std::find(opt.alltitles.begin(), opt.alltitles.end(), key) != opt.alltitles.end();
  };
  std::vector<std::string> needed = required_strategy_keys(cfg.strategy);
  needed.push_back("idx");
  for (const auto& key : needed)
    if (!has_column(key))
      stop(pyfmt("\nError - the parameter file '{}' has no column '{}', which the strategy needs.\n", file,
                 key));
  for (const auto& [held, key] : conditional_strategy_keys(cfg.strategy))
    if (has_column(held) && !has_column(key))
      stop(
          pyfmt("\nError - the parameter file '{}' has no column '{}', which the strategy needs with '{}'.\n",
                file, key, held));

  auto strat = scratch_strategy(st);
  // The line of the first set with each idx: a set's protocols are named
  // after its idx, so two sets with one idx would write the same files.
  std::unordered_map<std::int64_t, std::int64_t> line_of;
  for (std::int64_t i = 0; i < count; ++i) {
    const ParamSet set = opt.getparamset(i);
    const std::int64_t line = i + 2;
    const std::string idx_text = set.at("idx").to_text();
    const std::string where = pyfmt("parameter file '{}', line {} (idx {})", file, line, idx_text);
    try {
      std::int64_t idx = 0;
      try {
        idx = set.at("idx").to_int("idx");
      } catch (const std::invalid_argument&) {
        throw SettingsError("idx", idx_text, "is no whole number; the set's protocols are named after it");
      }
      if (auto [it, added] = line_of.try_emplace(idx, line); !added)
        stop(
            pyfmt("\nError - {}: line {} has this idx already; each set needs an idx of its own, as its "
                  "protocols are named after it\n",
                  where, it->second));
      // The candles are prepared for the configuration's candle length.
      if (auto c = set.find("candle_length"); c != set.end() && c->second.to_text() != cfg.period)
        throw SettingsError("candle_length", c->second.to_text(),
                            pyfmt("the candles are prepared as '{}', the candle_length of {}", cfg.period,
                                  cfg.place(cfg.strategy)));
      check_set_settings(*strat, with_traded_pairs(settings_grid(set), st));
    } catch (const SettingsError& e) {
      refuse_setting(where, e);
    }
    // The rows a run of this set reaches back before each interval's start.
    strat->strat_loadconfigdict(set);
    const std::int64_t lookback = strat->strat_getcrontab().maxcandlecount;
    for (std::size_t n = 0; n < cfg.intervals.size(); ++n) {
      if (lookback > st.rows[n].idx_start)
        stop(pyfmt(
            "\nError - {}: its look-back of {} candles reaches before the prepared candles: test interval "
            "'{}' (from {}) has {} before it, as the longest window of {} ({}) asks for\n",
            where, lookback, cfg.intervals[n].letter, cfg.intervals[n].startdate, st.rows[n].idx_start,
            cfg.place(cfg.strategy), cfg.lenmax));
    }
  }
}

// The market range is read from the range pairs' trends: a range pair whose
// candles could not be had would leave it out of every check.
void check_range_pairs(const DriverState& st) {
  const std::string& text = st.cfg.value("common", "rangelist");
  const auto& have = st.data.list_coinnames;
  for (const std::string& name : split(to_upper(text), " "))
    if (std::find(have.begin(), have.end(), name) == have.end())
      refuse_setting(st.cfg.place("common"),
                     SettingsError("rangelist", text, pyfmt("the pair {} has no candle data", name)));
}

}  // namespace

void check_configuration(DriverState& st) {
  const auto& cfg = st.cfg;
  // A key the strategy reads that no set would carry fails here, not in the middle of a run.
  const IniSection& section = cfg.section(cfg.strategy);
  if (const auto missing = missing_strategy_key(section, cfg.strategy, st.cl.configfile))
    stop("\nError - " + *missing + "\n");
  const auto strat = scratch_strategy(st);
  // What the strategy needs of the range coins.
  try {
    strat->strat_checksettings(SettingsGrid{{"rangelist", {Value(cfg.value("common", "rangelist"))}}});
  } catch (const SettingsError& e) {
    refuse_setting(cfg.place("common"), e);
  }
  // The sets of a -r file are checked once the candles are prepared; a file
  // its own run moved into the archive, or one without a set, is named
  // before any candle is.
  if (st.cl.prgmode == "runinput") {
    stop_if_archived(st.cl.paramsfile_out);
    backtest::refuse_unusable_output_names(st.cl, cfg, widest_idx_of_file(st));
    return;
  }
  const std::int64_t sets = st.cl.no_gen > 0 ? st.cl.no_gen : cfg.max_combinations;
  backtest::refuse_unusable_output_names(st.cl, cfg,
                                         pyfmt("{0:04d}", std::max<std::int64_t>(sets - 1, 0)).size());
  if (st.cl.prgmode == "generateonly" && st.cl.no_split > 0) refuse_earlier_split(st.cl.outfile);
  refuse_repeated_candidates(st);
  try {
    st.left_out_bounds = check_grid(*strat, section_grid(st));
  } catch (const SettingsError& e) {
    refuse_setting(cfg.place(cfg.strategy), e);
  }
  warn_left_out(st);
  plan_set_memory(st);
}

void fit_threads_to_memory(DriverState& st) {
  // With trend caches an interval runs on one thread (interval_loop.cpp).
  if (st.threads <= 1 || st.cfg.cache_enable == 1) return;
  const std::uint64_t sets = st.cl.prgmode == "runinput" ? 0 : planned_sets(st);
  const MemoryPlan plan = set_memory_plan(st, sets);
  const std::uint64_t usable = st.hooks.usable_memory.value_or(usable_memory_bytes());
  const std::uint64_t per_thread = pool_bytes_per_thread();
  const int allowed = threads_memory_allows(st.threads, plan, usable, per_thread);
  if (allowed >= st.threads) return;
  print(pyfmt(
      "\nWarning - {} threads would take about {} beside the planned memory (each a stack and memory of its "
      "own, about {}), more than the half of the {} this process may use leaves: the runs go on {} "
      "thread{} (the same results, more slowly; set 'threads' in [test], or allow the program more "
      "memory)\n",
      st.threads, memory_text(times(static_cast<std::uint64_t>(st.threads), per_thread)),
      memory_text(per_thread), memory_text(usable), allowed, allowed == 1 ? "" : "s"));
  st.threads = allowed;
}

void check_intervals_against_candles(const DriverState& st, const CandleSpan& btc) {
  const auto& cfg = st.cfg;
  const auto period = static_cast<double>(cfg.period_secs);
  const std::string fmt = "%d-%m-%Y %H:%M";
  // Rows whose time does not read cover nothing.
  const double from = btc.first.time.value_or(std::numeric_limits<double>::infinity());
  const double to = btc.last.time.value_or(-std::numeric_limits<double>::infinity());
  auto at = [&](const backtest::ConvertedCandles::Bound& row) {
    const std::string when = row.time ? format_localtime(*row.time, fmt) : std::string("?");
    return row.line > 0 ? pyfmt("{} (line {})", when, row.line) : when;
  };
  const std::string span =
      pyfmt("those of BTC/USDT in '{}' run from {} to {}", btc.file, at(btc.first), at(btc.last));
  // The time axis lies on the candle grid: candles off it would each differ
  // from its row, and the run would find no price at all.
  if (btc.first.time && std::fmod(*btc.first.time, period) != 0.0)
    stop(
        pyfmt("\nError - candle file '{}', line {}: the time stamp {} is not on the grid of {}-second "
              "candles (a whole multiple of {} seconds): a candle file holds the candles' start times "
              "in seconds\n",
              btc.file, btc.first.line, static_cast<std::int64_t>(*btc.first.time), cfg.period_secs,
              cfg.period_secs));
  for (const TestInterval& iv : cfg.intervals) {
    if (iv.teststartdate < from)
      refuse_setting(cfg.place("test"), SettingsError(iv.letter + "_startdate", iv.startdate,
                                                      "the interval starts before the candles: " + span));
    const double lookback = static_cast<double>(cfg.lenmax) * period;
    if (iv.teststartdate - lookback < from)
      refuse_setting(
          cfg.place(cfg.strategy),
          SettingsError(cfg.lenmax_key, cfg.value(cfg.strategy, cfg.lenmax_key),
                        pyfmt("a look-back of {} candles before interval {} (from {}) reaches before the "
                              "candles: {}, {} candles before the interval",
                              cfg.lenmax, iv.letter, iv.startdate, span,
                              static_cast<std::int64_t>((iv.teststartdate - from) / period))));
    if (iv.testenddate > to)
      refuse_setting(cfg.place("test"), SettingsError(iv.letter + "_enddate", iv.enddate,
                                                      "the interval ends after the candles: " + span));
  }
}

void check_with_candles(DriverState& st) {
  st.rows.clear();
  for (const auto& iv : st.cfg.intervals) st.rows.push_back(interval_rows(st, iv));
  check_range_pairs(st);
  if (st.cl.prgmode == "runinput") {
    check_run_input(st);
    return;
  }
  // The rules that need the pairs traded, now that the candles tell them.
  try {
    check_strategy_grid(*scratch_strategy(st), with_traded_pairs(section_grid(st), st));
  } catch (const SettingsError& e) {
    refuse_setting(st.cfg.place(st.cfg.strategy), e);
  }
}

}  // namespace qz::driver_internal
