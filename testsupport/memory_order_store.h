// The account's journal store in memory, for the tests of the exchange
// layer: what a restart reads back, the paper account written with the last
// paper order, and a switch that makes every write fail (a full disk, a
// store locked by another program), or those of some orders (the lock taken
// between two writes).
//
//   qz::testing::MemoryOrderStore store;
//   account.set_order_store(&store);   ... store.kept, store.paper_account, store.fail = true
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qzexchange/order/order.h"

namespace qz::testing {

class MemoryOrderStore : public OrderStore {
 public:
  std::vector<TrackedOrder> load_orders() override {
    std::vector<TrackedOrder> out;
    for (const auto& [key, o] : kept) out.push_back(o);
    return out;
  }
  void save_order(const TrackedOrder& order) override {
    if (fail || fail_keys.count(order.key)) throw std::runtime_error("disk full");
    kept[order.key] = order;
    ++saves;
  }
  // Both or neither, as the bot's store writes them.
  void save_paper_order(const TrackedOrder& order, const PaperHoldings& account) override {
    save_order(order);
    paper_account = account;
    paper_writes.emplace_back(order.key, account);
  }
  void forget_orders(const std::vector<std::int64_t>& keys) override {
    for (std::int64_t k : keys) kept.erase(k);
  }
  std::map<std::int64_t, TrackedOrder> kept;                         // by key
  PaperHoldings paper_account;                                       // the last written
  std::vector<std::pair<std::int64_t, PaperHoldings>> paper_writes;  // (key, account), in order
  bool fail = false;
  std::set<std::int64_t> fail_keys;  // the writes of these orders fail
  int saves = 0;
};

}  // namespace qz::testing
