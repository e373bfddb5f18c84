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
  const auto fit_window = [&](std::int64_t n) {
    const GrowingWindowFit::Fit fit = fitter.lin(static_cast<std::size_t>(n));
    return TrendLin{fit.b * per_cent, fit.r2, n};
  };
  const auto keep = [&](const TrendLin& w) {
    if (w.r2 >= best.r2) best = w;
  };

  if (coincache == nullptr) {
    // Without a cache no key is made and nothing is looked up; the fits
    // count as they do with one.
    for (std::int64_t i = first; i <= last; ++i) keep(fit_window(i * len_diff));
    rules.counters.add(last - first + 1, 0);
    return best;
  }
  WindowCache windows(coincache, "l_", 2, rules.counters);
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t n = i * len_diff;
    TrendLin w;
    if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
      w = TrendLin{(*v)[0], (*v)[1], n};
    } else {
      w = fit_window(n);
      windows.store({w.trend, w.r2});
    }
    keep(w);
  }
  return best;
}

}  // namespace qz
