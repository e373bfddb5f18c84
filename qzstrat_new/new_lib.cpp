/*
 * Provides the new strategy's quadratic trend search and order merging as thin layers over the
 * shared base functions, adding its own limits and counters. Both functions check their input
 * first and then delegate; the counters are shared by the whole process.
 */
#include "qzstrat_new/new_lib.h"

#include <stdexcept>
#include <string>

#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/shared_fits.h"

namespace qz::newstrat {

CacheCounters cache_counters;

std::pair<std::int64_t, std::int64_t> get_cache_stats() { return cache_counters.stats(); }

TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& /*qzconfig*/, CoinCache* coincache,
                          std::int64_t len_min, std::int64_t len_max) {
  // Bounds round down to a multiple of 4, so 3 would mean a window of 0 candles, while 4 to 7 mean
  // 4.
  if (len_min < 4)
    throw std::invalid_argument("checktrend_quad: len_min " + std::to_string(len_min) +
                                " is below 4; the shortest window needs at least 4 candles");
  const QuadSearchRules rules{
      .counters = cache_counters, .windows = kQuadSearch, .throw_without_candles = true};
  return shared_quad_window_search(onepair, coincache, len_min, len_max, rules);
}

OrderList qz_addorder(OrderList& orderlist, const TradeOrder& neworder) {
  // The empty test must come first, since back() needs an element. Amounts count as equal when
  // neither is larger.
  const bool cancels = !orderlist.empty() && orderlist.back().orderpairname == neworder.orderpairname &&
                       !same_side(orderlist.back(), neworder) &&
                       !(orderlist.back().orderamount > neworder.orderamount) &&
                       !(orderlist.back().orderamount < neworder.orderamount);
  if (cancels) {
    // Cancelling orders leave the caller's list as it was.
    OrderList rest = orderlist;
    // The merge still runs, on the copy, so its trace is printed and the last order is dropped
    // there.
    qz::qz_addorder(rest, neworder, dbg_module);
    return rest;
  }
  qz::qz_addorder(orderlist, neworder, dbg_module);
  return orderlist;
}

}  // namespace qz::newstrat
