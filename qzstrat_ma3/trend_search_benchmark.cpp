// MA3's trend searches as the backtester runs them on every check: the
// quadratic search (the shared one of qzstrat_base with MA3's rules, which
// the range-index strategy shares but for its rules) and MA3's straight-line
// search; one pair, windows from 20 candles up to 100, 400 and 800, no cache.
// QuadReg's searches over the same candles: qzstrat_quadreg_benchmark.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "qzstrat_ma3/trend_search.h"
#include "testsupport/pair_builder.h"

namespace {

// A random walk with the newest row last; every window length fits in it.
qz::QZPair random_pair() {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> step(0.0, 40.0);
  std::vector<double> prices(1001);
  double p = 30000.0;
  for (auto& v : prices) v = (p += step(gen));
  return qz::testing::PairBuilder("ETH/BTC").btc_usdt(1.0).prices(prices).build();
}

void BM_checktrend_quad(benchmark::State& state) {
  const qz::QZPair pair = random_pair();
  const qz::StratConfig config;
  for (auto _ : state)
    benchmark::DoNotOptimize(qz::ma3::checktrend_quad(pair, config, nullptr, 20, state.range(0)));
}
BENCHMARK(BM_checktrend_quad)->Arg(100)->Arg(400)->Arg(800);

void BM_checktrend_lin(benchmark::State& state) {
  const qz::QZPair pair = random_pair();
  const qz::StratConfig config;
  for (auto _ : state)
    benchmark::DoNotOptimize(qz::ma3::checktrend_lin(pair, config, nullptr, 20, state.range(0)));
}
BENCHMARK(BM_checktrend_lin)->Arg(100)->Arg(400)->Arg(800);

}  // namespace
