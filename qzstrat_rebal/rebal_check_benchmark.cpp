// A rebalancing check late in a run. The strategy keeps every pair's moving
// average per candle in its per-pair data, beside the range coins' trends,
// so that data grows by one value per pair and candle: a check must cost the
// same after 3, 6 or 11 months of hourly candles as after one day.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "testsupport/rebal_check_fixture.h"

namespace {

using qz::testing::PairBuilder;

void BM_rebal_check_late_in_run(benchmark::State& state) {
  qz::testing::RebalMarket m;
  m.add("ETH/BTC", 0.0625, 1.0);
  m.add("LTC/BTC", 0.0078125, 20.0);
  // The averages of the hours before the pairs' rows, as a run leaves them.
  const std::int64_t hours = state.range(0);
  for (auto it = m.pairs.begin(); it != m.pairs.end(); ++it) {
    auto& ema = m.strat.pairdata[it->first].ema_short.emplace();
    for (std::int64_t h = 1; h <= hours; ++h)
      ema.emplace(PairBuilder::kStart - h * PairBuilder::kPeriod, 1.0);
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.strat.strat_execute(m.pairs, "buy/backtest"));
}
BENCHMARK(BM_rebal_check_late_in_run)
    ->Arg(24)
    ->Arg(std::int64_t{24} * 91)
    ->Arg(std::int64_t{24} * 182)
    ->Arg(std::int64_t{24} * 335);

}  // namespace
