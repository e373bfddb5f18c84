// The indicator pass at the start of a backtest run (every pair, every
// candle) and repeated within the run (nothing new). Reads the real candles
// in ../shared/data/real beside the source tree when they are there (9 pairs,
// a year of hours), else 9 generated pairs of 8760 hours.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/candle_files.h"
#include "testsupport/ma3_config.h"

namespace {

qz::testing::CandlePairs& pairs() {
  static qz::testing::CandlePairs p = [] {
    if (auto real = qz::testing::load_candle_dir(std::string(QZ_SOURCE_DIR) + "/../shared/data/real"))
      return *real;
    return qz::testing::generated_pairs(9, 8760);
  }();
  return p;
}

std::int64_t candles() {
  std::int64_t n = 0;
  for (auto it = pairs().begin(); it != pairs().end(); ++it) n += it->second.coinarraysize;
  return n;
}

void BM_calc_indis_first_pass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto strat = std::make_unique<qz::TradeMA3Strategy>();
    strat->strat_loadconfigdict(qz::testing::ma3_config());
    state.ResumeTiming();
    strat->calc_indis(pairs());
    state.PauseTiming();
    strat.reset();
    state.ResumeTiming();
  }
  state.counters["candles/s"] =
      benchmark::Counter(static_cast<double>(candles()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(pairs().size()) + " pairs, " + std::to_string(candles()) + " candles");
}
BENCHMARK(BM_calc_indis_first_pass)->Unit(benchmark::kMillisecond);

void BM_calc_indis_repeated_pass(benchmark::State& state) {
  qz::TradeMA3Strategy strat;
  strat.strat_loadconfigdict(qz::testing::ma3_config());
  strat.calc_indis(pairs());
  for (auto _ : state) strat.calc_indis(pairs());
  state.counters["candles/s"] =
      benchmark::Counter(static_cast<double>(candles()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_calc_indis_repeated_pass)->Unit(benchmark::kMicrosecond);

}  // namespace
