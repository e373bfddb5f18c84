#include "qzstrat_base/quad_search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "qzstrat_base/floor_div.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/window_cache.h"

namespace qz {

TrendQuad quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                             std::int64_t len_max, std::int64_t len_max_raise, CacheCounters& counters) {
  if (len_max <= len_min) len_max = len_min + len_max_raise;

  constexpr std::int64_t len_diff = 4;
  const CandleView rows = onepair.coinarray();
  const std::int64_t idx_cur = std::min<std::int64_t>(onepair.coinarraysize, rows.rows()) - 1;
  // A pair without candles has nothing to fit and no time for a key.
  if (idx_cur < 0) return TrendQuad{};
  if (len_max > idx_cur) len_max = idx_cur - floor_mod(idx_cur, len_diff);

  std::string skey_sum;
  if (coincache != nullptr) {
    skey_sum = "qs_" + key_time(rows(idx_cur, 0)) + "_" + std::to_string(len_min) + "_" + std::to_string(len_max);
    auto hit = coincache->find(skey_sum);
    if (hit != coincache->end()) {
      if (auto q = read_search_entry(hit->second)) return *q;
    }
  }

  TrendQuad best;
  const std::int64_t first = std::max<std::int64_t>(floor_div(len_min, len_diff), 1);
  const PriceView usdt(rows, onepair.coinarraysize);
  // Windows end with the newest row and stop at the longest one whose rows
  // all carry a price.
  const std::int64_t last =
      std::min(floor_div(len_max, len_diff), floor_div(usdt.priced_rows_to(idx_cur), len_diff));
  if (first <= last) {
    // The prices of the longest window, oldest first; every window ends with
    // the newest of them. A missing newest candle counts as an unchanged one,
    // so the newest price is always positive here.
    std::vector<double> prices(static_cast<std::size_t>(last * len_diff));
    usdt.fill_window(idx_cur, prices);
    const double newest = prices.back();
    GrowingWindowFit fitter(prices);
    WindowCache windows(coincache, "q_", 4, counters);

    for (std::int64_t len_i = first; len_i <= last; ++len_i) {
      const std::int64_t n = len_i * len_diff;
      double r2, trend, trend2, curvature;
      if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
        r2 = (*v)[0], trend = (*v)[1], trend2 = (*v)[2], curvature = (*v)[3];
      } else {
        const GrowingWindowFit::Fit fit = fitter.quad(static_cast<std::size_t>(n));
        curvature = 200.0 * fit.a;
        r2 = fit.r2;
        trend = (100.0 * qtrend(fit.a, fit.b, n)) / newest;
        trend2 = (100.0 * qtrend(fit.a, fit.b, n + 1)) / newest;
        windows.store({r2, trend, trend2, curvature, fit.a, fit.b, fit.c});
      }
      if (r2 >= best.r2) best = TrendQuad{trend, r2, n, trend2, curvature};
    }
  }

  if (coincache != nullptr)
    coincache->insert_or_assign(skey_sum, join_floats({best.r2, best.trend, best.trend2}) + "," +
                                              std::to_string(best.len) + "," + join_floats({best.curvature}));
  return best;
}

}  // namespace qz
