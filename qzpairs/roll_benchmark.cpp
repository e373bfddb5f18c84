// Rolling a backtest window: the engine does this for every pair, every
// candle and every parameter set, so its cost must not grow with the window.
#include <benchmark/benchmark.h>

#include "qzpairs/qzpair.h"

namespace {

qz::PriceMatrix price_matrix(Eigen::Index rows) {
  qz::PriceMatrix p(rows, 7);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const double x = static_cast<double>(i);
    p.row(i) << 1.6e9 + 3600.0 * x, 1.0, 30000.0 + x, 50.0, 0.05 + 1e-6 * x, -1.0, 900.0;
  }
  return p;
}

// One run: the window set at the first candle, then rolled over `candles`.
void BM_RollWindowOverRun(benchmark::State& state) {
  const std::int64_t window = state.range(0);
  const std::int64_t candles = state.range(1);
  const qz::PriceMatrix prices = price_matrix(window + candles);
  qz::QZPair pair("ETH/BTC", 0);
  for (auto _ : state) {
    pair.setbacktestprices(0, 1, prices, 0, window);
    for (std::int64_t s = 1; s <= candles; ++s) pair.rollbacktestprices(0, 1, prices, s, s + window);
    benchmark::DoNotOptimize(pair.getlastprices());
  }
  state.SetItemsProcessed(state.iterations() * candles);
}
BENCHMARK(BM_RollWindowOverRun)->Args({400, 10000})->Unit(benchmark::kMicrosecond);
// The cost per roll stays flat as the window grows.
BENCHMARK(BM_RollWindowOverRun)
    ->Args({100, 10000})
    ->Args({1600, 10000})
    ->Args({6400, 10000})
    ->Unit(benchmark::kMicrosecond);

void BM_RollFullWindowOverRun(benchmark::State& state) {
  const std::int64_t window = state.range(0);
  const std::int64_t candles = state.range(1);
  qz::FlatRows btc(3), own(3), full(6);
  btc.reserve(static_cast<std::size_t>(window + candles));
  own.reserve(static_cast<std::size_t>(window + candles));
  full.reserve(static_cast<std::size_t>(window + candles));
  for (std::int64_t i = 0; i < window + candles; ++i) {
    const double t = 1.6e9 + 3600.0 * static_cast<double>(i);
    btc.push_back({t, 30000.0, 10.0});
    own.push_back({t, 0.05, 900.0});
    full.push_back({t, 0.05, 0.06, 0.04, 0.05, 900.0});
  }
  qz::QZPair pair("ETH/BTC", 0);
  for (auto _ : state) {
    pair.setfullbacktestprices(btc, own, full, 0, window);
    for (std::int64_t s = 1; s <= candles; ++s) pair.rollfullbacktestprices(0, btc, own, full, s, s + window);
    benchmark::DoNotOptimize(pair.getlastprices());
  }
  state.SetItemsProcessed(state.iterations() * candles);
}
BENCHMARK(BM_RollFullWindowOverRun)->Args({400, 10000})->Unit(benchmark::kMicrosecond);

// A strategy's read of the newest candles: a view, no copy.
void BM_GetLastCandles(benchmark::State& state) {
  const qz::PriceMatrix prices = price_matrix(400);
  qz::QZPair pair("ETH/BTC", 0);
  pair.setbacktestprices(0, 1, prices, 0, 400);
  for (auto _ : state) {
    const qz::CandleWindow w = pair.getlastcandles(state.range(0));
    benchmark::DoNotOptimize(w(w.rows() - 1, 1));
  }
}
BENCHMARK(BM_GetLastCandles)->Arg(24)->Arg(400);

}  // namespace
