/*
 * Extends a map of averages, keyed by candle time, from the oldest row of the window to the
 * newest, so each row can build on its predecessor.
 */
#include "qzstrat_base/ema_track.h"

#include <algorithm>
#include <cmath>

#include "qzstrat_base/is_price.h"

namespace qz {

void extend_ema(const QZPair& onepair, std::int64_t n, std::map<std::int64_t, double>& ema) {
  const CandleWindow rows = onepair.getlastcandles(std::max<std::int64_t>(n, 0));
  // n of 0 fetches every row but seeds only the oldest.
  const std::int64_t count = std::min<std::int64_t>(n <= 0 ? 1 : n, rows.rows());
  const double factor = 2.0 / static_cast<double>(n + 1);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto t = static_cast<std::int64_t>(std::trunc(rows(i, 0)));
    if (ema.contains(t)) continue;
    const double p = rows(i, 2);
    if (!is_price(p)) continue;
    // The first row of the window has no predecessor here, even if the map holds one. With n = 3
    // the factor is 0.5: (11 - 10) x 0.5 + 10 = 10.5.
    auto prev = i > 0 ? ema.find(static_cast<std::int64_t>(std::trunc(rows(i - 1, 0)))) : ema.end();
    if (prev == ema.end())
      ema.emplace(t, p);
    else
      ema.emplace(t, (p - prev->second) * factor + prev->second);
  }
}

}  // namespace qz
