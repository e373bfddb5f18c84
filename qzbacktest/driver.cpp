// Start-up of the qzbacktest program, the strategy set-up and the generation
// of the parameter sets.
#include "qzbacktest/driver.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include <sys/stat.h>

#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/config/run_outputs.h"
#include "qzbacktest/driver_state.h"
#include "qzbacktest/interrupt.h"
#include "qzbacktest/optimizer/run_pool.h"
#include "qzbacktest/optimizer/zip_archive.h"
#include "qzbacktest/run_lock.h"
#include "qzbacktest/system_reason.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/version.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_new/new_strategy.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_rebal/rebal_strategy.h"

namespace qz {

using driver_internal::DriverState;

std::unique_ptr<TradeAbstractStrategy> make_strategy(const std::string& strategy) {
  if (strategy == "quadreg") return std::make_unique<TradeQuadRegStrategy>();
  if (strategy == "ma3") return std::make_unique<TradeMA3Strategy>();
  if (strategy == "rebal") return std::make_unique<TradeRebalStrategy>();
  if (strategy == "new") return std::make_unique<TradeNewStrategy>();
  throw std::runtime_error("unknown strategy '" + strategy + "' in [test] strategy");
}

namespace {

const OrderedMap<std::string, std::string> kDebugKey = {{"quadreg", "debug_qzstrat_quadreg"},
                                                        {"ma3", "debug_qzstrat_ma3"},
                                                        {"rebal", "debug_qzstrat_rebal"},
                                                        {"new", "debug_qzstrat_new"}};

}  // namespace

KnownSettings backtest_known_settings(const std::string& strategy, const TradeAbstractStrategy& strat) {
  KnownSettings known;
  add_config_keys(known, strategy);
  known.add("test", driver_internal::kThreadsKeys);
  // Read here: the range coins and the strategy's debug level
  // (make_configured_strategy), the backtest list (setup_strategy).
  known.add("common", {{"rangelist"}, {"backtest_list"}});
  if (auto it = kDebugKey.find(strategy); it != kDebugKey.end()) known.add("debug", {{it->second}});
  known.add(strategy, strat.strat_settingkeys());
  known.add(strategy, backtest::kRunSettingKeys);
  // The parameter and result files' fixed columns: every set must hold them.
  for (const std::string& column : strategy_columns(strategy)) known.add(strategy, {{column}});
  known.set_grid(strategy);
  return known;
}

namespace driver_internal {

std::unique_ptr<TradeAbstractStrategy> make_configured_strategy(const DriverState& st) {
  const auto& cfg = st.cfg;
  auto strat =
      st.hooks.strategy_factory ? st.hooks.strategy_factory(cfg.strategy) : make_strategy(cfg.strategy);
  strat->setdebug(cfg.value("debug", kDebugKey.at(cfg.strategy)));
  strat->strat_setrangecoins(cfg.value("common", "rangelist"));
  return strat;
}

void setup_strategy(DriverState& st) {
  const auto& cfg = st.cfg;
  st.strat = make_configured_strategy(st);
  const IniSection& section = cfg.section(cfg.strategy);
  if (section.contains("cache_enable") && st.cl.write_cache == 1 && section.at("cache_enable") == "yes") {
    st.strat->strat_loadconfigdict(StratConfig{{"cache_enable", section.at("cache_enable")}});
    // The strategy takes over the map loaded at the candle preparation; the
    // driver saves what get_cache() returns.
    st.strat->set_cache(std::move(st.wholecache));
  }
  const IniSection& common = cfg.section("common");
  if (common.contains("backtest_list"))
    st.settings.backtest_list = to_upper(common.at("backtest_list"));
  else
    st.settings.backtest_list.reset();
  auto info = st.strat->strat_getinfo("names");
  auto text = [&](const char* key) {
    if (!info || !info->contains(key)) return std::string();
    const auto* s = std::get_if<std::string>(&info->at(key));
    return s ? *s : std::string();
  };
  print(pyfmt("\nAdded strategy '{}' - {}\n", text("name"), text("details")));
}

namespace {

namespace fs = std::filesystem;

// A dated name for an archive, from `file`'s modification time, that no file
// holds yet: an archive moved aside before is never overwritten.
std::string free_dated_name(const backtest::RunFiles& files, const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0)
    throw std::runtime_error("cannot read the modification time of '" + file + "': " + system_reason());
  const std::string stamp = format_localtime(static_cast<std::int64_t>(info.st_mtime), "%Y%m%d_%H%M%S");
  std::error_code ec;
  std::string dated = files.dated_archive(stamp, 0);
  for (int n = 1; fs::exists(dated, ec); ++n) dated = files.dated_archive(stamp, n);
  return dated;
}

// An older archive of this name goes to a dated name; returns that name, or
// "" when there was none.
std::string move_older_archive_aside(const backtest::RunFiles& files) {
  std::error_code ec;
  if (!fs::exists(files.archive(), ec)) return {};
  std::string dated = free_dated_name(files, files.archive());
  fs::rename(files.archive(), dated);
  return dated;
}

// The parameter and interval result files of an earlier run of this output
// name still on disk: a run that was stopped or failed leaves them (one that
// went through moved them into its archive), and this run would write them
// anew. `params` says whether this run writes a parameter file of that name
// (not with -r, whose file is the one it reads).
std::vector<std::string> earlier_run_files(const DriverState& st, const backtest::RunFiles& files,
                                           bool params) {
  std::vector<std::string> names;
  if (params) names.push_back(files.params());
  for (const auto& t : st.cfg.list_testintervals) names.push_back(files.results(t));
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& name : names)
    if (fs::is_regular_file(name, ec)) found.push_back(name);
  return found;
}

// The newest of `names` by modification time.
std::string newest_of(const std::vector<std::string>& names) {
  std::string newest = names.front();
  std::error_code ec;
  for (const auto& name : names)
    if (fs::last_write_time(name, ec) > fs::last_write_time(newest, ec)) newest = name;
  return newest;
}

// Whether `names` can be added to the archive `into` as they are: it is not
// there yet, or it can be read and holds no entry of one of them (a file
// added under that name would replace it).
bool can_take(const std::string& into, const std::vector<std::string>& names) {
  std::error_code ec;
  if (!fs::exists(into, ec)) return true;
  std::vector<std::string> entries;
  try {
    entries = zip_entry_names(into);
  } catch (const std::exception&) {
    return false;  // no archive that can be read: left as it is
  }
  for (const auto& name : names)
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) return false;
  return true;
}

