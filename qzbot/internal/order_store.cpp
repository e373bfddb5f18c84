#include "qzbot/internal/order_store.h"

#include "qzbot/qzbot.h"

#include <algorithm>

#include "qzhelper/logging.h"
#include "qzhelper/strings.h"

namespace qz::bot {

std::vector<TrackedOrder> DatabaseOrderStore::load_orders() {
  std::vector<TrackedOrder> orders;
  for (const QZDatabase::StoredOrder& row : db_.retrieveOrders()) {
    // A row left out keeps its key: a new order must not write over it.
    first_free_key_ = std::max(first_free_key_, row.key + 1);
    const std::optional<Side> side = side_of(row.side);
    if (!side) {
      logger("qzbot")->warn("a kept order of {} has no side ('{}'): not followed",
                            strip_control(row.pairname), strip_control(row.side));
      continue;
    }
    TrackedOrder t;
    t.key = row.key;
    t.id = row.id;
    t.client_id = row.client_id;
    t.pairname = row.pairname;
    t.type = row.type;
    t.side = *side;
    t.origin = origin_of(row.origin);
    t.state = state_of(row.state);
    t.amount = row.amount;
    t.filled = row.filled;
    t.cost = row.cost;
    t.price = row.price;
    t.sent_at = row.sent_at;
    t.sent_on_exchange = row.sent_on_exchange;
    t.booked = row.booked;
    t.booked_cost = row.booked_cost;
    t.not_found = static_cast<int>(row.not_found);
    t.not_found_since = row.not_found_since;
    t.ended_at = row.ended_at;
    t.report_tag = row.report_tag;
    t.report = row.report;
    t.delivered = row.delivered;
    t.delivered_at = row.delivered_at;
    t.odd_answers = static_cast<int>(row.odd_answers);
    t.odd_answer = row.odd_answer;
    orders.push_back(std::move(t));
  }
  return orders;
}

namespace {

// The order as the table "orders" keeps it.
QZDatabase::StoredOrder row_of(const TrackedOrder& t) {
  QZDatabase::StoredOrder row;
  row.key = t.key;
  row.id = t.id;
  row.client_id = t.client_id;
  row.pairname = t.pairname;
  row.side = side_text(t.side);
  row.origin = origin_text(t.origin);
  row.state = state_text(t.state);
  row.amount = t.amount;
  row.filled = t.filled;
  row.price = t.price;
  row.sent_at = t.sent_at;
  row.sent_on_exchange = t.sent_on_exchange;
  row.type = t.type;
  row.cost = t.cost;
  row.booked = t.booked;
  row.booked_cost = t.booked_cost;
  row.not_found = t.not_found;
  row.not_found_since = t.not_found_since;
  row.ended_at = t.ended_at;
  row.report_tag = t.report_tag;
  row.report = t.report;
  row.delivered = t.delivered;
  row.delivered_at = t.delivered_at;
  row.odd_answers = t.odd_answers;
  row.odd_answer = t.odd_answer;
  return row;
}

}  // namespace

void DatabaseOrderStore::save_order(const TrackedOrder& t) { db_.storeOrder(row_of(t)); }

void DatabaseOrderStore::save_paper_order(const TrackedOrder& t, const PaperHoldings& account) {
  db_.storeOrderWithPaperAccount(row_of(t), account);
}

void DatabaseOrderStore::forget_orders(const std::vector<std::int64_t>& keys) { db_.deleteOrders(keys); }

}  // namespace qz::bot

namespace qz {

std::unique_ptr<OrderStore> BotEnvironment::store_order_store(QZDatabase& db) {
  return std::make_unique<bot::DatabaseOrderStore>(db);
}

}  // namespace qz
