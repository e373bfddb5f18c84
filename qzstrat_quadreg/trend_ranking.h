// Orders of the pair map: by quadratic trend (strongest first), and the held
// pairs of such a ranking.
//
//   qz::PairList ranking = qz::quadreg::qz_sorttrends(pairdict, strat.strat_getallpairdata());
//   qz::PairList held = qz::quadreg::get_owned_pairs(ranking);
//
// The lists point at the map's own pairs.
#pragma once

#include "qzstrat_base/strategy.h"
#include "qzstrat_base/trend_sort.h"

namespace qz::quadreg {

// Every pair of the map, highest `trend_q` trend first (shared with the
// other strategies).
using qz::qz_sorttrends;

// The pairs of `sorted_pairs` whose amount is above 0.0, in their order.
PairList get_owned_pairs(const PairList& sorted_pairs);

}  // namespace qz::quadreg
