// Trend-cache entries come from the backtester's cache files: any text under
// any window or result key must read as an entry or be a miss, never crash
// or end a run. The input is the entry text, placed under every key both
// searches look up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qzstrat_ma3/trend_search.h"
#include "testsupport/pair_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const qz::QZPair pair = [] {
    std::vector<double> p;
    p.reserve(40);
    for (int i = 0; i < 40; ++i) p.push_back(100.0 + i * (i % 3));
    return qz::testing::PairBuilder("BTC/USDT").prices(p).build();
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::int64_t t0 = qz::testing::PairBuilder::kStart, h = qz::testing::PairBuilder::kPeriod;
  qz::CoinCache cache;
  for (std::int64_t n = 4; n <= 36; n += 4) {
    cache.insert_or_assign("l_" + std::to_string(t0 + (39 - n) * h) + "_" + std::to_string(n), text);
    cache.insert_or_assign("q_" + std::to_string(t0 + (39 - n) * h) + "_" + std::to_string(n), text);
  }
  cache.insert_or_assign("qs_" + std::to_string(t0 + 39 * h) + "_4_36", text);
  const qz::StratConfig config;
  qz::ma3::checktrend_lin(pair, config, &cache, 4, 36);
  qz::ma3::checktrend_quad(pair, config, &cache, 4, 36);
  return 0;
}
