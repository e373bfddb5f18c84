// The test-interval loop (every set of an interval through the engine, the
// knock-out after it, the chain of result files and archives) and the final
// ranking at the end of the run.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/data/cache_files.h"
#include "qzbacktest/driver_state.h"
#include "qzbacktest/interrupt.h"
#include "qzbacktest/optimizer/run_pool.h"
#include "qzbacktest/optimizer/zip_archive.h"
#include "qzbacktest/run/engine.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::driver_internal {

namespace {

namespace fs = std::filesystem;

// Writes the sets under "<name>.tmp" and renames it, so a result file exists
// under its name only when complete.
void save_results(Optimizer& opt, const std::string& name) {
  try {
    opt.saveresultsets(name + ".tmp");
    fs::rename(name + ".tmp", name);
  } catch (...) {
    // A failed write or rename (a folder in the file's place) leaves no ".tmp".
    std::error_code ec;
    fs::remove(name + ".tmp", ec);
    throw;
  }
}

backtest::ResultRecord run_engine(const DriverState& st, TradeAbstractStrategy& strat, PairDict& pairs,
                                  ParamSet& paramset, const backtest::RunArgs& args) {
  if (st.hooks.engine) return st.hooks.engine(strat, paramset, pairs, args);
  return backtest::dobacktest(st.settings, st.data, strat, paramset, pairs, args);
}

// The protocol files the runs of an interval write. A set whose idx does not
// read has none: the engine refuses it before it writes.
std::vector<std::string> protocol_names(const Optimizer& opt, std::int64_t count, const std::string& pattern,
                                        const std::string& t) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::optional<Value> idx = opt.results.cell(static_cast<std::size_t>(i), "idx");
    if (!idx) continue;
    try {
      const std::string base = backtest::create_outfile_name(pattern, idx->to_int("idx"), t);
      names.push_back(base + ".csv");
      names.push_back(base + ".log");
    } catch (const ConversionError&) {
    }
  }
  return names;
}

// The protocols' name, without ".csv" or ".log", of the run of `set`.
std::string protocol_base(const std::string& pattern, const ParamSet& set, const std::string& t) {
  return backtest::create_outfile_name(pattern, set.at("idx").to_int("idx"), t);
}

// A run's protocols compressed on the run's own thread as soon as it is done,
// into "<archive>.part<i>.tmp" beside the archive, so that the archive later
// only copies them. A set whose idx does not read is left to the archiving,
// which reports it as before.
PrecompressedFiles compress_protocols(const std::string& archivefile, const std::string& pattern,
                                      const ParamSet& set, const std::string& t, std::int64_t i) {
  std::string base;
  try {
    base = protocol_base(pattern, set, t);
  } catch (...) {
    return {};
  }
  return PrecompressedFiles(pyfmt("{}.part{}.tmp", archivefile, i), {base + ".csv", base + ".log"});
}

// Archives the protocols of an interval's runs that exist when it is left by
// a failure; release() once the interval went through. A failure of the
// archive itself is printed: the run's own failure is what ends the program.
class ProtocolsOnFailure {
 public:
  ProtocolsOnFailure(const DriverState& st, const std::string& t, const std::vector<std::string>& protocols,
                     bool armed)
      : st_(st), t_(t), protocols_(protocols), armed_(armed) {}
  ProtocolsOnFailure(const ProtocolsOnFailure&) = delete;
  ProtocolsOnFailure& operator=(const ProtocolsOnFailure&) = delete;
  ~ProtocolsOnFailure() {
    // A stop signal is no failure: the finished protocols stay on disk, and
    // the program ends without writing the archive.
    if (!armed_ || backtest::interrupt_signal() != 0) return;
    try {
      std::vector<std::string> files;
      std::error_code ec;
      for (const auto& name : protocols_)
        if (fs::is_regular_file(name, ec)) files.push_back(name);
      if (!files.empty()) move_files_to_zip(st_.archivefile, files, 1);
    } catch (const std::exception& e) {
      print(pyfmt("\nError - the protocols of the failed interval '{}' could not go into '{}': {}", t_,
                  st_.archivefile, e.what()));
    } catch (...) {
      print(pyfmt("\nError - the protocols of the failed interval '{}' could not go into '{}'", t_,
                  st_.archivefile));
    }
  }
  void release() { armed_ = false; }

 private:
  const DriverState& st_;
  const std::string& t_;
  const std::vector<std::string>& protocols_;
  bool armed_;
};

// The console's account of a knock-out, for example
// "kept 9 of 12 sets: filter_keep_best 75 %, 0 reached the drawdown limit".
std::string knockout_line(std::size_t before, std::size_t kept, double keep_share, std::int64_t at_limit) {
  return pyfmt("kept {} of {} sets: filter_keep_best {} %, {} reached the drawdown limit", kept, before,
               percent_text(keep_share), at_limit);
}

