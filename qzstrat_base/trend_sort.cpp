#include "qzstrat_base/trend_sort.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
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
  // The pair data is mostly kept in the pair map's order: the entry after the
  // last one found is tried before a name is hashed.
  auto next = pairdata.begin();
  for (auto it = coindict.begin(); it != coindict.end(); ++it) {
    auto data = next != pairdata.end() && next->first == it->first ? next : pairdata.find(it->first);
    if (data != pairdata.end()) next = std::next(data);
    if (data == pairdata.end())
      throw std::out_of_range("qz_sorttrends: no strategy data for pair '" + it->first + "'");
    if (!data->second.trend_q)
      throw std::out_of_range("qz_sorttrends: no quadratic trend (trend_q) for pair '" + it->first + "'");
    mylist1.push_back({&it.value(), data->second.trend_q->trend});
  }
  // Ascending, a trend that is not a number below every number (so it ends
  // up last once the order is reversed): a strict weak order in every case.
  const auto less = [](const Entry& x, const Entry& y) {
    if (std::isnan(x.trend)) return !std::isnan(y.trend);
    if (std::isnan(y.trend)) return false;
    return x.trend < y.trend;
  };
  // A stable sort: the few pairs of a check by insertion, in place (the
  // library's stable sort takes a buffer from the heap at every call).
  if (mylist1.size() <= 32) {
    for (std::size_t i = 1; i < mylist1.size(); ++i) {
      const Entry e = mylist1[i];
      std::size_t j = i;
      for (; j > 0 && less(e, mylist1[j - 1]); --j) mylist1[j] = mylist1[j - 1];
      mylist1[j] = e;
    }
  } else {
    std::stable_sort(mylist1.begin(), mylist1.end(), less);
  }
  PairList mylist2;
  mylist2.reserve(mylist1.size());
  for (auto it = mylist1.rbegin(); it != mylist1.rend(); ++it) mylist2.push_back(it->pair);
  return mylist2;
}

}  // namespace qz
