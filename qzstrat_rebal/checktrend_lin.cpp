/*
 * Runs the shared linear window search with this package's own cache counters, steps of 2 for
 * narrow ranges, and a zero result without a last close.
 */
#include "qzstrat_base/shared_fits.h"
#include "qzstrat_rebal/rebal_lib.h"

namespace qz::rebal {

TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min, std::int64_t len_max) {
  const LinearSearchRules rules{cache_counters, /*narrow_step_2=*/true, /*zero_without_last_close=*/true};
  return shared_linear_trend_search(onepair, qzconfig, coincache, len_min, len_max, rules);
}

}  // namespace qz::rebal