// What an earlier run of this output name left in this folder (a stopped run
// leaves the protocols of its finished runs, its parameter file with every
// set it drew, and the result files of the intervals it ended): this run
// would write some of them anew and leave the others beside its own. With
// an archive they go into the earlier run's archive (`aside`, or a dated one
// of their own) and are named; without one, they are named.
void keep_earlier_files(const DriverState& st, const backtest::RunFiles& files, const std::string& aside,
                        bool params) {
  const std::vector<std::string> loose = backtest::earlier_protocols(st.cl.outfile);
  const std::vector<std::string> kept = earlier_run_files(st, files, params);
  if (loose.empty() && kept.empty()) return;
  if (st.cfg.zip_use != 1) {
    if (!loose.empty())
      print(
          pyfmt("\nWarning - {} protocol files of an earlier run named '{}' are in this folder ({}): this "
                "run writes those of its own sets anew\n",
                loose.size(), st.cl.outfile, backtest::some_names(loose)));
    if (!kept.empty())
      print(pyfmt("\nWarning - {} of an earlier run named '{}' {} in this folder: this run writes {} anew\n",
                  join(kept, ", "), st.cl.outfile, kept.size() == 1 ? "is" : "are",
                  kept.size() == 1 ? "it" : "them"));
    return;
  }
  std::string into = aside;
  if (into.empty()) {
    std::vector<std::string> all = loose;
    all.insert(all.end(), kept.begin(), kept.end());
    into = free_dated_name(files, newest_of(all));
  }
  if (!loose.empty()) {
    print(pyfmt("\n{} protocol files of an earlier run named '{}' are in this folder: they go into '{}'",
                loose.size(), st.cl.outfile, into));
    move_files_to_zip(into, loose, 1);
  }
  if (kept.empty()) return;
  // An archive of a run that went through holds its own parameter file (a
  // file drawn since with -g, or left by a run without an archive, is not
  // its), and one that cannot be read is left as it is: they go into an
  // archive of their own.
  if (!can_take(into, kept)) into = free_dated_name(files, newest_of(kept));
  print(
      pyfmt("\n{} of an earlier run named '{}' {} in this folder: {} into '{}' (-r runs its sets "
            "again; see docs/backtester.md)",
            join(kept, ", "), st.cl.outfile, kept.size() == 1 ? "is" : "are",
            kept.size() == 1 ? "it goes" : "they go", into));
  move_files_to_zip(into, kept, 1);
}

