#include "qzstrat_new/new_lib.h"

#include <stdexcept>
#include <string>

#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/quad_search.h"

namespace qz::newstrat {

CacheCounters cache_counters;

std::pair<std::int64_t, std::int64_t> get_cache_stats() { return cache_counters.stats(); }

TrendQuad checktrend_quad(const QZPair& onepair, const StratConfig& /*qzconfig*/, CoinCache* coincache,
                          std::int64_t len_min, std::int64_t len_max) {
  if (len_min < 4)
    throw std::invalid_argument("checktrend_quad: len_min " + std::to_string(len_min) +
                                " is below 4; the shortest window needs at least 4 candles");
  if (onepair.coinarraysize <= 0 || onepair.coinarray().rows() <= 0)
    throw std::out_of_range("checktrend_quad: pair " + onepair.getname() + " has no candles");
  return quad_window_search(onepair, coincache, len_min, len_max, 0, cache_counters);
}

OrderList qz_addorder(OrderList& orderlist, const TradeOrder& neworder) {
  const bool cancels = !orderlist.empty() && orderlist.back().orderpairname == neworder.orderpairname &&
                       !(orderlist.back().ordertype == "buy" && neworder.ordertype == "buy") &&
                       !(orderlist.back().ordertype == "sell" && neworder.ordertype == "sell") &&
                       !(orderlist.back().orderamount > neworder.orderamount) &&
                       !(orderlist.back().orderamount < neworder.orderamount);
  if (cancels) {
    // Cancelling orders leave the caller's list as it was.
    OrderList rest = orderlist;
    qz::qz_addorder(rest, neworder, dbg_module);
    return rest;
  }
  qz::qz_addorder(orderlist, neworder, dbg_module);
  return orderlist;
}

}  // namespace qz::newstrat
