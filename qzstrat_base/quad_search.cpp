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

  const std::string skey_sum =
      "qs_" + key_time(rows(idx_cur, 0)) + "_" + std::to_string(len_min) + "_" + std::to_string(len_max);
  if (coincache != nullptr) {
    auto hit = coincache->find(skey_sum);
    if (hit != coincache->end()) {
      if (auto q = read_search_entry(hit->second)) return *q;
    }
  }

  TrendQuad best;
  const std::int64_t first = std::max<std::int64_t>(floor_div(len_min, len_diff), 1);
  const std::int64_t last = floor_div(len_max, len_diff);
  if (first <= last) {
    const PriceView usdt(onepair);
    WindowCache windows(coincache, "q_", 4, counters);
    std::vector<std::int64_t> positions;
    std::vector<double> dataset_y;

    for (std::int64_t len_i = first; len_i <= last; ++len_i) {
      const std::int64_t n = len_i * len_diff;
      // Longer windows would reach rows before the pair's first price.
      if (!usdt.has_window(idx_cur, n)) break;
      double r2 = 0.0, trend = 0.0, trend2 = 0.0, curvature = 0.0;
      if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
        r2 = (*v)[0], trend = (*v)[1], trend2 = (*v)[2], curvature = (*v)[3];
      } else {
        dataset_y.resize(static_cast<std::size_t>(n));
        usdt.fill_window(idx_cur, dataset_y);
        const std::vector<double> coeffs = polyfit_positions(dataset_y, 2);
        positions.resize(static_cast<std::size_t>(n));
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<std::int64_t>(k);
        curvature = 200.0 * coeffs[0];
        // A missing newest candle counts as an unchanged one: the window's
        // last price is the last price before it, always positive here.
        r2 = r2_metric_quad(positions, dataset_y, coeffs);
        trend = (100.0 * qtrend(coeffs[0], coeffs[1], n)) / dataset_y.back();
        trend2 = (100.0 * qtrend(coeffs[0], coeffs[1], n + 1)) / dataset_y.back();
        windows.store({r2, trend, trend2, curvature, coeffs[0], coeffs[1], coeffs[2]});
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