// An older archive of this output name goes to its dated name, and what an
// earlier run left beside it with it, before this run writes a file.
void set_aside_earlier_run(DriverState& st, bool params) {
  st.archivefile = st.files.archive();
  const std::string aside = move_older_archive_aside(st.files);
  keep_earlier_files(st, st.files, aside, params);
}

}  // namespace

void add_grid_columns(Optimizer& opt, const DriverState& st) {
  const auto& cfg = st.cfg;
  opt.list_testintervals = cfg.list_testintervals;
  for (const auto& [key, text] : cfg.section(cfg.strategy)) opt.addparam(key, split(text, " "));
  for (const auto& t : cfg.list_testintervals)
    for (const char* m : {"_equity", "_ath", "_maxdd", "_proffact", "_ulcer", "_kelly"})
      opt.addparam(t + m, {"0.0"});
  for (const auto& t : cfg.list_testintervals) opt.addparam("rank_" + t, {"0"});
  for (const char* k : {"rank_all", "rank_bal", "idx", "skip_candles4buy", "skip_candles4sell"})
    opt.addparam(k, {"0"});
  for (const LeftOutBounds& bounds : st.left_out_bounds) opt.leave_out(bounds);
}

void generate_paramsets(DriverState& st) {
  auto& cfg = st.cfg;
  st.myopt = std::make_unique<Optimizer>(cfg.strategy, st.random);
  Optimizer& opt = *st.myopt;
  opt.test_abort_at_maxdd = cfg.test_abort_at_maxdd;
  add_grid_columns(opt, st);

  const std::string& prgmode = st.cl.prgmode;
  std::int64_t max_combinations = cfg.max_combinations;
  if (st.cl.no_gen > 0) max_combinations = st.cl.no_gen;
  const std::int64_t no_split = st.cl.no_split;
  std::int64_t cnt_split = 0;
  // The sets drawn, when the grid ran out before max_combinations.
  std::optional<std::int64_t> grid_size;
  if (prgmode == "backtestall" || prgmode == "generateonly") {
    // Each set goes to its file as it is drawn: the draws keep a number per
    // set, never the sets (optimizer.h). A file appears under its name once
    // it is complete; a stop signal leaves none cut short.
    std::optional<ParamFileWriter> out;
    auto file_now = [&] {
      return no_split == 0 ? backtest::RunFiles{st.cl.outfile}.params()
                           : backtest::piece_file(st.cl.outfile, cnt_split);
    };
    auto save = [&] {
      if (!out) out.emplace(opt, file_now());
      st.paramsfile_out = file_now();
      out->finish();
      st.outputs.push_back(st.paramsfile_out);
      print(pyfmt("- saving '{}' with {} parameter sets...", st.paramsfile_out, out->count()));
      out.reset();
    };
    // The sets an earlier run drew and the files of its runs are set aside
    // before this run's parameter file takes their name.
    if (prgmode == "backtestall") {
      st.files = backtest::RunFiles::of(backtest::RunFiles{st.cl.outfile}.params());
      set_aside_earlier_run(st, true);
    }
    for (std::int64_t i = 0; i < max_combinations; ++i) {
      backtest::throw_if_interrupted();
      auto set = opt.createparamset();
      if (no_split > 0 && i > 0 && i % no_split == 0) {
        save();
        ++cnt_split;
      }
      if (!set) {
        // Fewer sets than asked: the grid is exhausted, and the user should
        // know why the files hold fewer.
        print(pyfmt("\nWarning - the grid of [{}] holds only {} parameter sets: {} asked, all {} drawn\n",
                    cfg.strategy, i, max_combinations, i));
        grid_size = i;
        break;
      }
      (*set)["idx"] = std::to_string(i);
      if (!out) out.emplace(opt, file_now());
      out->write(*set);
    }
    // A grid used up where a piece would start leaves that piece without a
    // set: no file is written for it.
    if (cnt_split == 0 || (out && out->count() > 0)) {
      save();
      ++cnt_split;
    }
  }
  if (prgmode == "generateonly") {
    print(grid_size ? pyfmt("\n{} parameter files saved (the grid of [{}] holds only {} parameter sets).",
                            cnt_split, cfg.strategy, *grid_size)
                    : pyfmt("\n{} parameter files saved.", cnt_split));
    throw ExitRequest{0};
  }
  std::int64_t loaded = 0;
  if (prgmode == "runinput") {
    st.paramsfile_out = st.cl.paramsfile_out;
    loaded = opt.loadparamsets(st.paramsfile_out);
  }

  if (prgmode == "runinput") {
    st.files = backtest::RunFiles::of(st.paramsfile_out);
    set_aside_earlier_run(st, false);
  }
  st.no_combinations = static_cast<double>(cfg.no_combinations);
  if (prgmode == "runinput") st.no_combinations = static_cast<double>(loaded);
  st.results_to_zip = {st.paramsfile_out};
}

}  // namespace driver_internal

