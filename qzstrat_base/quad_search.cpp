#include "qzstrat_base/quad_search.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_base/window_cache.h"

namespace qz {

TrendQuad quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                             std::int64_t len_max, const QuadSearchRules& rules) {
  const CandleView rows = onepair.coinarray();
  const std::int64_t idx_cur = std::min<std::int64_t>(onepair.coinarraysize, rows.rows()) - 1;
  // A pair without candles has nothing to fit and no time for a key.
  if (idx_cur < 0) {
    if (rules.throw_without_candles)
      throw std::out_of_range("checktrend_quad: pair " + onepair.getname() + " has no candles");
    return TrendQuad{};
  }
  const WindowRange range = window_range(rules.windows, len_min, len_max, idx_cur);

  std::string skey_sum;
  if (coincache != nullptr) {
    skey_sum = "qs_" + key_time(rows(idx_cur, 0)) + "_" + std::to_string(len_min) + "_" +
               std::to_string(range.len_max);
    if (rules.step_in_search_key) skey_sum += "_" + std::to_string(range.step);
    auto hit = coincache->find(skey_sum);
    if (hit != coincache->end()) {
      if (auto q = read_search_entry(hit->second)) return *q;
    }
  }

  // A parabola needs three closes: a first window of fewer (none, or two in
  // steps of 2) is refused, as the settings check refuses its bounds.
  if (range.first <= range.last && range.first * range.step < 3)
    throw std::invalid_argument("checktrend_quad: len_min " + std::to_string(len_min) +
                                " gives a window of " + std::to_string(range.first * range.step) +
                                " rows; a parabola needs at least 3 closes");

  TrendQuad best;
  const PriceView usdt(rows, onepair.coinarraysize);
  // Windows end with the newest row and stop at the longest one whose rows
  // all carry a price.
  const std::int64_t last = longest_priced_window(usdt, idx_cur, range);
  if (range.first <= last) {
    // Every window ends with the newest price. A missing newest candle counts
    // as an unchanged one, so that price is always positive here.
    const double newest = *usdt.at(idx_cur);
    const double per_cent = 100.0 / newest;
    const auto percent = [&](double slope) {
      return rules.percent_factor_first ? slope * per_cent : (100.0 * slope) / newest;
    };
    GrowingWindowFit fitter(usdt, idx_cur, static_cast<std::size_t>(last * range.step));
    const auto fit_window = [&](std::int64_t n) {
      const GrowingWindowFit::Fit fit = fitter.quad(static_cast<std::size_t>(n));
      return std::pair{TrendQuad{percent(qtrend(fit.a, fit.b, n)), fit.r2, n,
                                 percent(qtrend(fit.a, fit.b, n + 1)), 200.0 * fit.a},
                       fit};
    };
    const auto keep = [&](const TrendQuad& w) {
      if (w.r2 >= best.r2) best = w;
    };

    if (coincache == nullptr) {
      // Without a cache no key is made and nothing is looked up; the fits
      // count as they do with one.
      for (std::int64_t len_i = range.first; len_i <= last; ++len_i)
        keep(fit_window(len_i * range.step).first);
      rules.counters.add(last - range.first + 1, 0);
    } else {
      WindowCache windows(coincache, "q_", 4, rules.counters);
      for (std::int64_t len_i = range.first; len_i <= last; ++len_i) {
        const std::int64_t n = len_i * range.step;
        TrendQuad w;
        if (auto v = windows.find(rows(idx_cur - n, 0), n)) {
          w = TrendQuad{(*v)[1], (*v)[0], n, (*v)[2], (*v)[3]};
        } else {
          const auto [trends, fit] = fit_window(n);
          w = trends;
          windows.store({w.r2, w.trend, w.trend2, w.curvature, fit.a, fit.b, fit.c});
        }
        keep(w);
      }
    }
  }

  if (coincache != nullptr)
    coincache->insert_or_assign(skey_sum, join_floats({best.r2, best.trend, best.trend2}) + "," +
                                              std::to_string(best.len) + "," + join_floats({best.curvature}));
  return best;
}

}  // namespace qz
