#include "qzstrat_base/quad_search.h"

#include <algorithm>
#include <string>

#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/window_cache.h"
#include "qzstrat_base/window_search.h"

namespace qz {

TrendQuad quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                             std::int64_t len_max, std::int64_t len_max_raise, CacheCounters& counters) {
  const CandleView rows = onepair.coinarray();
  const std::int64_t idx_cur = std::min<std::int64_t>(onepair.coinarraysize, rows.rows()) - 1;
  // A pair without candles has nothing to fit and no time for a key.
  if (idx_cur < 0) return TrendQuad{};
  const WindowRange range = window_range(quad_window_search_rule(len_max_raise), len_min, len_max, idx_cur);

  std::string skey_sum;
  if (coincache != nullptr) {
    skey_sum = "qs_" + key_time(rows(idx_cur, 0)) + "_" + std::to_string(len_min) + "_" +
               std::to_string(range.len_max);
    auto hit = coincache->find(skey_sum);
    if (hit != coincache->end()) {
      if (auto q = read_search_entry(hit->second)) return *q;
    }
  }

  TrendQuad best;
  const PriceView usdt(rows, onepair.coinarraysize);
  // Windows end with the newest row and stop at the longest one whose rows
  // all carry a price.
  const std::int64_t last = longest_priced_window(usdt, idx_cur, range);
  if (range.first <= last) {
    // Every window ends with the newest price. A missing newest candle counts
    // as an unchanged one, so that price is always positive here.
    const double newest = *usdt.at(idx_cur);
    GrowingWindowFit fitter(usdt, idx_cur, static_cast<std::size_t>(last * range.step));
    WindowCache windows(coincache, "q_", 4, counters);

    for (std::int64_t len_i = range.first; len_i <= last; ++len_i) {
      const std::int64_t n = len_i * range.step;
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