namespace {

// Two runs with one output name in one folder would write, archive and
// delete each other's files: the second one is refused before it writes.
bool take_run_lock(DriverState& st) {
  const std::string name = backtest::lock_file(st.cl.outfile);
  long holder = 0;
  st.lock = backtest::RunLock::take(name, &holder);
  if (st.lock) return true;
  print(pyfmt(
      "\nError - another qzbacktest run{} is using this folder with the output name '{}' (it holds '{}').",
      holder > 0 ? pyfmt(" (pid {})", holder) : std::string(), st.cl.outfile, name));
  print("Wait for it to end, or start this run with another output name (-o) or in another folder.\n");
  return false;
}

// What a run that was stopped or failed leaves: its finished files, named.
// The unfinished ones are gone by now (protocols of the runs in progress,
// result files being written).
void report_kept(const DriverState& st) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> kept;
  for (const auto& name : st.outputs)
    if (fs::is_regular_file(name, ec) && std::find(kept.begin(), kept.end(), name) == kept.end())
      kept.push_back(name);
  std::int64_t protocols = 0;
  for (const auto& name : st.protocols) protocols += fs::is_regular_file(name, ec) ? 1 : 0;
  if (protocols > 0) kept.push_back(pyfmt("{} protocol files of finished runs", protocols));
  print(kept.empty() ? std::string("Kept on disk: no file of this run.")
                     : "Kept on disk: " + join(kept, ", "));
  // Result files of this run's names that it did not get to write are an
  // earlier run's: a ranking there is not this run's.
  if (!st.files.stem.empty()) {
    std::vector<std::string> earlier;
    std::vector<std::string> names;
    for (const auto& t : st.cfg.list_testintervals) names.push_back(st.files.results(t));
    names.push_back(st.files.final_results());
    for (const auto& name : names)
      if (fs::is_regular_file(name, ec) && std::find(kept.begin(), kept.end(), name) == kept.end())
        earlier.push_back(name);
    if (!earlier.empty()) print(pyfmt("Left by an earlier run, not by this one: {}", join(earlier, ", ")));
  }
  if (!st.archivefile.empty() && fs::is_regular_file(st.archivefile, ec)) {
    try {
      print(pyfmt("Kept in '{}': {} files.", st.archivefile, zip_entry_names(st.archivefile).size()));
    } catch (const std::exception& e) {
      print(pyfmt("Kept: '{}' ({})", st.archivefile, e.what()));
    }
  }
}

void report_interrupted(const DriverState& st, int signum) {
  print(pyfmt(
      "\nInterrupted by {}: no further run was started, and the runs in progress were stopped and their "
      "protocols removed.",
      backtest::signal_name(signum)));
  report_kept(st);
}

