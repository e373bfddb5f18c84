#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzstrat_base/price_view.h"
#include "qzstrat_base/regression.h"
#include "qzstrat_quadreg/internal/search_util.h"
#include "qzstrat_quadreg/trend_cache.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz::quadreg {

namespace {

using internal::floor_div;
using internal::floor_mod;

std::int64_t length_setting(const StratConfig& qzconfig, const char* key) {
  auto it = qzconfig.find(key);
  if (it == qzconfig.end())
    throw std::out_of_range(std::string("checktrend_lin: setting '") + key +
                            "' is missing from the configuration");
  return it->second.to_int(key);
}

}  // namespace

TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min, std::int64_t len_max) {
  if (len_min == -1) len_min = length_setting(qzconfig, "len_min");
  if (len_max == -1) len_max = length_setting(qzconfig, "len_max");
  if (len_max <= len_min) len_max = len_min + 1;

  TrendLin best;
  const std::int64_t len_diff = 4;
  const CandleView rows = onepair.coinarray();
  const PriceView usdt(rows, onepair.coinarraysize);
  const std::int64_t idx_cur = usdt.size() - 1;
  if (len_max > idx_cur) len_max = idx_cur - floor_mod(idx_cur, len_diff);

  const std::int64_t first = floor_div(len_min, len_diff);
  if (first > floor_div(len_max, len_diff) - 1) return best;
  if (first <= 0)
    throw std::invalid_argument("checktrend_lin: len_min " + std::to_string(len_min) + " gives a window of " +
                                std::to_string(first * len_diff) + " rows; windows need at least 4");
  // Windows end one row before the newest (the current candle is still
  // forming) and stop at the longest one whose rows all carry a price.
  const std::int64_t last =
      std::min(floor_div(len_max, len_diff) - 1, floor_div(usdt.priced_rows_to(idx_cur - 1), len_diff));
  if (first > last) return best;

  // The prices of the longest window, oldest first.
  const std::int64_t longest = last * len_diff;
  std::vector<double> prices(static_cast<std::size_t>(longest));
  usdt.fill_window(idx_cur - 1, prices);
  // Trends are in percent of the window's last price per candle.
  const double per_cent = 100.0 / prices.back();
  GrowingWindowFit fitter(prices);
  WindowCache windows(coincache, "l_", 2);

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

}  // namespace qz::quadreg
