// The candidates of a pair switch: which free pair would be worth buying and
// which held pair is the weakest one to give up for it.
#include "qzstrat_quadreg/internal/check_lookups.h"
#include "qzstrat_quadreg/quadreg_strategy.h"

namespace qz {

TradeQuadRegStrategy::SwitchPairs TradeQuadRegStrategy::get_switch_pairs(const PairList& sorted_pairs,
                                                                         double trend_buy, double trend_sell,
                                                                         double trend_min_r2) const {
  SwitchPairs sw;
  sw.best_trend = trend_sell;
  sw.badest_trend = trend_buy;
  for (QZPair* pair : sorted_pairs) {
    const double amount = pair->getamount();
    const TrendQuad& tq = quadreg::internal::trend_q_of(pairdata, pair->getpairname(), "get_switch_pairs");
    if (amount > 0.0) {
      // Held, however little: only a candidate to give up.
      if (tq.trend > trend_sell && tq.trend < sw.badest_trend) {
        sw.badest_pair = pair;
        sw.badest_trend = tq.trend;
      }
    } else if (tq.trend > sw.best_trend && tq.r2 > trend_min_r2 && pair->allowbuy) {
      sw.best_pair = pair;
      sw.best_trend = tq.trend;
    }
  }
  return sw;
}

}  // namespace qz