// "best: idx 7, rank_all 0.622 → qzbacktest_end_out.csv", the first row of
// the final ranking.
std::string best_line(const Optimizer& opt, const std::string& final_file) {
  if (opt.results.empty()) return "best: none, no set is left → " + final_file;
  const ParamSet best = opt.results.front();
  auto text = [&](const char* key) {
    auto it = best.find(key);
    return it == best.end() ? std::string("?") : it->second.to_text();
  };
  return "best: idx " + text("idx") + ", rank_all " + text("rank_all") + " → " + final_file;
}

// An interval of this many sets or more says where its protocols go and,
// as it runs, its rate and the time left: its "Run A-1213 of 20000" lines
// alone do not say when it ends.
constexpr std::int64_t kLargeInterval = 1000;
// Seconds between two progress lines.
constexpr double kProgressEvery = 10.0;

// "25 s", "6 min 27 s", "2 h 05 min".
std::string duration_text(double seconds) {
  const auto s = static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0)));
  if (s < 60) return pyfmt("{} s", s);
  if (s < 3600) return pyfmt("{} min {:02d} s", s / 60, s % 60);
  return pyfmt("{} h {:02d} min", s / 3600, s % 3600 / 60);
}

// The progress of a large interval's runs, said on the monotonic clock
// every kProgressEvery seconds after a run is handed on.
class RunProgress {
 public:
  RunProgress(std::string interval, std::int64_t count)
      : interval_(std::move(interval)), count_(count), start_(default_clock().monotonic()), last_(start_) {}

  void run_done(std::int64_t done) {
    if (count_ < kLargeInterval || done >= count_) return;
    const double now = default_clock().monotonic();
    if (now - last_ < kProgressEvery) return;
    last_ = now;
    const double elapsed = now - start_;
    const double rate = static_cast<double>(done) / elapsed;
    print(pyfmt("Progress of interval '{}': {} of {} runs in {}, {:.1f} runs a second, about {} left",
                interval_, done, count_, duration_text(elapsed), rate,
                duration_text(static_cast<double>(count_ - done) / rate)));
  }

 private:
  std::string interval_;
  std::int64_t count_;
  double start_;
  double last_;
};

// Where a large interval's protocols go: two files a run in the output's
// folder, gathered into the archive when the interval ends.
void say_where_protocols_go(const DriverState& st, const std::string& t, std::int64_t count,
                            const std::string& pattern) {
  if (count < kLargeInterval || st.cl.use_csvlogfiles != 1) return;
  const std::string names = replace_all(replace_all(pattern, "[t]", t), "[i]", "<idx>");
  print(pyfmt(
      "Each of the {} runs writes two protocol files beside the output ('{}.csv' and '.log'), {} "
      "(-nof writes none)",
      count, names,
      st.cfg.zip_use == 1 ? pyfmt("which go into '{}' when the interval ends", st.archivefile)
                          : std::string("where they stay: zip_logcsv = yes gathers them into the archive")));
}

}  // namespace

