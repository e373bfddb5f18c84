#include "qzstrat_base/trend_sort.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qz {

PairList qz_sorttrends(PairDict& coindict, const PairDataStore& pairdata) {
  struct Entry {
    QZPair* pair;
    double trend;
  };
  std::vector<Entry> mylist1;
  mylist1.reserve(coindict.size());
  for (auto it = coindict.begin(); it != coindict.end(); ++it) {
    auto data = pairdata.find(it->first);
    if (data == pairdata.end())
      throw std::out_of_range("qz_sorttrends: no strategy data for pair '" + it->first + "'");
    if (!data->second.trend_q)
      throw std::out_of_range("qz_sorttrends: no quadratic trend (trend_q) for pair '" + it->first + "'");
    mylist1.push_back({&it.value(), data->second.trend_q->trend});
  }
  // Ascending, a trend that is not a number below every number (so it ends
  // up last once the order is reversed): a strict weak order in every case.
  std::stable_sort(mylist1.begin(), mylist1.end(), [](const Entry& x, const Entry& y) {
    if (std::isnan(x.trend)) return !std::isnan(y.trend);
    if (std::isnan(y.trend)) return false;
    return x.trend < y.trend;
  });
  PairList mylist2;
  mylist2.reserve(mylist1.size());
  for (auto it = mylist1.rbegin(); it != mylist1.rend(); ++it) mylist2.push_back(it->pair);
  return mylist2;
}

}  // namespace qz
