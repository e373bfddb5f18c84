#include "qzstrat_base/shared_fits.h"
#include "qzstrat_quadreg/trend_cache.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz::quadreg {

TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min, std::int64_t len_max) {
  // Always steps of 4; the window's last price as the view carries it.
  const LinearSearchRules rules{cache_counters};
  return shared_linear_trend_search(onepair, qzconfig, coincache, len_min, len_max, rules);
}

}  // namespace qz::quadreg
