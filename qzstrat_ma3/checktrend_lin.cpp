#include <algorithm>
#include <span>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/least_squares.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/window_cache.h"
#include "qzstrat_base/window_search.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/trend_search.h"

namespace qz::ma3 {

TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min, std::int64_t len_max) {
  if (len_min == -1) len_min = setting_int(qzconfig, "len_min");
  if (len_max == -1) len_max = setting_int(qzconfig, "len_max");

  TrendLin best;
  const CandleView rows = onepair.coinarray();
  const std::int64_t idx_cur = std::min<std::int64_t>(onepair.coinarraysize, rows.rows()) - 1;
  // Windows of at least 4 rows; the newest row (still forming) is never fitted.
  const WindowRange range = window_range(kLinSearch, len_min, len_max, idx_cur);
  if (range.first > range.last) return best;

  const PriceView usdt(onepair);
  // Longer windows would reach rows before the pair's first price.
  const std::int64_t last = longest_priced_window(usdt, idx_cur - 1, range);
  if (range.first > last) return best;
  // The prices of the longest window, oldest first: each window is its newest
  // n. A missing last candle counts as an unchanged one: the windows' last
  // price is the last price before it, always positive here.
  std::vector<double> prices(static_cast<std::size_t>(last * range.step));
  usdt.fill_window(idx_cur - 1, prices);
  const std::span<const double> all(prices);

  WindowCache windows(coincache, "l_", 3, cache_counters);
  for (std::int64_t i = range.first; i <= last; ++i) {
    const std::int64_t n = i * range.step;
    double trend1 = 0.0, cor1 = 0.0, curr_y = 0.0;
    if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
      trend1 = (*v)[0], cor1 = (*v)[1], curr_y = (*v)[2];
    } else {
      const LineFit fit = coefficients_positions(all.last(static_cast<std::size_t>(n)));
      cor1 = fit.cor.value;
      trend1 = (100.0 * fit.b1) / all.back();
      curr_y = fit.b1 * static_cast<double>(n) + fit.b0;
      // A flat window's r2 is the whole number 1 in the cache.
      if (windows.caching())
        windows.store_text(py_float_repr(trend1) + "," +
                           (fit.cor.flat ? std::string("1") : py_float_repr(cor1)) + "," +
                           py_float_repr(curr_y));
      windows.counted_fit();
    }
    if (cor1 >= best.r2) best = TrendLin{trend1, cor1, n, curr_y};
  }
  return best;
}

}  // namespace qz::ma3
