#include "qzstrat_base/shared_fits.h"
#include "qzstrat_quadreg/trend_cache.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz::quadreg {

TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& /*qzconfig*/, CoinCache* coincache,
                          std::int64_t len_min, std::int64_t len_max) {
  // Steps of 2 for narrow bounds, so the step is part of the search's key;
  // trends scaled by the factor 100 / newest price.
  const QuadSearchRules rules{.counters = cache_counters,
                              .windows = kQuadSearch,
                              .step_in_search_key = true,
                              .throw_without_candles = true,
                              .percent_factor_first = true};
  return shared_quad_window_search(onepair, coincache, len_min, len_max, rules);
}

}  // namespace qz::quadreg
