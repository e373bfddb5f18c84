#include <algorithm>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/least_squares.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/window_cache.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/floor_div.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/trend_search.h"

namespace qz::ma3 {

TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min, std::int64_t len_max) {
  if (len_min == -1) len_min = setting_int(qzconfig, "len_min");
  if (len_max == -1) len_max = setting_int(qzconfig, "len_max");
  if (len_max <= len_min) len_max = len_min + 1;

  TrendLin best;
  constexpr std::int64_t len_diff = 4;
  const CandleView rows = onepair.coinarray();
  const std::int64_t idx_cur = std::min<std::int64_t>(onepair.coinarraysize, rows.rows()) - 1;
  if (len_max > idx_cur) len_max = idx_cur - floor_mod(idx_cur, len_diff);

  // Windows of at least 4 rows; the newest row (still forming) is never fitted.
  const std::int64_t first = std::max<std::int64_t>(floor_div(len_min, len_diff), 1);
  const std::int64_t last = floor_div(len_max, len_diff) - 1;
  if (first > last) return best;

  const PriceView usdt(onepair);

  WindowCache windows(coincache, "l_", 3, cache_counters);
  std::vector<double> dataset_x, dataset_y;
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t n = i * len_diff;
    // Longer windows would reach rows before the pair's first price.
    if (!usdt.has_window(idx_cur - 1, n)) break;
    double trend1 = 0.0, cor1 = 0.0, curr_y = 0.0;
    if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
      trend1 = (*v)[0], cor1 = (*v)[1], curr_y = (*v)[2];
    } else {
      dataset_x.resize(static_cast<std::size_t>(n));
      for (std::size_t k = 0; k < dataset_x.size(); ++k) dataset_x[k] = static_cast<double>(k);
      dataset_y.resize(static_cast<std::size_t>(n));
      usdt.fill_window(idx_cur - 1, dataset_y);
      const LineFit fit = coefficients(dataset_x, dataset_y);
      // A missing last candle counts as an unchanged one: the window's last
      // price is the last price before it, always positive here.
      cor1 = fit.cor.value;
      trend1 = (100.0 * fit.b1) / dataset_y.back();
      curr_y = fit.b1 * static_cast<double>(n) + fit.b0;
      // A flat window's r2 is the whole number 1 in the cache.
      if (windows.caching())
        windows.store_text(py_float_repr(trend1) + "," + (fit.cor.flat ? std::string("1") : py_float_repr(cor1)) +
                           "," + py_float_repr(curr_y));
      windows.counted_fit();
    }
    if (cor1 >= best.r2) best = TrendLin{trend1, cor1, n, curr_y};
  }
  return best;
}

}  // namespace qz::ma3