// After a failure once files were written (a full disk, a folder in a
// result file's place): the error is on standard error, what stays here.
void report_failed(const DriverState& st) {
  if (!st.myopt) return;
  print("\nThe run failed: its unfinished files were removed.");
  report_kept(st);
}

int run_program(DriverState& st, const std::vector<std::string>& args) {
  st.starttime_all = default_clock().now();
  st.cl = parse_command_line(args);
  if (st.cl.exit_code) return *st.cl.exit_code;
  backtest::refuse_inputs_named_like_outputs(st.cl, nullptr);
  backtest::refuse_missing_output_folder(st.cl);
  if (!take_run_lock(st)) return 1;
  setup_file_logging("qzbacktest.log", LogLevel::warning);
  print(pyfmt("\nBacktest for Corvane {} (build {})\n\n", QZBotVersion, build_version()));
  // The same configuration ranks other sets in another zone: the dates are
  // local midnights, which pick the candles of each interval.
  print(pyfmt("Dates are local time of the zone {}: a test date starts at its midnight.\n",
              describe_local_zone()));

  // Every refusal that input can cause comes before the first file is written
  // or moved: the configuration's as it is read, the grid's here, and those
  // that need the candles once they are prepared (which writes only
  // downloaded candle files). Settings nothing reads are only warned about.
  read_backtest_config(st.cl, st.cfg, [&st](const BacktestConfigValues& cfg) {
    auto strat =
        st.hooks.strategy_factory ? st.hooks.strategy_factory(cfg.strategy) : make_strategy(cfg.strategy);
    const KnownSettings known = backtest_known_settings(cfg.strategy, *strat);
    report_settings_warnings(settings_warnings(cfg.config, cfg.default_keys, known), "qzbacktest");
  });
  backtest::refuse_inputs_named_like_outputs(st.cl, &st.cfg);
  driver_internal::check_configuration(st);
  if (st.cl.prgmode != "generateonly") {
    auto& s = st.settings;
    s.cc_key = st.cfg.cc_key;
    s.fees = st.cfg.fees;
    s.spread = st.cfg.spread;
    s.startbalance_usdt = st.cfg.startbalance_usdt;
    s.dustlimit_usdt = st.cfg.dustlimit_usdt;
    s.medianvolume = st.cfg.medianvolume;
    s.medianprice = st.cfg.medianprice;
    s.testtime_offset = st.cfg.testtime_offset;
    driver_internal::prepare_candles(st);
    driver_internal::setup_strategy(st);
  }
  print("\nStartup finished\n");
  std::fflush(stdout);
  read_filter_settings(st.cfg);
  if (st.cl.prgmode != "generateonly") {
    st.threads = driver_internal::configured_threads(st.cfg);
    driver_internal::fit_threads_to_memory(st);
  }
  st.settings.test_abort_at_maxdd = st.cfg.test_abort_at_maxdd;
  if (st.cl.prgmode != "generateonly") driver_internal::check_with_candles(st);

  driver_internal::generate_paramsets(st);
  driver_internal::run_intervals(st);
  driver_internal::finish_run(st);
  driver_internal::release_run_objects(st);
  return 0;
}

}  // namespace

int qzbacktest_main(const std::vector<std::string>& args, const DriverHooks& hooks) {
  // The stop signals are taken from before the run's state is made to after
  // it is gone: the lock goes with the state, and a signal that came after
  // the handlers were put back would end the process with the lock left.
  const backtest::InterruptHandlers stop_signals;
  DriverState st(hooks);
  int status = 1;
  try {
    status = run_program(st, args);
  } catch (const backtest::Interrupted& e) {
    report_interrupted(st, e.signum);
    status = 128 + e.signum;
  } catch (const ExitRequest& e) {
    status = e.code;
  } catch (const QZException& e) {
    std::cout.flush();
    std::cerr << "qzbacktest: " << e.name() << ": " << e.message() << std::endl;
    report_failed(st);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "qzbacktest: error: " << e.what() << std::endl;
    report_failed(st);
  }
  shutdown_logging();
  return status;
}

}  // namespace qz
