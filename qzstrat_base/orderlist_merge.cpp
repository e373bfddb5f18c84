/*
 * Combines a new order with the last one in place, so the list either grows by one, keeps its
 * length or loses its last entry. The old and new orders are printed before anything changes, the
 * result afterwards.
 */
#include "qzstrat_base/orderlist_merge.h"

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"

namespace qz {

OrderList& qz_addorder(OrderList& orderlist, const TradeOrder& neworder, int dbg_level) {
  if (orderlist.empty() || orderlist.back().orderpairname != neworder.orderpairname) {
    orderlist.push_back(neworder);
    return orderlist;
  }

  TradeOrder& oldorder = orderlist.back();
  const bool verbose = dbg_level >= 4;
  if (verbose) {
    print("DBG - combine two orders");
    print(pyfmt("      old order: {} / {} / {}", oldorder.orderpairname, oldorder.ordertype,
                oldorder.orderamount));
    print(pyfmt("      new order: {} / {} / {}", neworder.orderpairname, neworder.ordertype,
                neworder.orderamount));
  }

  // Returns before the combined line is printed, so adding up shows only the two input orders.
  if (same_side(oldorder, neworder)) {
    oldorder.orderamount += neworder.orderamount;
    return orderlist;
  }

  // Opposite sides (or a text that names no side): the two net out against
  // each other.
  if (oldorder.orderamount > neworder.orderamount) {
    oldorder.orderamount = oldorder.orderamount - neworder.orderamount;
  } else if (oldorder.orderamount < neworder.orderamount) {
    oldorder.orderamount = neworder.orderamount - oldorder.orderamount;
    oldorder.ordertype = neworder.ordertype;
  } else {
    // This destroys the order that oldorder refers to, so the branch must return before the print
    // below reads it.
    orderlist.pop_back();
    if (verbose) print("      combined order: --- (both orders extinct each other)");
    return orderlist;
  }
  if (verbose) {
    print(pyfmt("      combined order: {} / {} / {}", oldorder.orderpairname, oldorder.ordertype,
                oldorder.orderamount));
  }
  return orderlist;
}

}  // namespace qz
