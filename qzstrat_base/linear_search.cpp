#include "qzstrat_base/linear_search.h"

#include <stdexcept>
#include <string>

#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/window_cache.h"
#include "qzstrat_base/window_search.h"

namespace qz {

TrendLin linear_trend_search(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                             std::int64_t len_min, std::int64_t len_max, const LinearSearchRules& rules) {
  if (len_min == -1) len_min = setting_int(qzconfig, "len_min");
  if (len_max == -1) len_max = setting_int(qzconfig, "len_max");

  TrendLin best;
  const CandleView rows = onepair.coinarray();
  const PriceView usdt(rows, onepair.coinarraysize);
  const std::int64_t idx_cur = usdt.size() - 1;
  const WindowRange range =
      window_range(rules.narrow_step_2 ? kLinearSearchNarrow : kLinearSearch, len_min, len_max, idx_cur);
  const std::int64_t len_diff = range.step;

  const std::int64_t first = range.first;
  if (first > range.last) return best;
  if (first <= 0)
    throw std::invalid_argument("checktrend_lin: len_min " + std::to_string(len_min) + " gives a window of " +
                                std::to_string(first * len_diff) + " rows; windows need at least " +
                                std::to_string(len_diff));
  // Windows end one row before the newest and stop at the longest one whose
  // rows all carry a price.
  const std::int64_t last = longest_priced_window(usdt, idx_cur - 1, range);
  if (first > last) return best;

  // The candle the windows end with: no price there, no trend to score.
  const double last_close = rows(idx_cur - 1, PriceView::kUsdtColumn);
  if (rules.zero_without_last_close && !is_price(last_close)) return TrendLin{0.0, 0.0, last * len_diff};

  // Trends are in percent of the window's last price per candle.
  const double per_cent = 100.0 / *usdt.at(idx_cur - 1);
  GrowingWindowFit fitter(usdt, idx_cur - 1, static_cast<std::size_t>(last * len_diff));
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
