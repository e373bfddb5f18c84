// The pairs of the pair map ordered by their long quadratic trend.
//
//   qz::PairList ranking = qz::qz_sorttrends(pairdict, strat.strat_getallpairdata());
#pragma once

#include "qzstrat_base/strategy.h"

namespace qz {

// Every pair of the map, highest `trend_q` trend first; among equal trends
// the pair later in the map comes first; a trend that is not a number ranks
// last. The list points at the map's own pairs. Throws std::out_of_range when
// a pair has no data or no `trend_q`.
PairList qz_sorttrends(PairDict& coindict, const PairDataStore& pairdata);

}  // namespace qz
