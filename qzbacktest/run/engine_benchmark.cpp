// Cost of one backtest run: a year of hourly candles (8,760) over ten pairs
// (BTC/USDT and nine coins),
// with the QuadReg strategy, with the MA3 strategy and with a strategy that answers nothing (the
// engine's own share), protocols off. Reports pair-candles per second.
//
// BM_LoadRealCandles, BM_QuadRegRealCandles and BM_MA3RealCandles run over the
// real hourly candles (BTC/USDT and eight coins) in the folder QZ_REAL_CANDLES
// names, else ../shared/data/real beside the source tree, when they are there,
// and are skipped otherwise; BM_LoadGeneratedCandles reads generated files of
// the same size. The MA3 and QuadReg searches are measured in
// qzstrat_ma3_benchmark and qzstrat_quadreg_benchmark, the rebalancing checks
// in qzstrat_rebal_benchmark, whole runs with and without protocols in
// scripts/bench-backtest.sh.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qzbacktest/bench/generated_candles.h"
#include "qzbacktest/config/file_names.h"
#include "qzbacktest/data/price_matrix.h"
#include "qzbacktest/run/engine.h"
#include "qzcandlefile/candle_file.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/backtest_market.h"
#include "testsupport/ma3_check_fixture.h"
#include "testsupport/quadreg_config.h"
#include "testsupport/scripted_strategy.h"

