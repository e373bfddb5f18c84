// One pair's trend searches as the backtester runs them on every check:
// windows from 20 candles up to 100, 400 and 800, no cache; the quadratic one
// is the shared search of qzstrat_base with QuadReg's rules. MA3's searches
// over the same candles: qzstrat_ma3_benchmark.
#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "qzstrat_base/regression.h"
#include "qzstrat_quadreg/trend_search.h"
#include "testsupport/pair_builder.h"

namespace {

// A random walk of `rows` candles, the newest last.
qz::QZPair random_pair(std::size_t rows) {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> step(0.0, 40.0);
  std::vector<double> prices(rows);
  double p = 30000.0;
  for (auto& v : prices) v = (p += step(gen));
  return qz::testing::PairBuilder("ETH/BTC").btc_usdt(1.0).prices(prices).build();
}

// The USDT prices of the longest window (400 rows before the newest), oldest first.
std::vector<double> longest_window(const qz::QZPair& pair) {
  const auto rows = pair.coinarray();
  std::vector<double> prices(400);
  for (std::size_t i = 0; i < prices.size(); ++i) prices[i] = rows(static_cast<Eigen::Index>(i) + 1, 2);
  return prices;
}

void BM_checktrend_quad(benchmark::State& state) {
  const qz::QZPair pair = random_pair(1001);  // every window length fits
  const qz::StratConfig config;
  for (auto _ : state)
    benchmark::DoNotOptimize(qz::quadreg::checktrend_quad(pair, config, nullptr, 20, state.range(0)));
}
BENCHMARK(BM_checktrend_quad)->Arg(100)->Arg(400)->Arg(800);

void BM_checktrend_lin(benchmark::State& state) {
  const qz::QZPair pair = random_pair(1001);  // every window length fits
  const qz::StratConfig config;
  for (auto _ : state)
    benchmark::DoNotOptimize(qz::quadreg::checktrend_lin(pair, config, nullptr, 20, state.range(0)));
}
BENCHMARK(BM_checktrend_lin)->Arg(100)->Arg(400)->Arg(800);

// For comparison: the one-pass fitter alone over the same windows, on prices
// already taken out of the matrix: what a search costs at least.
void BM_fitter_alone_quad(benchmark::State& state) {
  const std::vector<double> prices = longest_window(random_pair(401));
  for (auto _ : state) {
    qz::GrowingWindowFit fit(prices);
    double best = 0.0;
    for (std::size_t n = 20; n <= 400; n += 4) best = std::max(best, fit.quad(n).r2);
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_fitter_alone_quad);

// For comparison: a fresh least-squares fit of every window of the same search.
void BM_fresh_fit_per_window_quad(benchmark::State& state) {
  const std::vector<double> prices = longest_window(random_pair(401));
  for (auto _ : state) {
    double best = 0.0;
    for (std::size_t n = 20; n <= 400; n += 4) {
      const std::span<const double> y(prices.data() + prices.size() - n, n);
      const auto c = qz::polyfit_positions(y, 2);
      std::vector<std::int64_t> x(n);
      for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::int64_t>(i);
      best = std::max(best, qz::r2_metric_quad(x, y, c));
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_fresh_fit_per_window_quad);

}  // namespace
