// The whole optimizer: 30 QuadReg parameter sets over two test intervals of
// three months each, on the real hourly candles of ../shared/data/real when
// they are there (or of the folder QZ_BENCH_CANDLES names), otherwise over
// two intervals of the test folder's ten days of generated candles (as on a
// fresh clone), at one thread and at all cores. Reports parameter sets per
// second (a set counts once for both intervals) and runs per second. A run
// that fails names the program's last lines. Dates are read in UTC, as the
// tests read them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "qzbacktest/driver.h"
#include "testsupport/driver_folder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// QZ_BENCH_CANDLES names another folder of real candles ("" for none: the
// generated candles, as on a fresh clone).
fs::path real_data() {
  if (const char* folder = std::getenv("QZ_BENCH_CANDLES")) return folder;
  return fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "data" / "real";
}

// The last non-empty lines of a program's output: what it said before it failed.
std::string last_lines(const std::string& out, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  if (lines.empty()) return "(no output)";
  std::string text;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    text += lines[i] + "\n";
  return text;
}

void run_optimizer(benchmark::State& bm, int threads) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  testing::DriverFolder f;
  const fs::path kRealData = real_data();
  const bool real = !kRealData.empty() && fs::exists(kRealData / "usdt_btc_1h.csv");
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
           // The generated candles run from 01-01-2020 for ten days: the
           // longest window (96 candles) reaches back four days.
           : std::vector<testing::IniOverride>{{"test", "a_startdate", "05-01-2020"},
                                               {"test", "a_enddate", "07-01-2020"},
                                               {"test", "b_startdate", "07-01-2020"},
                                               {"test", "b_enddate", "10-01-2020"}};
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
    sink.str("");
    status = qzbacktest_main({"qzbacktest", "-nof"});
  }
  std::cout.rdbuf(old);
  if (status != 0) {
    const std::string why = "qzbacktest ended with status " + std::to_string(status) + "; its last lines:\n" +
                            last_lines(sink.str(), 5);
    std::cerr << why << std::endl;
    bm.SkipWithError(why.c_str());
    return;
  }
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
