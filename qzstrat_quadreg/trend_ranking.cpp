#include "qzstrat_quadreg/trend_ranking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qz::quadreg {

PairList get_owned_pairs(const PairList& sorted_pairs) {
  PairList ownedpairs;
  for (QZPair* onepair : sorted_pairs) {
    if (onepair->getamount() > 0.0) ownedpairs.push_back(onepair);
  }
  return ownedpairs;
}

}  // namespace qz::quadreg
