// The followed orders' list, its store and the questions the executor asks of it.
#include "qzexchange/order_tracker.h"

#include <algorithm>

#include "qzexchange/internal/failure.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz {

void OrderTracker::follow(TrackedOrder order) {
  if (order.id.empty() && order.client_id.empty()) return;
  // The state passed in is overwritten: with 0.5 filled the order becomes partly_filled, with 0.0
  // open. An unknown fate is kept, because calling it open would claim the exchange holds it.
  if (!order.fate_is_unknown()) order.state = state_of_status("open", order.filled);
  orders_.push_back(std::move(order));
  keep();
}

void OrderTracker::replace(std::vector<TrackedOrder> still, bool changed) {
  // Only the count is compared, so a caller that altered an order without dropping one must pass
  // changed as true for the store to see it.
  if (still.size() != orders_.size()) changed = true;
  orders_ = std::move(still);
  if (changed) keep();
}

// An empty id or client id matches nothing, or two orders lacking one would be taken for the same.
// The pointer goes into orders_, so don't hold it across follow, replace or restore.
TrackedOrder* OrderTracker::find(const std::string& id, const std::string& client_id) {
  auto it = std::find_if(orders_.begin(), orders_.end(), [&](const TrackedOrder& t) {
    return (!id.empty() && t.id == id) || (!client_id.empty() && t.client_id == client_id);
  });
  return it == orders_.end() ? nullptr : &*it;
}

void OrderTracker::keep() {
  if (!store_) return;
  try {
    store_->save_orders(orders_);
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string text = "the followed orders were not stored: " + f.text();
    print("ERROR - " + text);
    logger("qzexchange")->error(text);
  }
}

void OrderTracker::restore(OrderStore* store) {
  store_ = store;
  if (!store_) return;
  for (TrackedOrder& t : store_->load_orders()) {
    // An order already followed wins over its stored copy, and one stored twice is added once.
    if (find(t.id, t.client_id)) continue;
    const std::string text = pyfmt("following the {} order {} for {} again, as before the restart",
                                   side_text(t.side), t.shown_id(), t.pairname);
    print("- " + text);
    logger("qzexchange")->info(text);
    orders_.push_back(std::move(t));
  }
}

const TrackedOrder* OrderTracker::pending_buy(const std::string& pairname) const {
  for (const TrackedOrder& t : orders_) {
    // Only the bot's own buy holds a second one back (it would double the
    // position); the user's orders on the exchange's site are the user's.
    if (t.pairname == pairname && t.side == Side::buy && t.bots_own()) return &t;
  }
  return nullptr;
}

std::vector<std::string> OrderTracker::locked_lines(const std::string& pairname) const {
  std::vector<std::string> lines;
  // "ETH/BTC" gives "ETH"; a name without a slash is used whole.
  const std::string coin = pairname.substr(0, pairname.find('/'));
  for (const TrackedOrder& t : orders_) {
    if (t.pairname != pairname || t.side != Side::sell || t.id.empty()) continue;
    const double rest = t.amount - t.filled;
    // Amount 1.0 with 0.25 filled reports 0.75 locked. The negated test also skips a NaN
    // remainder.
    if (!(rest > 0.0)) continue;
    lines.push_back(
        pyfmt("sell order for {}: {:.10g} {} locked in order {}, not sold", pairname, rest, coin, t.id));
  }
  return lines;
}

}  // namespace qz
