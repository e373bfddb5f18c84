// The range-coin pass of the range-index strategy and its linear search.
#include "qzstrat_base/range_coins.h"
#include "qzstrat_base/shared_fits.h"
#include "qzstrat_new/new_lib.h"
#include "qzstrat_new/new_strategy.h"

namespace qz {

namespace newstrat {

TrendLin checktrend_lin(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                        std::int64_t len_min, std::int64_t len_max) {
  return shared_linear_trend_search(onepair, qzconfig, coincache, len_min, len_max,
                                    LinearSearchRules{cache_counters});
}

}  // namespace newstrat

RangeTrends TradeNewStrategy::calc_rangetrends(PairDict& pairdict) {
  // A coin's short trend also wins when its window is shorter than
  // trend_short_drop_limit candles and fits well enough.
  const RangeCoinPass pass{newstrat::checktrend_lin, ShortTrendRule::length_below_limit, "qzstrat_new",
                           &range_index};
  return calc_rangecoin_trends(*this, pairdict, pass);
}

void TradeNewStrategy::addrangeindex(double ts_now, double idx_change) {
  range_index.addrangeindex(ts_now, idx_change);
}

}  // namespace qz
