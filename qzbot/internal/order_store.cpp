#include "qzbot/internal/order_store.h"

#include "qzhelper/logging.h"
#include "qzhelper/strings.h"

namespace qz::bot {

std::vector<TrackedOrder> DatabaseOrderStore::load_orders() {
  std::vector<TrackedOrder> orders;
  for (const QZDatabase::StoredOrder& row : db_.retrieveOrders()) {
    const std::optional<Side> side = side_of(row.side);
    if (!side) {
      logger("qzbot")->warn("a kept order of {} has no side ('{}'): not followed",
                            strip_control(row.pairname), strip_control(row.side));
      continue;
    }
    TrackedOrder t;
    t.id = row.id;
    t.client_id = row.client_id;
    t.pairname = row.pairname;
    t.side = *side;
    t.origin = origin_of(row.origin);
    t.state = state_of(row.state);
    t.amount = row.amount;
    t.filled = row.filled;
    t.price = row.price;
    t.sent_at = row.sent_at;
    orders.push_back(std::move(t));
  }
  return orders;
}

void DatabaseOrderStore::save_orders(const std::vector<TrackedOrder>& orders) {
  std::vector<QZDatabase::StoredOrder> rows;
  rows.reserve(orders.size());
  for (const TrackedOrder& t : orders) {
    rows.push_back({t.id, t.client_id, t.pairname, side_text(t.side), origin_text(t.origin),
                    state_text(t.state), t.amount, t.filled, t.price, t.sent_at});
  }
  db_.storeOrders(rows);
}

}  // namespace qz::bot
