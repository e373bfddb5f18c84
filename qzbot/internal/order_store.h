// The account's order journal kept in the bot's SQLite store (its table
// "orders"), so that a kill or a restart loses no order and no report; a
// paper order with the paper account it leaves (the table "paper_account"),
// in one transaction.
//
//   qz::bot::DatabaseOrderStore store(*bot.db);
//   bot.exchange->set_order_store(&store);
#pragma once

#include <cstdint>
#include <vector>

#include "qzdatabase/qzdatabase.h"
#include "qzexchange/order/order.h"

namespace qz::bot {

class DatabaseOrderStore : public OrderStore {
 public:
  explicit DatabaseOrderStore(QZDatabase& db) : db_(db) {}
  // A row whose side is neither "buy" nor "sell" is left out with a warning.
  std::vector<TrackedOrder> load_orders() override;
  std::int64_t first_free_key() const override { return first_free_key_; }
  void save_order(const TrackedOrder& order) override;
  // The order and the paper account in the store's one transaction.
  void save_paper_order(const TrackedOrder& order, const PaperHoldings& account) override;
  void forget_orders(const std::vector<std::int64_t>& keys) override;

 private:
  QZDatabase& db_;
  std::int64_t first_free_key_ = 1;
};

}  // namespace qz::bot