namespace qz::backtest {
namespace {

constexpr std::int64_t kCandles = 8760;
constexpr std::int64_t kLookback = 40;

// Waves with noise: every pair rises and falls by up to 65 % over a few
// hundred candles, each at its own pace, so that the strategy trades.
testing::BacktestMarket generated_market() {
  std::mt19937_64 gen(42);
  std::normal_distribution<double> noise(0.0, 0.003);
  const std::size_t rows = kLookback + kCandles + 1;
  std::vector<std::string> names{"BTC/USDT"};
  std::vector<std::vector<double>> closes;
  for (int k = 0; k < 10; ++k) {
    if (k > 0) names.push_back("C" + std::to_string(k) + "/BTC");
    const double base = k == 0 ? 10000.0 : 0.001 * k;
    const double period = 250.0 + 37.0 * k;
    std::vector<double> c(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      c[r] = base *
             std::exp(0.5 * std::sin(2 * M_PI * (static_cast<double>(r) + 11.0 * k) / period) + noise(gen));
    }
    closes.push_back(std::move(c));
  }
  testing::BacktestMarket m = testing::make_backtest_market(names, closes);
  m.settings.fees = 0.001;
  m.settings.spread = 0.001;
  m.settings.dustlimit_usdt = 10.0;
  return m;
}

StratConfig quadreg_params() {
  StratConfig p = testing::quadreg_config();
  p.insert_or_assign("idx", 0);
  p.insert_or_assign("len_max", std::to_string(kLookback));
  p.insert_or_assign("cache_enable", "no");
  p.erase("reinvest");  // a share when given; without it the strategy keeps its default
  // Stop-loss in percent mode: 5 % below the high, side stop 10 %, take-profit 3 %.
  p.insert_or_assign("sl_loss", "-5");
  p.insert_or_assign("sl_side_sl", "-10");
  p.insert_or_assign("sl_side_tp", "3");
  p.insert_or_assign("sl_useatr", "no");
  return p;
}

StratConfig ma3_params() {
  StratConfig p = testing::ma3_check_config();
  p.insert_or_assign("idx", 0);
  p.insert_or_assign("len_max", std::to_string(kLookback));
  p.insert_or_assign("cache_enable", "no");
  p.insert_or_assign("sl_loss", "-5");
  p.insert_or_assign("sl_side_sl", "-10");
  p.insert_or_assign("sl_side_tp", "3");
  p.insert_or_assign("sl_useatr", "no");
  return p;
}

void run_benchmark(benchmark::State& bm, testing::BacktestMarket& m, TradeAbstractStrategy& strat,
                   StratConfig params, std::int64_t idx_start, std::int64_t idx_end) {
  const RunArgs args{.testinterval = "a",
                     .i_run = 0,
                     .startbalance_usdt = 1000.0,
                     .idx_start = idx_start,
                     .idx_end = idx_end,
                     .outfile = "unused__[t]_[i]",
                     .use_csvlogfiles = 0,
                     .count_max = 1};
  double equity = 0.0;
  for (auto _ : bm) {
    equity = dobacktest(m.settings, m.data, strat, params, m.pairs, args).at("equity");
    benchmark::DoNotOptimize(equity);
  }
  const double pair_candles =
      static_cast<double>((idx_end - idx_start) * static_cast<std::int64_t>(m.pairs.size()));
  bm.counters["pair_candles"] = pair_candles;
  bm.counters["pair_candles_per_s"] =
      benchmark::Counter(pair_candles * static_cast<double>(bm.iterations()), benchmark::Counter::kIsRate);
  bm.counters["final_equity"] = equity;
}

void BM_QuadRegGeneratedCandles(benchmark::State& bm) {
  testing::BacktestMarket m = generated_market();
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(quadreg_params());
  strat.strat_setrangecoins("BTC/USDT C1/BTC C2/BTC C3/BTC");
  run_benchmark(bm, m, strat, quadreg_params(), kLookback, kLookback + kCandles);
}
BENCHMARK(BM_QuadRegGeneratedCandles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MA3GeneratedCandles(benchmark::State& bm) {
  testing::BacktestMarket m = generated_market();
  TradeMA3Strategy strat;
  strat.strat_loadconfigdict(ma3_params());
  strat.strat_setrangecoins("BTC/USDT C1/BTC C2/BTC C3/BTC");
  run_benchmark(bm, m, strat, ma3_params(), kLookback, kLookback + kCandles);
}
BENCHMARK(BM_MA3GeneratedCandles)->Unit(benchmark::kMillisecond)->Iterations(3);

// The engine with a strategy that answers every check with an empty list;
// one candle shows the fixed cost of a run's set-up and settlement.
void BM_EngineOnlyGeneratedCandles(benchmark::State& bm) {
  testing::BacktestMarket m = generated_market();
  testing::ScriptedStrategy strat;
  strat.record = false;
  StratConfig params = quadreg_params();
  strat.strat_loadconfigdict(params);
  run_benchmark(bm, m, strat, params, kLookback, kLookback + bm.range(0));
}
BENCHMARK(BM_EngineOnlyGeneratedCandles)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(kCandles);

// The real candle files as the driver reads them: each file loaded and
// converted, the matrix spanning the BTC/USDT file's first to last candle.
testing::BacktestMarket real_market(const std::filesystem::path& dir) {
  const std::vector<std::string> names{"BTC/USDT", "ETH/BTC", "LTC/BTC",  "XRP/BTC", "ADA/BTC",
                                       "XLM/BTC",  "BNB/BTC", "DASH/BTC", "ZEC/BTC"};
  testing::BacktestMarket m;
  const auto file = [&](const std::string& pair) { return candle_filename(dir.string(), pair, "1h"); };
  const LoadedCandles btc = qz_loadcandledata(file("BTC/USDT"), 0, 0);
  const double first = static_cast<double>(candle_time(btc.data.front(), 0));
  const double last = static_cast<double>(candle_time(btc.data.back(), 0));
  const std::int64_t rows = static_cast<std::int64_t>((last - first) / 3600) + 1;
  m.data.list_coinnames = names;
  m.data.create_matrix(rows, 3600);
  qz_createtimestamps(m.data, first, rows, 3600);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ConvertedCandles c = qz_loadcandlenumbers(file(names[i]), first, last).converted;
    m.data.candledata.insert_or_assign(names[i], std::move(c.data_usdt));
    m.data.candledata_btc.insert_or_assign(names[i], std::move(c.data_btc));
    qz_addprices(m.data, names[i], i, m.data.candledata.at(names[i]));
    m.pairs.insert_or_assign(names[i], QZPair(names[i], 0));
  }
  m.settings.fees = 0.001;
  m.settings.spread = 0.001;
  m.settings.dustlimit_usdt = 10.0;
  // The whole year, however deep the drawdown.
  m.settings.test_abort_at_maxdd = 1.0;
  return m;
}

std::filesystem::path real_dir() {
  if (const char* env = std::getenv("QZ_REAL_CANDLES")) return env;
  return std::filesystem::path(QZ_SOURCE_DIR) / ".." / "shared" / "data" / "real";
}

// Reading, converting and placing the nine real candle files, as the driver
// does before a run (about 8,700 rows each).
void BM_LoadRealCandles(benchmark::State& bm) {
  const std::filesystem::path dir = real_dir();
  if (!std::filesystem::exists(dir / "usdt_btc_1h.csv")) {
    bm.SkipWithError("no real candles (QZ_REAL_CANDLES or ../shared/data/real)");
    return;
  }
  for (auto _ : bm) benchmark::DoNotOptimize(real_market(dir));
}
BENCHMARK(BM_LoadRealCandles)->Unit(benchmark::kMillisecond);

// The same reading over generated files of the real ones' size and form
// (nine pairs, 8,700 hourly candles each from 2020-02-26: generated_candles.h), in a folder
// with a lower-case name since the reader lower-cases the whole path. With
// QZ_GENERATED_CANDLES naming a folder the files are written there and kept
// (scripts/bench-backtest.sh runs the backtester over them).
void BM_LoadGeneratedCandles(benchmark::State& bm) {
  const char* keep = std::getenv("QZ_GENERATED_CANDLES");
  const std::filesystem::path dir = keep != nullptr ? std::filesystem::path(keep)
                                                    : std::filesystem::temp_directory_path() /
                                                          ("qzbench-candles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bench::write_generated_candles(dir.string(), 9, 8700);
  for (auto _ : bm) benchmark::DoNotOptimize(real_market(dir));
  if (keep == nullptr) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadGeneratedCandles)->Unit(benchmark::kMillisecond);

// A strategy's run over the real candles, skipped when they are not there.
void run_real_candles(benchmark::State& bm, TradeAbstractStrategy& strat, const StratConfig& params) {
  const std::filesystem::path dir = real_dir();
  if (!std::filesystem::exists(dir / "usdt_btc_1h.csv")) {
    bm.SkipWithError("no real candles (QZ_REAL_CANDLES or ../shared/data/real)");
    return;
  }
  testing::BacktestMarket m = real_market(dir);
  strat.strat_loadconfigdict(params);
  strat.strat_setrangecoins("BTC/USDT ETH/BTC LTC/BTC XRP/BTC");
  run_benchmark(bm, m, strat, params, kLookback, m.data.arraysize - 1);
}

void BM_QuadRegRealCandles(benchmark::State& bm) {
  TradeQuadRegStrategy strat;
  run_real_candles(bm, strat, quadreg_params());
}
BENCHMARK(BM_QuadRegRealCandles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MA3RealCandles(benchmark::State& bm) {
  TradeMA3Strategy strat;
  run_real_candles(bm, strat, ma3_params());
}
BENCHMARK(BM_MA3RealCandles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qz::backtest
