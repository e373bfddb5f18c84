// Cost of one backtest run: a year of hourly candles (8,760) over ten pairs,
// with the QuadReg strategy and with a strategy that answers nothing (the
// engine's own share), protocols off. Reports pair-candles per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qzbacktest/engine.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/backtest_market.h"
#include "testsupport/quadreg_config.h"
#include "testsupport/scripted_strategy.h"

namespace qz::backtest {
namespace {

// Both benchmarks build the same market and parameters and pass them to run_benchmark, differing
// only in the strategy and the iteration count, so the gap in time per iteration is what the
// strategy adds. Market generation and config loading come before the timed loop and are not
// measured. One market and one strategy object serve every iteration of a run, so any state left
// in them carries into the next.
constexpr std::int64_t kCandles = 8760;
constexpr std::int64_t kLookback = 40;

// Random walks: BTC from 10000 USDT, nine coins from 0.001 to 0.009 BTC.
testing::BacktestMarket generated_market() {
  // The fixed seed gives both benchmarks identical closes; another standard library may draw
  // different normals from it.
  std::mt19937_64 gen(42);
  std::normal_distribution<double> step(0.0, 0.01);
  // 40 + 8760 + 1 = 8801 rows, so idx_end, 8800, is still a valid row index.
  const std::size_t rows = kLookback + kCandles + 1;
  std::vector<std::string> names{"BTC/USDT"};
  std::vector<std::vector<double>> closes;
  for (int k = 0; k < 10; ++k) {
    if (k > 0) names.push_back("C" + std::to_string(k) + "/BTC");
    std::vector<double> c(rows);
    double p = k == 0 ? 10000.0 : 0.001 * k;
    for (double& v : c) {
      // The exponential keeps prices above zero; a step of 0.01 is a move of about 1%.
      p *= std::exp(step(gen));
      v = p;
    }
    closes.push_back(std::move(c));
  }
  return testing::make_backtest_market(names, closes);
}

StratConfig quadreg_params() {
  StratConfig p = testing::quadreg_config();
  p.insert_or_assign("idx", 0);
  // Tied to kLookback, so that the first candle, row 40, has len_max rows before it.
  p.insert_or_assign("len_max", std::to_string(kLookback));
  p.insert_or_assign("cache_enable", "no");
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
  // (8800 - 40) * 10 pairs = 87,600 per iteration.
  const double pair_candles = static_cast<double>((idx_end - idx_start) * static_cast<std::int64_t>(m.pairs.size()));
  bm.counters["pair_candles"] = pair_candles;
  // kIsRate divides by the time of the whole loop, hence the factor of iterations.
  bm.counters["pair_candles_per_s"] =
      benchmark::Counter(pair_candles * static_cast<double>(bm.iterations()), benchmark::Counter::kIsRate);
  bm.counters["final_equity"] = equity;
}

void BM_QuadRegGeneratedCandles(benchmark::State& bm) {
  testing::BacktestMarket m = generated_market();
  TradeQuadRegStrategy strat;
  strat.strat_loadconfigdict(quadreg_params());
  run_benchmark(bm, m, strat, quadreg_params(), kLookback, kLookback + kCandles);
}
// Pinned to one pass, so the rate rests on a single sample.
BENCHMARK(BM_QuadRegGeneratedCandles)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EngineOnlyGeneratedCandles(benchmark::State& bm) {
  testing::BacktestMarket m = generated_market();
  testing::ScriptedStrategy strat;
  StratConfig params = quadreg_params();
  strat.strat_loadconfigdict(params);
  run_benchmark(bm, m, strat, params, kLookback, kLookback + kCandles);
}
BENCHMARK(BM_EngineOnlyGeneratedCandles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz::backtest
