#include <stdexcept>
#include <string>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/window_search.h"
#include "qzstrat_quadreg/trend_cache.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz::quadreg {

TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& /*qzconfig*/, CoinCache* coincache,
                          std::int64_t len_min, std::int64_t len_max) {
  const CandleView rows = onepair.coinarray();
  const PriceView usdt(rows, onepair.coinarraysize);
  const std::int64_t idx_cur = usdt.size() - 1;
  if (idx_cur < 0) throw std::out_of_range("checktrend_quad: pair " + onepair.getname() + " has no candles");
  const WindowRange range = window_range(kQuadSearch, len_min, len_max, idx_cur);
  const std::int64_t len_diff = range.step;

  // The step is part of the key: a capped long search and a short search can
  // share their bounds but not their windows.
  std::string skey_sum;
  if (coincache != nullptr) {
    skey_sum = "qs_" + key_time(rows(idx_cur, 0)) + "_" + std::to_string(len_min) + "_" +
               std::to_string(range.len_max) + "_" + std::to_string(len_diff);
    auto hit = coincache->find(skey_sum);
    if (hit != coincache->end()) {
      if (auto q = read_search_entry(hit->second)) return *q;
    }
  }

  TrendQuad best;
  const std::int64_t first = range.first;
  if (first <= range.last && first <= 0)
    throw std::invalid_argument("checktrend_quad: len_min " + std::to_string(len_min) +
                                " gives a window of " + std::to_string(first * len_diff) +
                                " rows; windows need at least " + std::to_string(len_diff));
  // Windows end with the newest row and stop at the longest one whose rows
  // all carry a price.
  const std::int64_t last = longest_priced_window(usdt, idx_cur, range);
  if (first <= last) {
    // Trends are in percent of the newest price per candle.
    const double per_cent = 100.0 / *usdt.at(idx_cur);
    GrowingWindowFit fitter(usdt, idx_cur, static_cast<std::size_t>(last * len_diff));
    WindowCache windows(coincache, "q_", 4);

    for (std::int64_t len_i = first; len_i <= last; ++len_i) {
      const std::int64_t n = len_i * len_diff;
      double r2, trend, trend2, curvature;
      if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
        r2 = (*v)[0], trend = (*v)[1], trend2 = (*v)[2], curvature = (*v)[3];
      } else {
        const GrowingWindowFit::Fit fit = fitter.quad(static_cast<std::size_t>(n));
        curvature = 200.0 * fit.a;
        r2 = fit.r2;
        trend = qtrend(fit.a, fit.b, n) * per_cent;
        trend2 = qtrend(fit.a, fit.b, n + 1) * per_cent;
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

}  // namespace qz::quadreg
