#include "qzbot/internal/order_store.h"

#include "qzbot/qzbot.h"

#include <algorithm>
#include <utility>

#include "qzexchange/order/order_fields.h"
#include "qzhelper/logging.h"
#include "qzhelper/strings.h"

namespace qz::bot {

std::vector<TrackedOrder> DatabaseOrderStore::load_orders() {
  std::vector<TrackedOrder> orders;
  for (const QZDatabase::OrderRow& row : db_.retrieveOrders()) {
    OrderOfCells read = order_of_cells(row);
    // A row left out keeps its key: a new order must not write over it.
    first_free_key_ = std::max(first_free_key_, read.order.key + 1);
    // Only a side's text can name none of its values.
    if (read.unread) {
      logger("qzbot")->warn("a kept order of {} has no side ('{}'): not followed",
                            strip_control(read.order.pairname), strip_control(read.unread_text));
      continue;
    }
    orders.push_back(std::move(read.order));
  }
  return orders;
}

void DatabaseOrderStore::save_order(const TrackedOrder& t) { db_.storeOrder(order_cells(t)); }

void DatabaseOrderStore::save_paper_order(const TrackedOrder& t, const PaperHoldings& account) {
  db_.storeOrderWithPaperAccount(order_cells(t), account);
}

void DatabaseOrderStore::forget_orders(const std::vector<std::int64_t>& keys) { db_.deleteOrders(keys); }

}  // namespace qz::bot

namespace qz {

std::unique_ptr<OrderStore> BotEnvironment::store_order_store(QZDatabase& db) {
  return std::make_unique<bot::DatabaseOrderStore>(db);
}

}  // namespace qz