void run_intervals(DriverState& st) {
  auto& cfg = st.cfg;
  Optimizer& opt = *st.myopt;
  const bool caching = cfg.cache_enable == 1;
  const bool write_cache = st.cl.write_cache == 1;
  const std::string pattern = backtest::protocol_pattern(st.cl.outfile);
  // Every interval was checked before the first file was written (st.rows).
  const std::vector<IntervalRows>& rows = st.rows;

  for (std::size_t n = 0; n < cfg.intervals.size(); ++n) {
    const TestInterval& iv = cfg.intervals[n];
    const std::string& t = iv.letter;
    st.testinterval_max = t;
    if (caching && !write_cache) {
      TrendCache wholecache;
      for (const auto& name : st.data.list_coinnames) wholecache[name];
      st.cachefilename = "cache_" + cfg.period + ".txt";
      const double sw_time_start = default_clock().now();
      backtest::qz_loadallcaches(st.cachefilename, wholecache, cfg.strategy,
                                 {iv.teststartdate, iv.testenddate}, st.stale_caches);
      print(pyfmt("Loaded {} coin caches in {} seconds", wholecache.size(),
                  static_cast<std::int64_t>(default_clock().now() - sw_time_start)));
      const IniSection& section = cfg.section(cfg.strategy);
      if (section.contains("cache_enable") && section.at("cache_enable") == "yes") {
        st.strat->strat_loadconfigdict(StratConfig{{"cache_enable", section.at("cache_enable")}});
        st.strat->set_cache(std::move(wholecache));
      }
    }
    print(pyfmt("\nTest '{}'  -  from {} to {}\n", t, iv.startdate, iv.enddate));

    const std::string paramsfile_in = st.paramsfile_out;
    st.paramsfile_out = st.files.results(t);

    // The console's "Run A-0003 of 0064" counts the sets the interval runs: a
    // -r file may hold more sets than the configuration's grid. The sets of
    // the interval before are in its result file: they make room first.
    opt.results.clear();
    const std::int64_t count = opt.loadparamsets(paramsfile_in);
    std::vector<std::string> files_to_zip;
    const std::vector<std::string> protocols =
        st.cl.use_csvlogfiles == 1 ? protocol_names(opt, count, pattern, t) : std::vector<std::string>{};
    st.protocols.insert(st.protocols.end(), protocols.begin(), protocols.end());
    // With trend caches the runs share one growing map, whose order on disk
    // follows the runs: those intervals run on one thread.
    const int threads = caching ? 1 : st.threads;
    // A run that fails, or the interval's results that cannot be saved, end
    // the program: the interval's protocols written so far go into the
    // archive, none is left beside it.
    const bool zipping = cfg.zip_use == 1 && st.cl.use_csvlogfiles == 1;
    ProtocolsOnFailure on_failure(st, t, protocols, zipping);
    // Slot i is written by the thread of run i only. The temporary zips go
    // with the vector, also when a failure or a stop ends the interval.
    std::vector<PrecompressedFiles> compressed(zipping ? static_cast<std::size_t>(count) : 0);
    say_where_protocols_go(st, t, count, pattern);
    RunProgress progress(t, count);
    run_sets(
        st, count, threads,
        [&](std::int64_t i, TradeAbstractStrategy& strat, PairDict& pairs) {
          backtest::RunArgs args{t,
                                 i,
                                 cfg.startbalance_usdt,
                                 rows[n].idx_start,
                                 rows[n].idx_end,
                                 pattern,
                                 st.cl.use_csvlogfiles,
                                 count};
          // The run's copy of its set, stored back with what the engine
          // wrote into it (its check schedule); only this thread touches set i.
          ParamSet set = opt.getparamset(i);
          backtest::ResultRecord result = run_engine(st, strat, pairs, set, args);
          opt.setparamset(i, set);
          if (zipping)
            compressed[static_cast<std::size_t>(i)] = compress_protocols(st.archivefile, pattern, set, t, i);
          return result;
        },
        [&](std::int64_t i, const backtest::ResultRecord& results) {
          ResultSet metrics;
          for (const auto& [k, v] : results) metrics[k] = v;
          opt.fillresult(i, metrics, t);
          if (zipping) {
            const std::string outfile2 = protocol_base(pattern, opt.getparamset(i), t);
            files_to_zip.push_back(outfile2 + ".csv");
            files_to_zip.push_back(outfile2 + ".log");
          }
          if (caching && write_cache && count > 4 &&
              i % static_cast<std::int64_t>(0.75 * static_cast<double>(count)) == 0)
            backtest::qz_saveallcaches(st.cachefilename, st.strat->get_cache(), cfg.strategy);
          progress.run_done(i + 1);
        });
    st.no_combinations = st.no_combinations * cfg.filter_keep_best;
    const std::size_t before_knockout = opt.results.size();
    const std::int64_t at_limit = opt.filterresults(t, st.no_combinations, cfg.startbalance_usdt);
    print(knockout_line(before_knockout, opt.results.size(), cfg.filter_keep_best, at_limit));
    print(pyfmt("\nSaving results of run '{}' in '{}'", t, st.paramsfile_out));
    save_results(opt, st.paramsfile_out);
    // From here on a failure is the archive's own: the protocols stay on disk.
    on_failure.release();
    st.outputs.push_back(st.paramsfile_out);
    st.results_to_zip.push_back(st.paramsfile_out);
    if (cfg.zip_use == 1 && !files_to_zip.empty()) {
      std::vector<const PrecompressedFiles*> ready;
      ready.reserve(compressed.size());
      for (const auto& files : compressed) ready.push_back(&files);
      move_files_to_zip(st.archivefile, files_to_zip, 1, ready);
      st.protocols.clear();
    }
  }
  if (cfg.zip_use == 1) {
    move_files_to_zip(st.archivefile, st.results_to_zip, 1);
    copy_config_to_zip(st.archivefile, st.cl.configfile, cfg.config_text);
  }
}

void finish_run(DriverState& st) {
  Optimizer& opt = *st.myopt;
  opt.endsort(st.testinterval_max);
  const std::string final_file = st.files.final_results();
  print(pyfmt("\nSaving final results in '{}'", final_file));
  save_results(opt, final_file);
  st.outputs.push_back(final_file);
  print(best_line(opt, final_file));
  if (st.cfg.zip_use == 1) move_files_to_zip(st.archivefile, {final_file}, 0);
  const std::string left_out = pairs_left_out_line(st);
  // The archive keeps the line where the console's lines are gone.
  if (!left_out.empty() && st.cfg.zip_use == 1)
    add_text_to_zip(st.archivefile, st.files.summary(), left_out.substr(1) + "\n");
  if (st.cfg.cache_enable == 1 && st.cl.write_cache == 1)
    backtest::qz_saveallcaches(st.cachefilename, st.strat->get_cache(), st.cfg.strategy);
  if (!left_out.empty()) print(left_out);
  const auto duration = static_cast<std::int64_t>(default_clock().now() - st.starttime_all);
  print(pyfmt("\nWhole test duration was {0:d}:{1:02d} min\n", duration / 60, duration % 60));
}

}  // namespace qz::driver_internal
