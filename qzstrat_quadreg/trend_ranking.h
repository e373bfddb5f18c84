// Orders of the pair map: by quadratic trend (strongest first), and the held
// pairs of such a ranking.
//
//   qz::PairList ranking = qz::quadreg::qz_sorttrends(pairdict, strat.strat_getallpairdata());
//   qz::PairList held = qz::quadreg::get_owned_pairs(ranking);
//
// The lists point at the map's own pairs.
#pragma once

#include "qzstrat_base/strategy.h"

namespace qz::quadreg {

// Every pair of the map, highest `trend_q` trend first; among equal trends
// the pair later in the map comes first; a trend that is not a number ranks
// last. Throws std::out_of_range when a pair has no data or no `trend_q`.
PairList qz_sorttrends(PairDict& coindict, const PairDataStore& pairdata);

// The pairs of `sorted_pairs` whose amount is above 0.0, in their order.
PairList get_owned_pairs(const PairList& sorted_pairs);

}  // namespace qz::quadreg
