// The whole optimizer: 30 QuadReg parameter sets over two test intervals of
// three months each, on the real hourly candles of ../shared/data/real when
// they are there (generated candles otherwise), at one thread and at all
// cores. Reports parameter sets per second (a set counts once for both
// intervals) and runs per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "qzbacktest/driver.h"
#include "testsupport/driver_folder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

const fs::path kRealData = fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "data" / "real";

void run_optimizer(benchmark::State& bm, int threads) {
  testing::DriverFolder f;
  const bool real = fs::exists(kRealData / "usdt_btc_1h.csv");
  std::string pairs = "eth/btc xrp/btc";
  if (real) {
    pairs = "eth/btc ltc/btc xrp/btc ada/btc xlm/btc bnb/btc dash/btc zec/btc";
    for (const auto& e : fs::directory_iterator(kRealData))
      if (e.path().extension() == ".csv")
        fs::copy_file(e.path(), f.dir.path() / "data" / e.path().filename(),
                      fs::copy_options::overwrite_existing);
  }
  const std::vector<testing::IniOverride> dates =
      real ? std::vector<testing::IniOverride>{{"test", "a_startdate", "01-06-2020"},
                                               {"test", "a_enddate", "31-08-2020"},
                                               {"test", "b_startdate", "01-09-2020"},
                                               {"test", "b_enddate", "30-11-2020"}}
           : std::vector<testing::IniOverride>{};
  std::vector<testing::IniOverride> ini = {
      {"test", "max_combinations", "30"},  {"test", "threads", std::to_string(threads)},
      {"test", "filter_keep_best", "100"}, {"test", "test_abort_at_maxdd", "1.0"},
      {"test", "zip_logcsv", "no"},        {"common", "pairslist", pairs},
      {"quadreg", "len_max", "48 72 96"}};
  ini.insert(ini.end(), dates.begin(), dates.end());
  f.write_ini(ini);
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  int status = 0;
  for (auto _ : bm) {
    status = qzbacktest_main({"qzbacktest", "-nof"});
    sink.str("");
  }
  std::cout.rdbuf(old);
  if (status != 0) bm.SkipWithError("qzbacktest failed");
  bm.counters["threads"] = threads;
  bm.counters["real_candles"] = real ? 1 : 0;
  bm.counters["sets_per_s"] =
      benchmark::Counter(30.0 * static_cast<double>(bm.iterations()), benchmark::Counter::kIsRate);
  bm.counters["runs_per_s"] =
      benchmark::Counter(60.0 * static_cast<double>(bm.iterations()), benchmark::Counter::kIsRate);
}

void BM_Optimizer30SetsOneThread(benchmark::State& bm) { run_optimizer(bm, 1); }
void BM_Optimizer30SetsAllCores(benchmark::State& bm) {
  run_optimizer(bm, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}
BENCHMARK(BM_Optimizer30SetsOneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Optimizer30SetsAllCores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qz
