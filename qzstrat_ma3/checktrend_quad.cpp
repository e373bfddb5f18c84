/*
 * Fills in window bounds passed as -1 from the settings, then leaves the whole search to the
 * shared quadratic routine, run with this library's counters and window rules.
 */
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/shared_fits.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/trend_search.h"

namespace qz::ma3 {

TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                          std::int64_t len_min, std::int64_t len_max) {
  // A bound the caller gives leaves its setting unread.
  if (len_min == -1) len_min = setting_int(qzconfig, "len_min");
  if (len_max == -1) len_max = setting_int(qzconfig, "len_max");
  const QuadSearchRules rules{.counters = cache_counters, .windows = kQuadSearch};
  return shared_quad_window_search(onepair, coincache, len_min, len_max, rules);
}

}  // namespace qz::ma3
