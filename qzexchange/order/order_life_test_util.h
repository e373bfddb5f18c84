// An account's orders over their whole life on the simulated Binance or
// KuCoin, for the tests of the order path: a real account holding 1 BTC and
// 2 ETH, its journal in memory (what a restart reads back), and the steps of
// the bot's runs (its start, an order list, a follow-up, a chat order).
//
//   struct MyTest : qz::testing::AccountLife, ::testing::WithParamInterface<Venue> {
//     MyTest() : AccountLife(GetParam()) {}
//   };
//   execute({TradeOrder(...)});  followup();  restart();
#pragma once

#include <string>
#include <vector>

#include "qzexchange/qzexchange.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/memory_order_store.h"

namespace qz::testing {

class AccountLife {
 protected:
  explicit AccountLife(Venue venue) : acc(/*real=*/true, 1.0, venue) {
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.pairs.at("ETH/BTC").setamount(2.0);
    start();
  }

  // The bot's start: the journal kept, then its first follow-up (the
  // exchange's open orders listed, the followed orders looked up); its lines.
  std::vector<std::string> start() {
    std::vector<std::string> lines;
    stdout_of([&] {
      acc.account().set_order_store(&store);
      acc.account().follow_pairs({"BTC/USDT", "ETH/BTC"});
      lines = acc.account().followup_orders().lines;
    });
    return lines;
  }
  std::vector<std::string> restart() {
    acc.restarted();
    return start();
  }

  std::vector<std::string> execute(OrderList orders) {
    ExecutionResult r;
    stdout_of([&] { r = acc.account().executeorders(orders, acc.pairs, 100.0); });
    held_back = std::move(r.held_back);
    return r.lines;
  }
  std::vector<std::string> followup() {
    std::vector<std::string> lines;
    stdout_of([&] { lines = acc.account().followup_orders().lines; });
    return lines;
  }
  // A limit order typed in the chat that stays open; its id.
  std::string chat_order(Side side, double amount, double price) {
    acc.fake.set_fill_mode(sim::FillMode::open);
    TrackedOrder p;
    stdout_of([&] { p = acc.account().place_manual_order("ETH/BTC", "limit", side, amount, price).order; });
    acc.fake.set_fill_mode(sim::FillMode::fill);
    return p.shown_id();
  }
  // A strategy order of the pair that stays open; its id.
  std::string open_order(const std::string& pair, const std::string& side, double amount, double price) {
    acc.fake.set_fill_mode(sim::FillMode::open);
    execute({TradeOrder(pair, side, amount, price, -1.0, TradeOrder::NOTHING)});
    acc.fake.set_fill_mode(sim::FillMode::fill);
    return acc.fake.orders().back().id;
  }
  static OrderList stoploss(const std::string& pair = "ETH/BTC") {
    return {TradeOrder(pair, "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)};
  }
  static OrderList strategy_buy() {
    return {TradeOrder("ETH/BTC", "buy", 0.5, 0.031, -1.0, TradeOrder::NOTHING)};
  }

  MemoryOrderStore store;
  ExchangeAccount acc;
  // The stop-loss sales the last execute held back for a reason that may pass.
  std::vector<HeldBackSale> held_back;
};

}  // namespace qz::testing
