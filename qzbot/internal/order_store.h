// The account's followed orders kept in the bot's SQLite store (its table
// "orders"), so that a restart goes on following them.
//
//   qz::bot::DatabaseOrderStore store(*bot.db);
//   bot.exchange->set_order_store(&store);
#pragma once

#include <vector>

#include "qzdatabase/qzdatabase.h"
#include "qzexchange/order.h"

namespace qz::bot {

class DatabaseOrderStore : public OrderStore {
 public:
  explicit DatabaseOrderStore(QZDatabase& db) : db_(db) {}
  // A row whose side is neither "buy" nor "sell" is left out with a warning.
  std::vector<TrackedOrder> load_orders() override;
  void save_orders(const std::vector<TrackedOrder>& orders) override;

 private:
  QZDatabase& db_;
};

}  // namespace qz::bot
