#include "qzstrat_base/linear_search.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzstrat_base/floor_div.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/window_cache.h"

namespace qz {

TrendLin linear_trend_search(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                             std::int64_t len_min, std::int64_t len_max, const LinearSearchRules& rules) {
  if (len_min == -1) len_min = setting_int(qzconfig, "len_min");
  if (len_max == -1) len_max = setting_int(qzconfig, "len_max");
  if (len_max <= len_min) len_max = len_min + 1;

  TrendLin best;
  const std::int64_t len_diff = (rules.narrow_step_2 && len_max - len_min < 10) ? 2 : 4;
  const CandleView rows = onepair.coinarray();
  const PriceView usdt(rows, onepair.coinarraysize);
  const std::int64_t idx_cur = usdt.size() - 1;
  if (len_max > idx_cur) len_max = idx_cur - floor_mod(idx_cur, len_diff);

  const std::int64_t first = floor_div(len_min, len_diff);
  if (first > floor_div(len_max, len_diff) - 1) return best;
  if (first <= 0)
    throw std::invalid_argument("checktrend_lin: len_min " + std::to_string(len_min) + " gives a window of " +
                                std::to_string(first * len_diff) + " rows; windows need at least " +
                                std::to_string(len_diff));
  // Windows stop at the longest one whose rows all carry a price.
  const std::int64_t last =
      std::min(floor_div(len_max, len_diff) - 1, floor_div(usdt.priced_rows_to(idx_cur - 1), len_diff));
  if (first > last) return best;

  // The candle the windows end with: no price there, no trend to score.
  const double last_close = rows(idx_cur - 1, PriceView::kUsdtColumn);
  if (rules.zero_without_last_close && !(last_close > 0.0)) return TrendLin{0.0, 0.0, last * len_diff};

  // The prices of the longest window, oldest first.
  const std::int64_t longest = last * len_diff;
  std::vector<double> prices(static_cast<std::size_t>(longest));
  usdt.fill_window(idx_cur - 1, prices);
  // Trends are in percent of the window's last price per candle.
  const double per_cent = 100.0 / prices.back();
  GrowingWindowFit fitter(prices);
  WindowCache windows(coincache, "l_", 2, rules.counters);

  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t n = i * len_diff;
    double trend1, cor1;
    if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
      trend1 = (*v)[0], cor1 = (*v)[1];
    } else {
      const GrowingWindowFit::Fit fit = fitter.lin(static_cast<std::size_t>(n));
      cor1 = fit.r2;
      trend1 = fit.b * per_cent;
      windows.store({trend1, cor1});
    }
    if (cor1 >= best.r2) best = TrendLin{trend1, cor1, n};
  }
  return best;
}

}  // namespace qz
