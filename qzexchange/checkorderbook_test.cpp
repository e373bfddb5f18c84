#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "qzexchange/qzexchange.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"

namespace {

using qz::OrderBook;
using qz::TradeOrder;

TEST(CheckOrderBook, WalksTheBookFromTheBestLevel) {
  qz::testing::ExchangeAccount acc;
  qz::QZExchange& ex = acc.account();
  const OrderBook book{{{100, 1.0}, {101, 2.0}}, {{49, 1.0}, {48, 5.0}}};
  struct Case {
    const char* type;
    double amount, price;
    OrderBook book;
    double spread, covered, newprice;
  };
  const Case cases[] = {
      {"buy", 1.5, 100, book, 1.0 / 300.0, 1.5, 101.0},                // 1.0 at 100, 0.5 at 101
      {"buy", 1.5, 100, OrderBook{{{100, 1.0}}, {}}, 0.0, 1.0, -1.0},  // the side runs out
      {"buy", 3.0, 100, book, 2.0 / 300.0, 3.0, 101.0},                // a level that completes exactly
      {"sell", 2.0, 50, book, 0.03, 2.0, 48.0},
      {"sell", 0.0, 50, book, 0.02, 0.00001, 49.0},    // amount 0 walks 1e-05
      {"buy", 1.5, 0.0, book, 9.9999999, 1.5, 101.0},  // no price: no spread
      {"Buy", 1.5, 0.0, book, 9.9999999, 0.0, -1.0},   // type compared exactly
  };
  for (const Case& c : cases) {
    const TradeOrder order("ETH/BTC", c.type, c.amount, c.price, -1.0, 0);
    const qz::BookCheck r = ex.checkorderbook(c.book, order);
    EXPECT_NEAR(r.spread, c.spread, 1e-12) << c.type << " " << c.amount;
    EXPECT_NEAR(r.amount, c.covered, 1e-12) << c.type << " " << c.amount;
    EXPECT_EQ(r.newprice, c.newprice) << c.type << " " << c.amount;
    EXPECT_EQ(order.orderamount, c.amount);
  }
  EXPECT_THROW(ex.checkorderbook(book, TradeOrder("ETH/BTC", "Buy", 1.5, 100, -1.0, 0)), std::domain_error);
  EXPECT_THROW(ex.checkorderbook(OrderBook{{{1, 1}}, {}}, TradeOrder("ETH/BTC", "sell", 1, 0, -1, 0)),
               std::runtime_error);
}

TEST(CheckOrderBook, DebugOutputByLevel) {
  qz::testing::ExchangeAccount acc;
  qz::QZExchange& ex = acc.account();
  const OrderBook book{{{100, 1.0}, {101, 2.0}}, {}};
  const TradeOrder order("ETH/BTC", "buy", 1.5, 100, -1.0, 0);
  EXPECT_EQ(qz::testing::stdout_of([&] { ex.checkorderbook(book, order); }), "");
  ex.setdebug(4);
  EXPECT_EQ(qz::testing::stdout_of([&] { ex.checkorderbook(book, order); }),
            "\nDBG  checkorderbook: startup\n"
            "DBG  checkorderbook: order: coin ETH/BTC, type buy, amount 1.5, price 100.0\n"
            "DBG checkorderbook:\n"
            "DBG   ok - within limits:\n"
            "DBG - orderamount = 1.5\n"
            "DBG - real spread = 0.33%\n"
            "DBG  checkorderbook: finished\n");
}

TEST(CheckOrderBook, BookWithImpossibleLevelsIsUnusable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    qz::OrderBook book;
    const char* fault;
  };
  const Case cases[] = {
      {{{{0.031, 1.0}, {0.031, 2.0}}, {{0.030, 1.0}, {0.029, 2.0}}}, ""},  // equal prices are in order
      {{{}, {}}, ""},
      {{{{nan, 1.0}}, {}}, "ask 1 has price nan"},
      {{{{0.031, inf}}, {}}, "ask 1 has amount inf"},
      {{{{0.031, 0.0}}, {}}, "ask 1 has amount 0.0"},
      {{{}, {{0.030, 1.0}, {-0.029, 1.0}}}, "bid 2 has price -0.029"},
      {{{}, {{0.029, 1.0}, {0.030, 1.0}}}, "bid 2 at 0.03 is out of order after 0.029"},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::orderbook_fault(c.book), c.fault);
}

}  // namespace
