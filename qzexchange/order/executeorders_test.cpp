// Order lists, paper and real, against the loopback fake Binance (and KuCoin
// where what is tested differs by exchange).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qzexchange/qzexchange.h"
#include "qzhelper/convert.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/logged_lines.h"
#include "testsupport/memory_order_store.h"

namespace {

using qz::TradeOrder;
using qz::testing::ExchangeAccount;
using qz::testing::stdout_of;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr int kNoFlag = TradeOrder::NOTHING;
constexpr int kImmediately = TradeOrder::IMMEDIATELY;

qz::ExecutionResult run(ExchangeAccount& acc, qz::OrderList& orders, double usdt = 100.0,
                        std::string* out = nullptr) {
  qz::ExecutionResult r;
  acc.account();
  const std::string printed = stdout_of([&] { r = acc.account().executeorders(orders, acc.pairs, usdt); });
  if (out) *out = printed;
  return r;
}

TEST(ExecuteOrdersPaper, FillsInPricesAmountsAndCosts) {
  ExchangeAccount acc;
  acc.pairs.at("BTC/USDT").setamount(1.0);
  acc.pairs.at("ETH/BTC").setamount(4.0);
  qz::OrderList orders = {
      TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.0003, kNoFlag),  // price: the bid; amount from costs
      TradeOrder("ETH/BTC", "sell", 10.0, 0.0, -1.0, kNoFlag),   // price: the ask; costs from amount
      TradeOrder("ETH/BTC", "buy", -1.0, 0.031, -1.0, kNoFlag),  // both -1: dust
      TradeOrder("BTC/USDT", "buy", 0.5, 2.0, -1.0, kNoFlag),    // value 1.0 = dust level: dust
  };
  acc.fake.set_book("ETH/BTC", {{0.031, 0.001}}, {{0.030, 0.0001}});  // too thin to fill anything
  const qz::ExecutionResult r = run(acc, orders);
  EXPECT_EQ(orders[0].orderprice, 0.030);
  EXPECT_DOUBLE_EQ(orders[0].orderamount, 0.0003 / 0.030);
  EXPECT_EQ(orders[1].orderprice, 0.031);
  EXPECT_DOUBLE_EQ(orders[1].ordercosts, 10.0 * 0.031);
  EXPECT_EQ(orders[2].orderamount, -1.0 / 0.030);
  EXPECT_THAT(r.lines, ElementsAre("buy order for ETH/BTC cancelled - order book too thin",
                                   "sell order for ETH/BTC cancelled - order book too thin",
                                   "<b>cancelled</b> buy order for ETH/BTC below dustlevel",
                                   "<b>cancelled</b> buy order for BTC/USDT below dustlevel"));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 4.0);
  EXPECT_EQ(r.balance_usdt, 100.0);
}

TEST(ExecuteOrdersPaper, BuyBooksWhatTheBalancePaysFor) {
  ExchangeAccount acc;
  acc.pairs.at("BTC/USDT").setamount(0.01);
  qz::OrderList orders = {
      TradeOrder("ETH/BTC", "buy", 5.0, 0.031, 0.155, kNoFlag)};  // costs far above 0.01 BTC
  std::string out;
  const qz::ExecutionResult r = run(acc, orders, 100.0, &out);
  EXPECT_DOUBLE_EQ(orders[0].ordercosts, 0.995 * 0.01);
  EXPECT_DOUBLE_EQ(orders[0].orderamount, 0.995 * 0.01 / 0.031);  // re-sized at the walk's price
  EXPECT_DOUBLE_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.995 * 0.01 / 0.031);
  EXPECT_GE(acc.pairs.at("BTC/USDT").getamount(), 0.0);
  EXPECT_NEAR(acc.pairs.at("BTC/USDT").getamount(), 0.01 * 0.005, 1e-15);
  EXPECT_DOUBLE_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 0.031 * 29995.0);
  EXPECT_THAT(r.lines,
              ElementsAre("<b>bought</b> 0.3210 of planned amount of 0.3210 ETH/BTC for 0.0099500 btc"));
  EXPECT_THAT(out, HasSubstr("- coin amount now 0.3209677419354839 ETH/BTC\n"));
}

// Every paper order is written in the journal, as a real one is: the
// strategy's, the stop-loss's and the chat's, each filled in full and booked
// on the pairs at once (a later booking of fills leaves the buy price as the
// paper book set it), its end said by its own line, and written with the
// paper account it leaves. A store that cannot write it down keeps it from
// being booked (neither the coin, nor what paid for it, nor the buy price),
// and its line says why. Kept for the retention, then forgotten.
TEST(ExecuteOrdersPaper, EveryPaperOrderIsWrittenInTheJournal) {
  ExchangeAccount acc;
  qz::testing::MemoryOrderStore store;
  acc.account().set_order_store(&store);
  acc.pairs.at("BTC/USDT").setamount(1.0);
  acc.pairs.at("ETH/BTC").setamount(1.0);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 0.5, 0.031, -1.0, kNoFlag),
                          TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, kImmediately)};
  const qz::ExecutionResult r = run(acc, orders);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_THAT(r.report_keys, ElementsAre(0, 0));
  double balance_usdt = 100.0;
  qz::ChatPlacement chat;
  stdout_of([&] {
    chat = acc.account().place_paper_order(acc.pairs, balance_usdt, "ETH/BTC", "market", qz::Side::buy, 0.1,
                                           0.0);
  });
  ASSERT_TRUE(chat.refusal.empty());
  ASSERT_EQ(store.kept.size(), 3u);
  const std::vector<std::pair<qz::Origin, qz::Side>> expected = {{qz::Origin::strategy, qz::Side::buy},
                                                                 {qz::Origin::stoploss, qz::Side::sell},
                                                                 {qz::Origin::chat, qz::Side::buy}};
  std::size_t i = 0;
  for (const auto& [key, o] : store.kept) {
    SCOPED_TRACE(key);
    EXPECT_EQ(o.origin, expected[i].first);
    EXPECT_EQ(o.side, expected[i].second);
    EXPECT_EQ(o.state, qz::OrderState::filled);
    EXPECT_GT(o.filled, 0.0);
    EXPECT_EQ(o.filled, o.amount);
    EXPECT_EQ(o.booked, o.filled);
    EXPECT_TRUE(o.delivered);
    EXPECT_EQ(o.client_id.substr(0, 2), "qz");
    ++i;
  }
  EXPECT_EQ(store.kept.rbegin()->second.type, "market");
  EXPECT_EQ(chat.order.key, store.kept.rbegin()->first);
  EXPECT_EQ(store.paper_account, acc.account().paper_holdings(acc.pairs, balance_usdt));
  EXPECT_EQ(store.paper_account[0], std::make_pair(std::string("USDT"), balance_usdt));
  const double buyprice = acc.pairs.at("ETH/BTC").getbuyprice();
  acc.account().book_buy_prices(acc.pairs, [] { return 1.0; });
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), buyprice);
  EXPECT_TRUE(acc.account().journal().undelivered().empty());

  store.fail = true;
  acc.pairs.at("ETH/BTC").setbuyprice(1234.0);
  const qz::PaperHoldings held = acc.account().paper_holdings(acc.pairs, balance_usdt);
  qz::OrderList unwritten = {TradeOrder("ETH/BTC", "buy", 0.5, 0.031, -1.0, kNoFlag)};
  EXPECT_THAT(run(acc, unwritten, balance_usdt).lines,
              ElementsAre(AllOf(StartsWith("buy order for ETH/BTC not sent - "),
                                HasSubstr("the order could not be written down: "))));
  EXPECT_EQ(acc.account().paper_holdings(acc.pairs, balance_usdt), held);
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 1234.0);
  store.fail = false;

  acc.clock.advance(qz::OrderJournal::kRetention + 1.0);
  stdout_of([&] { acc.account().followup_orders(); });
  EXPECT_TRUE(store.kept.empty());
}

// A paper order never leaves the bot: the store gets it in one write, filled,
// or not at all. A store that took no more than the order's first write
// (the disk filled, or the bot was killed, right after it) would else keep a
// paper order "sending", which a start trading for real on the same store
// (the way to going live) looks for on the exchange and reports as not
// taken, while the stop-loss names it as an order it cannot cancel.
TEST(ExecuteOrdersPaper, APaperOrderIsWrittenDownOnceAsItEnded) {
  // Takes an order's first write only.
  struct FirstWriteOnly : qz::testing::MemoryOrderStore {
    void save_order(const qz::TrackedOrder& order) override {
      if (kept.count(order.key)) throw std::runtime_error("disk full");
      MemoryOrderStore::save_order(order);
    }
  };
  FirstWriteOnly store;
  ExchangeAccount paper;
  paper.account().set_order_store(&store);
  paper.pairs.at("ETH/BTC").setamount(1.0);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, kImmediately)};
  run(paper, orders);
  EXPECT_EQ(paper.pairs.at("ETH/BTC").getamount(), 0.0);
  for (const auto& [key, o] : store.kept) EXPECT_EQ(o.state, qz::OrderState::filled) << key;

  ExchangeAccount real(/*real=*/true);
  real.fake.set_balance("ETH", 1.0);
  real.pairs.at("ETH/BTC").setamount(1.0);
  real.account().set_order_store(&store);
  std::vector<std::string> lines;
  const double start = real.clock.now();
  for (double minutes : {0.0, 6.0, 12.0, 18.0}) {
    real.clock.set(start + minutes * 60);
    stdout_of([&] {
      for (std::string& line : real.account().followup_orders().lines) lines.push_back(std::move(line));
    });
    if (minutes == 6.0) {
      qz::OrderList stoploss = {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, kImmediately)};
      for (std::string& line : run(real, stoploss).lines) lines.push_back(std::move(line));
    }
  }
  EXPECT_THAT(lines, ElementsAre(StartsWith("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC")));
}

TEST(ExecuteOrdersPaper, BtcBuyAndSellBookUsdt) {
  ExchangeAccount acc;
  acc.pairs.at("BTC/USDT").setamount(2.0);
  qz::OrderList orders = {TradeOrder("BTC/USDT", "sell", 1.0, 29990.0, -1.0, kNoFlag),
                          TradeOrder("BTC/USDT", "buy", -1.0, 30000.0, 15000.0, kNoFlag)};
  const qz::ExecutionResult r = run(acc, orders, 100.0);
  EXPECT_THAT(r.lines,
              ElementsAre("<b>sold</b> 1.0000 of planned amount of 1.0000 BTC/USDT for $29990.0000000",
                          "<b>bought</b> 0.5000 of planned amount of 0.5000 BTC/USDT for $15000.0000000"));
  EXPECT_DOUBLE_EQ(r.balance_usdt, 100.0 + 29990.0 - 15000.0);
  EXPECT_DOUBLE_EQ(acc.pairs.at("BTC/USDT").getamount(), 1.5);
  EXPECT_DOUBLE_EQ(acc.pairs.at("BTC/USDT").getbuyprice(), 30000.0);
}

TEST(ExecuteOrdersPaper, SpreadLimitsAndImmediateSells) {
  ExchangeAccount acc;  // maxspread 0.02; bids 0.030, asks 0.031
  acc.pairs.at("BTC/USDT").setamount(1.0);
  acc.pairs.at("ETH/BTC").setamount(3.0);
  qz::OrderList orders = {
      TradeOrder("ETH/BTC", "buy", 1.0, 0.0304, -1.0, kNoFlag),        // spread 1.97 %: bought
      TradeOrder("ETH/BTC", "buy", 1.0, 0.030, -1.0, kNoFlag),         // 3.3 % > 2 %: refused
      TradeOrder("ETH/BTC", "sell", 1.0, 0.0309, -1.0, kNoFlag),       // 2.9 % <= 1.5 x 2 %: sold
      TradeOrder("ETH/BTC", "sell", 1.0, 0.0315, -1.0, kNoFlag),       // 4.8 %: refused
      TradeOrder("ETH/BTC", "sell", 1.0, 0.0315, -1.0, kImmediately),  // any spread
  };
  std::string out;
  const qz::ExecutionResult r = run(acc, orders, 100.0, &out);
  ASSERT_EQ(r.lines.size(), 5u);
  EXPECT_THAT(r.lines[0], HasSubstr("<b>bought</b> "));
  EXPECT_EQ(r.lines[1], "buy order for ETH/BTC cancelled - spread too big");
  EXPECT_THAT(r.lines[2],
              HasSubstr("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC for 0.0300000 btc"));
  EXPECT_EQ(r.lines[3], "sell order for ETH/BTC cancelled - spread too big");
  EXPECT_THAT(r.lines[4], HasSubstr("<b>sold</b> 1.0000"));
  EXPECT_THAT(out, HasSubstr("Warn - spread too big ( 3.33%, limit  2.00%) for buying ETH/BTC\n"));
  EXPECT_THAT(out, HasSubstr("Warn - spread too big ( 4.76%, limit  2.00%) for selling ETH/BTC\n"));
}

TEST(ExecuteOrdersPaper, SellOfTheWholeHoldingClearsTheBuyPrice) {
  ExchangeAccount acc;
  acc.pairs.at("BTC/USDT").setamount(1.0);
  acc.pairs.at("ETH/BTC").setamount(2.0);
  acc.pairs.at("ETH/BTC").setbuyprice(900.0);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "sell", 0.0, 0.0301, -1.0, kNoFlag)};
  qz::testing::LoggedLines log;
  const qz::ExecutionResult r = run(acc, orders);
  EXPECT_THAT(r.lines,
              ElementsAre("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.0600000 btc"));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.0);
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 0.0);
  EXPECT_DOUBLE_EQ(acc.pairs.at("BTC/USDT").getamount(), 1.06);
  EXPECT_THAT(log.take(),
              ::testing::Contains("INFO: SOLD 2.000000 ETH/BTC for price 0.030000 - sum 0.060000 btc"));
}

TEST(ExecuteOrdersPaper, QuoteOfZeroCancelsTheOrderWithItsLine) {
  ExchangeAccount acc;
  acc.fake.set_ticker("ETH/BTC", 0.0, 0.031);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag),
                          TradeOrder("BTC/USDT", "hold", 1.0, 30000.0, -1.0, kNoFlag)};
  std::string out;
  const qz::ExecutionResult r = run(acc, orders, 100.0, &out);
  EXPECT_THAT(r.lines, ElementsAre("buy order for ETH/BTC cancelled - no price: the ticker's bid is 0.0"));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.0);
  EXPECT_EQ(out,
            "- buy order for ETH/BTC cancelled - no price: the ticker's bid is 0.0\n"
            "- coin amount now 0.0 BTC/USDT\n");  // the other type: no step, only its holding line
}

TEST(ExecuteOrdersReal, BuyIsPlacedRoundedAndBookedFromTheBalances) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("USDT", 1000.0);
  acc.fake.set_balance("BTC", 1.0);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag)};
  const qz::ExecutionResult r = run(acc, orders, 5.0);
  // costs 1.0 x bid 0.030; re-sized at 0.031 to 0.967741..., sent as 0.967
  ASSERT_EQ(acc.fake.orders().size(), 1u);
  EXPECT_EQ(acc.fake.orders()[0].amount, "0.967");
  EXPECT_THAT(r.lines,
              ElementsAre("<b>bought</b> 0.9670 of planned amount of 0.9670 ETH/BTC for 0.0299770 btc, id " +
                          acc.fake.orders()[0].id));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.967);
  EXPECT_DOUBLE_EQ(acc.pairs.at("BTC/USDT").getamount(), 1.0 - 0.967 * 0.031);
  EXPECT_EQ(r.balance_usdt, 1000.0);
  EXPECT_TRUE(acc.sleeper.calls.empty());
}

TEST(ExecuteOrdersReal, OpenOrderIsReportedOpenStaysHeldAndIsFollowedUpUntilItFills) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("BTC", 1.0);
  acc.fake.set_balance("ETH", 0.5);
  acc.fake.set_fill_mode(qz::sim::FillMode::open);
  qz::OrderList orders = {
      TradeOrder("ETH/BTC", "sell", 1.0, 0.0301, -1.0, kNoFlag)};  // capped at the free 0.5
  qz::ExecutionResult r = run(acc, orders);
  ASSERT_EQ(acc.fake.orders().size(), 1u);
  const std::string id = acc.fake.orders()[0].id;
  EXPECT_EQ(acc.fake.orders()[0].amount, "0.5");
  EXPECT_EQ(orders[0].orderamount, 0.5);
  EXPECT_THAT(r.lines,
              ElementsAre("sell order for ETH/BTC: 0.0000 of 0.5000 filled, order still open, id " + id));
  EXPECT_EQ(acc.sleeper.calls, (std::vector<double>{10}));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.5);  // locked in the order, still held

  // A second sale of the strategy meanwhile sells what is free (nothing)
  // and names what the open order locks.
  qz::OrderList again = {TradeOrder("ETH/BTC", "sell", 0.5, 0.0301, -1.0, kNoFlag)};
  r = run(acc, again);
  EXPECT_THAT(r.lines, ElementsAre("sell order for ETH/BTC not sent - all ETH locked in open orders",
                                   "sell order for ETH/BTC: 0.5 ETH locked in order " + id + ", not sold"));
  EXPECT_EQ(acc.fake.orders().size(), 1u);

  // Nothing new at the next run; an hour later it fills: reported once.
  std::vector<std::string> later;
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  EXPECT_THAT(later, IsEmpty());
  acc.fake.fill_order(id, 0.5);
  acc.clock.advance(3600);
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  EXPECT_THAT(
      later,
      ElementsAre("<b>sold</b> 0.5000 of planned amount of 0.5000 ETH/BTC for 0.0150000 btc, id " + id));
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  EXPECT_THAT(later, IsEmpty());
  EXPECT_THAT(acc.account().journal().active(), IsEmpty());
}

TEST(ExecuteOrdersReal, HalfFilledOrderIsReportedSoAndItsEndOnce) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("BTC", 1.0);
  acc.fake.set_balance("ETH", 0.099);
  acc.fake.set_fill_mode(qz::sim::FillMode::partial, 0.5);
  acc.pairs.at("ETH/BTC").setamount(0.099);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "sell", 0.0, 0.0301, -1.0, kNoFlag)};
  const qz::ExecutionResult r = run(acc, orders);
  ASSERT_EQ(acc.fake.orders().size(), 1u);
  const std::string id = acc.fake.orders()[0].id;
  EXPECT_THAT(r.lines,
              ElementsAre("sell order for ETH/BTC: 0.0495 of 0.0990 filled, order still open, id " + id));
  EXPECT_DOUBLE_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.0495);  // the unsold half, locked
  acc.fake.end_order(id, "expired");
  std::vector<std::string> later;
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  EXPECT_THAT(later, ElementsAre("sell order for ETH/BTC: 0.0495 of 0.0990 filled, order expired, id " + id));
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  EXPECT_THAT(later, IsEmpty());
}

TEST(ExecuteOrdersReal, LostAnswerIsLookedUpAndFollowedUntilItsFateIsKnown) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("BTC", 1.0);
  acc.account();
  // The placement's answer is lost after it was carried out, and so is every
  // look-up's within the wait (at once, then every 3 s up to 10 s: five).
  acc.fake.lose_answer_next("/api/v3/order",
                            qz::sim::LoopbackAnswer(503, R"({"code":-1000,"msg":"Unknown error"})"));
  for (int i = 0; i < 5; ++i)
    acc.fake.lose_answer_next("/api/v3/order", qz::sim::LoopbackAnswer(502, "bad gateway"));
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag)};
  const qz::ExecutionResult r = run(acc, orders);
  const auto requests = acc.fake.server().requests("/api/v3/order");
  ASSERT_FALSE(requests.empty());
  const std::string client_id = requests[0].param("newClientOrderId");
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& q) { return q.method == "POST"; }),
            1);
  EXPECT_THAT(r.lines, ElementsAre("buy order for ETH/BTC sent, result unknown, id " + client_id));
  double waited = 0.0;
  for (double w : acc.sleeper.calls) waited += w;
  EXPECT_EQ(waited, 10.0);  // looked up until the wait had passed

  std::vector<std::string> later;
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  ASSERT_EQ(acc.fake.orders().size(), 1u);
  EXPECT_THAT(later,
              ElementsAre("<b>bought</b> 0.9670 of planned amount of 0.9670 ETH/BTC for 0.0299770 btc, id " +
                          acc.fake.orders()[0].id));
  stdout_of([&] { later = acc.account().followup_orders().lines; });
  EXPECT_THAT(later, IsEmpty());
}

class OnBothExchanges : public ::testing::TestWithParam<qz::testing::Venue> {};

// While the account's own buy of a coin is open, no second buy goes out;
// once it has ended (and was reported), the next one does.
TEST_P(OnBothExchanges, AnOpenBuyKeepsASecondOffUntilItEnds) {
  struct Case {
    const char* side;
    double price;
    const char* pending;
  };
  for (const Case& c : {Case{"buy", 0.031, "purchase"}}) {
    SCOPED_TRACE(c.side);
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.fake.set_fill_mode(qz::sim::FillMode::open);
    auto order = [&] {
      return qz::OrderList{TradeOrder("ETH/BTC", c.side, 0.5, c.price, -1.0, kImmediately)};
    };
    qz::OrderList first = order();
    qz::ExecutionResult r = run(acc, first);
    ASSERT_EQ(acc.fake.orders().size(), 1u);
    const std::string id = acc.fake.orders()[0].id;
    EXPECT_THAT(r.lines, ElementsAre(::testing::EndsWith(", order still open, id " + id)));

    qz::OrderList second = order();
    r = run(acc, second);
    EXPECT_THAT(r.lines, ElementsAre(std::string(c.side) + " order for ETH/BTC not sent - " + c.pending +
                                     " pending in order " + id));
    EXPECT_EQ(acc.fake.orders().size(), 1u);

    acc.fake.fill_order(id, qz::to_float(acc.fake.orders()[0].amount));
    std::vector<std::string> later;
    stdout_of([&] { later = acc.account().followup_orders().lines; });
    EXPECT_THAT(later, ElementsAre(::testing::EndsWith(", id " + id)));
    qz::OrderList third = order();
    run(acc, third);
    EXPECT_EQ(acc.fake.orders().size(), 2u);
  }
}

// A sale whose answer was lost and that the exchange never took: its
// look-ups say "not found". That may still be the exchange listing it late,
// so it is given up only when three follow-ups in a row said so over ten
// minutes since the first of them; a sale of the coin is not held back
// meanwhile (it sells what is free). Then it is reported not taken, once.
TEST_P(OnBothExchanges, AnOrderNeverTakenIsGivenUpAfterFollowUpsInARowOverTenMinutes) {
  ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
  acc.fake.set_balance("BTC", 1.0);
  acc.fake.set_balance("ETH", 2.0);
  acc.account();
  acc.fake.fail_next(acc.order_path(), qz::sim::LoopbackAnswer(502, "bad gateway"));
  const double sent = acc.clock.now();
  qz::OrderList lost = {TradeOrder("ETH/BTC", "sell", 1.0, 0.030, -1.0, kNoFlag)};
  qz::ExecutionResult r = run(acc, lost);
  ASSERT_EQ(r.lines.size(), 1u);
  ASSERT_THAT(r.lines[0], ::testing::StartsWith("sell order for ETH/BTC sent, result unknown, id "));
  const std::string client_id = r.lines[0].substr(r.lines[0].rfind(' ') + 1);
  EXPECT_TRUE(acc.fake.orders().empty());

  std::vector<std::string> later;
  auto followup_at = [&](double minutes) {
    acc.clock.set(sent + minutes * 60);
    stdout_of([&] { later = acc.account().followup_orders().lines; });
  };
  followup_at(5);
  EXPECT_THAT(later, IsEmpty());
  qz::OrderList stoploss = {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, kImmediately)};
  r = run(acc, stoploss);
  // Its cancel by the client id finds nothing on the exchange.
  EXPECT_THAT(r.lines,
              ElementsAre(StartsWith("sell order for ETH/BTC: order " + client_id +
                                     " not cancelled before the stop-loss sale - "),
                          ::testing::StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC")));
  for (double minutes : {9.0, 14.0}) {
    followup_at(minutes);
    EXPECT_THAT(later, IsEmpty()) << minutes;  // three in a row, but not over ten minutes yet
  }
  followup_at(16);
  EXPECT_THAT(later, ElementsAre("sell order for ETH/BTC not taken by the exchange, id " + client_id));
  followup_at(17);
  EXPECT_THAT(later, IsEmpty());
  EXPECT_THAT(acc.account().journal().active(), IsEmpty());
}

// An order the exchange took, with its id, that the exchange later no longer
// knows (cancelled by hand and purged, say): one "not found", or a few within
// minutes, may still be the exchange catching up; only three follow-ups in a
// row over ten minutes give it up. It is reported once, no longer followed,
// and the coin's side is free again. An order listed open at the start
// counts from its creation on the exchange.
TEST_P(OnBothExchanges, AnOrderTheExchangeNoLongerKnowsIsGivenUpOnlyAfterFollowUpsInARowOverTenMinutes) {
  for (const bool adopted : {false, true}) {
    SCOPED_TRACE(adopted ? "listed open at the start" : "placed by the account");
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    const double sent = acc.clock.now();
    std::string id;
    if (adopted) {
      id = acc.fake.add_open_order("ETH/BTC", "sell", "0.035", "1");
      acc.clock.set(sent + 5 * 60);  // the start, 5 minutes after the order was made
      stdout_of([&] {
        acc.account().follow_pairs({"ETH/BTC"});
        acc.account().followup_orders();
      });
    } else {
      acc.fake.set_fill_mode(qz::sim::FillMode::open);
      qz::OrderList sale = {TradeOrder("ETH/BTC", "sell", 1.0, 0.030, -1.0, kNoFlag)};
      run(acc, sale);
      ASSERT_EQ(acc.fake.orders().size(), 1u);
      id = acc.fake.orders()[0].id;
      acc.fake.set_fill_mode(qz::sim::FillMode::fill);
    }
    ASSERT_EQ(acc.account().journal().active().size(), 1u);
    acc.fake.forget_order(id);

    std::vector<std::string> later;
    qz::testing::LoggedLines log;
    for (double minutes : {9.0, 11.0, 15.0}) {
      acc.clock.set(sent + minutes * 60);
      stdout_of([&] { later = acc.account().followup_orders().lines; });
      EXPECT_THAT(later, IsEmpty()) << minutes;
    }
    acc.clock.set(sent + 20 * 60);
    stdout_of([&] { later = acc.account().followup_orders().lines; });
    EXPECT_THAT(later, ElementsAre("sell order for ETH/BTC no longer known to the exchange, id " + id));
    stdout_of([&] { later = acc.account().followup_orders().lines; });
    EXPECT_THAT(later, IsEmpty());
    EXPECT_THAT(acc.account().journal().active(), IsEmpty());
    const auto lines = log.take();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("ERROR", 0) == 0; }),
              0)
        << ::testing::PrintToString(lines);
    qz::OrderList strategy = {TradeOrder("ETH/BTC", "sell", 0.5, 0.030, -1.0, kNoFlag)};
    const qz::ExecutionResult r = run(acc, strategy);
    EXPECT_THAT(r.lines,
                ElementsAre(::testing::StartsWith("<b>sold</b> 0.5000 of planned amount of 0.5000 ETH/BTC")));
  }
}

// The ticker's answer for one pair with its best bid and ask as the
// exchange writes them (as text, so that "nan" reaches the account).
qz::sim::LoopbackAnswer ticker_answer(qz::testing::Venue venue, const std::string& bid,
                                      const std::string& ask) {
  if (venue == qz::testing::Venue::kucoin) {
    return {200, R"({"code":"200000","data":{"sequence":"1","price":")" + bid + R"(","bestBid":")" + bid +
                     R"(","bestAsk":")" + ask + R"(","time":1700000000000}})"};
  }
  return {200, R"({"symbol":"X","bidPrice":")" + bid + R"(","bidQty":"1","askPrice":")" + ask +
                   R"(","askQty":"1"})"};
}

// An order whose ticker gives no price (a quote of 0, as a real exchange's
// ticker shows an empty side of the book, negative, or not finite) is
// cancelled with its reason, and the next order of the list goes out.
TEST_P(OnBothExchanges, AnOrderWithoutAPriceIsCancelledWithItsLineAndTheListGoesOn) {
  struct Case {
    const char* type;  // of the ETH order
    const char* bid;
    const char* ask;
    const char* why;  // after "cancelled - no price: "
  };
  const Case cases[] = {
      {"sell", "0", "0.031", "the ticker's bid is 0.0"},
      {"buy", "0.030", "0", "the ticker's ask is 0.0"},
      {"buy", "0", "0", "the ticker's ask is 0.0"},
      {"buy", "0", "0.031", "the ticker's bid is 0.0"},
      {"sell", "-1", "0.031", "the ticker's bid is -1.0"},
      // A strategy order's failed read costs it this run; a stop-loss sale
      // reads again (see AStopLossSaleReadsItsTickerAndBookAgain).
      {"buy", "nan", "0.031", "ticker not read - BadResponse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " at bid " + c.bid + ", ask " + c.ask);
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.account();
    const std::string ticker_path = GetParam() == qz::testing::Venue::kucoin
                                        ? "/api/v1/market/orderbook/level1"
                                        : "/api/v3/ticker/bookTicker";
    acc.fake.fail_next(ticker_path, ticker_answer(GetParam(), "29990", "30000"));  // BTC/USDT, read first
    acc.fake.fail_next(ticker_path, ticker_answer(GetParam(), c.bid, c.ask));
    qz::OrderList orders = {TradeOrder("ETH/BTC", c.type, 1.0, 0.0, -1.0, kImmediately),
                            TradeOrder("BTC/USDT", "sell", 0.1, 0.0, -1.0, kImmediately)};
    qz::testing::LoggedLines log;
    const qz::ExecutionResult r = run(acc, orders);
    ASSERT_EQ(r.lines.size(), 2u) << ::testing::PrintToString(r.lines);
    const std::string line = std::string(c.type) + " order for ETH/BTC cancelled - no price: " + c.why;
    EXPECT_THAT(r.lines[0], ::testing::StartsWith(line));
    EXPECT_THAT(log.take(), ::testing::Contains(::testing::StartsWith("WARNING: " + line)));
    EXPECT_THAT(r.lines[1], ::testing::StartsWith("<b>sold</b> 0.1000 of planned amount of 0.1000 BTC/USDT"));
    ASSERT_EQ(acc.fake.orders().size(), 1u);
    EXPECT_EQ(acc.fake.orders()[0].symbol, "BTC/USDT");
  }
}

// BTC's own quote is checked like every other: with none, a stop-loss sale
// of a /BTC pair is never judged dust on it (it goes out), any other order
// valued through BTC is not sent and says why, and the list goes on.
TEST_P(OnBothExchanges, WithoutABtcPriceTheStopLossStillSellsAndOthersSayWhy) {
  struct Case {
    const char* bid;
    const char* ask;
    const char* why;
  };
  const Case cases[] = {{"0", "30000", "BTC/USDT: the ticker's bid is 0.0"},
                        {"nan", "30000", "BTC/USDT: ticker not read - BadResponse: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.pairs.at("ETH/BTC").setamount(2.0);
    acc.account();
    const std::string ticker_path = GetParam() == qz::testing::Venue::kucoin
                                        ? "/api/v1/market/orderbook/level1"
                                        : "/api/v3/ticker/bookTicker";
    acc.fake.fail_next(ticker_path, ticker_answer(GetParam(), c.bid, c.ask));  // BTC/USDT, read first
    qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 0.5, 0.0, -1.0, kNoFlag),
                            TradeOrder("ETH/BTC", "sell", 0.0, 1800.0, -1.0, kImmediately)};
    const qz::ExecutionResult r = run(acc, orders);
    EXPECT_THAT(r.lines,
                ElementsAre(StartsWith(std::string("buy order for ETH/BTC cancelled - no price: ") + c.why),
                            StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC")));
  }
}

// A stop-loss order carries a USDT price for a /BTC pair: its dust value is
// taken at the pair's own price, as for the strategy's sale of the same
// coins (0.1 ETH at 0.0012 BTC x 30000 = 3.6 USDT, under a dust level of 5).
TEST(ExecuteOrdersPaper, AStopLossSaleIsJudgedDustAtThePairsOwnPrice) {
  ExchangeAccount acc(/*real=*/false, 5.0);
  acc.pairs.at("ETH/BTC").setamount(0.1);
  acc.fake.set_book("ETH/BTC", {{0.0012, 2.0}}, {{0.0011, 3.0}});
  acc.fake.set_ticker("ETH/BTC", 0.0011, 0.0012);
  for (const int flag : {kNoFlag, kImmediately}) {
    qz::OrderList orders = {
        TradeOrder("ETH/BTC", "sell", 0.0, flag == kImmediately ? 36.0 : 0.0, -1.0, flag)};
    EXPECT_THAT(run(acc, orders).lines,
                ElementsAre("<b>cancelled</b> sell order for ETH/BTC below dustlevel"))
        << flag;
  }
}

// An order book that cannot be read (here an answer that is no book)
// costs its order only, with its line; the next order goes out. (The
// strategy's sale: a stop-loss sale reads it again, see
// AStopLossSaleReadsItsTickerAndBookAgain.)
TEST_P(OnBothExchanges, AnOrderBookNotReadCancelsItsOrderWithItsLine) {
  ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
  acc.fake.set_balance("BTC", 1.0);
  acc.fake.set_balance("ETH", 2.0);
  acc.account();
  const bool kucoin = GetParam() == qz::testing::Venue::kucoin;
  acc.fake.fail_next(kucoin ? "/api/v1/market/orderbook/level2_100" : "/api/v3/depth",
                     {200, kucoin ? R"({"code":"200000","data":{"bids":"none","asks":[]}})"
                                  : R"({"lastUpdateId":1,"bids":"none","asks":[]})"});
  qz::OrderList orders = {TradeOrder("ETH/BTC", "sell", 1.0, 0.0, -1.0, kNoFlag),
                          TradeOrder("BTC/USDT", "sell", 0.1, 0.0, -1.0, kImmediately)};
  const qz::ExecutionResult r = run(acc, orders);
  ASSERT_EQ(r.lines.size(), 2u) << ::testing::PrintToString(r.lines);
  EXPECT_THAT(r.lines[0], ::testing::StartsWith(
                              "sell order for ETH/BTC cancelled - order book not read - BadResponse: "));
  EXPECT_THAT(r.lines[1], ::testing::StartsWith("<b>sold</b> 0.1000 of planned amount of 0.1000 BTC/USDT"));
  ASSERT_EQ(acc.fake.orders().size(), 1u);
  EXPECT_EQ(acc.fake.orders()[0].symbol, "BTC/USDT");
}

// The bot's own sale whose placement was answered with an error, looked up
// in vain and booked by the exchange after all: its exchange id is not
// known, its coins are locked. The stop-loss cancels it by the client id it
// was sent with and sells them too.
TEST_P(OnBothExchanges, AStopLossSaleCancelsAnOwnOrderWhoseIdIsNotKnownByItsClientId) {
  ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
  acc.fake.set_balance("BTC", 1.0);
  acc.fake.set_balance("ETH", 2.0);
  acc.account();
  acc.fake.set_fill_mode(qz::sim::FillMode::open);
  acc.fake.hold_next(acc.order_path(), qz::sim::LoopbackAnswer(502, "bad gateway"), "POST");
  qz::OrderList sale = {TradeOrder("ETH/BTC", "sell", 1.0, 0.030, -1.0, kNoFlag)};
  qz::ExecutionResult r = run(acc, sale);
  ASSERT_THAT(r.lines, ElementsAre(StartsWith("sell order for ETH/BTC sent, result unknown, id ")));
  const std::string client_id = r.lines[0].substr(r.lines[0].rfind(' ') + 1);
  acc.fake.carry_out_held();
  ASSERT_EQ(acc.fake.balance("ETH").used, 1.0);

  acc.fake.set_fill_mode(qz::sim::FillMode::fill);
  acc.pairs.at("ETH/BTC").setamount(2.0);
  qz::OrderList stoploss = {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, kImmediately)};
  r = run(acc, stoploss);
  ASSERT_EQ(acc.fake.orders().size(), 2u);
  EXPECT_EQ(acc.fake.orders()[0].status, "canceled");
  EXPECT_THAT(r.lines,
              ::testing::Contains(StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC")))
      << ::testing::PrintToString(r.lines);
  EXPECT_EQ(acc.fake.balance("ETH").total, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, OnBothExchanges,
                         ::testing::Values(qz::testing::Venue::binance, qz::testing::Venue::kucoin),
                         [](const ::testing::TestParamInfo<qz::testing::Venue>& info) {
                           return info.param == qz::testing::Venue::binance ? "binance" : "kucoin";
                         });

// A stop-loss sale is not dropped for one failed read: its ticker and its
// book are read again within the run. The ticker only serves the dust test
// there, so with none the sale still goes out at the book's price; without a
// book there is no price, and the line says so.
TEST_P(OnBothExchanges, AStopLossSaleReadsItsTickerAndBookAgain) {
  const bool kucoin = GetParam() == qz::testing::Venue::kucoin;
  const std::string ticker_path = kucoin ? "/api/v1/market/orderbook/level1" : "/api/v3/ticker/bookTicker";
  const std::string book_path = kucoin ? "/api/v1/market/orderbook/level2_100" : "/api/v3/depth";
  const qz::sim::LoopbackAnswer no_book{200, kucoin ? R"({"code":"200000","data":{"bids":"none","asks":[]}})"
                                                    : R"({"lastUpdateId":1,"bids":"none","asks":[]})"};
  constexpr int kAll = qz::QZExchange::kStopLossReadTries;
  struct Case {
    int bad_tickers;
    int bad_books;
    const char* line;  // its start
  };
  const Case cases[] = {
      {1, 0, "<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC"},
      {kAll, 0, "<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC"},
      {0, 1, "<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC"},
      {0, kAll, "sell order for ETH/BTC cancelled - order book not read - BadResponse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bad_tickers) + " tickers, " + std::to_string(c.bad_books) +
                 " books not read");
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.account();
    acc.fake.fail_next(ticker_path, ticker_answer(GetParam(), "29990", "30000"));  // BTC/USDT, read first
    for (int i = 0; i < c.bad_tickers; ++i)
      acc.fake.fail_next(ticker_path, ticker_answer(GetParam(), "nan", "0.031"));
    for (int i = 0; i < c.bad_books; ++i) acc.fake.fail_next(book_path, no_book);
    qz::OrderList orders = {TradeOrder("ETH/BTC", "sell", 0.0, 1800.0, -1.0, kImmediately)};
    acc.pairs.at("ETH/BTC").setamount(1.0);
    const qz::ExecutionResult r = run(acc, orders);
    EXPECT_THAT(r.lines, ElementsAre(StartsWith(c.line)));
    EXPECT_EQ(acc.fake.orders().size(), std::string(c.line).rfind("<b>sold</b>", 0) == 0 ? 1u : 0u);
  }
}

// Below the smallest amount the exchange takes, the line says so (and not
// only "didn't work").
TEST_P(OnBothExchanges, AnAmountBelowTheMinimumIsNamed) {
  ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
  acc.fake.set_balance("BTC", 1.0);
  acc.fake.set_balance("ETH", 2.0);
  acc.fake.set_limits("ETH/BTC", "0.0001", "9000000", "1000000", "0.1");
  // 0.0951 goes out as 0.095 (the lot step is 0.001).
  qz::OrderList orders = {TradeOrder("ETH/BTC", "sell", 0.0951, 0.030, -1.0, kNoFlag)};
  const qz::ExecutionResult r = run(acc, orders);
  EXPECT_THAT(r.lines, ElementsAre("sell order for ETH/BTC not sent - amount 0.095 is below the exchange's "
                                   "minimum 0.1"));
  EXPECT_TRUE(acc.fake.orders().empty());
}

// A market the exchange lists as not trading (Binance's status BREAK,
// KuCoin's enableTrading false) gets no order, real or paper, whoever asks
// (the strategy, the stop-loss): the chat hears it once while the market
// stays so, the console and the log at every run. Such a listing is read
// again at each run: listed as trading again, its orders go out.
TEST_P(OnBothExchanges, AMarketNotTradingGetsNoOrderAndIsSaidOnce) {
  for (const bool real : {true, false}) {
    SCOPED_TRACE(real ? "real" : "paper");
    ExchangeAccount acc(real, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.pairs.at("BTC/USDT").setamount(1.0);
    acc.pairs.at("ETH/BTC").setamount(2.0);
    acc.fake.set_trading("ETH/BTC", false);
    auto orders = [] {
      return qz::OrderList{TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag),
                           TradeOrder("ETH/BTC", "sell", 1.0, 0.0, -1.0, kImmediately),
                           TradeOrder("BTC/USDT", "sell", 0.01, 0.0, -1.0, kImmediately)};
    };
    const std::string closed = " order for ETH/BTC not sent - the exchange lists ETH/BTC as not trading";
    qz::testing::LoggedLines log;
    qz::OrderList first = orders();
    std::string out;
    qz::ExecutionResult r = run(acc, first, 100.0, &out);
    ASSERT_EQ(r.lines.size(), 3u) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.lines[0], "buy" + closed);
    EXPECT_EQ(r.lines[1], "sell" + closed);
    EXPECT_THAT(r.lines[2], StartsWith("<b>sold</b> 0.0100 of planned amount of 0.0100 BTC/USDT"));
    EXPECT_THAT(log.take(), ::testing::Contains(StartsWith("WARNING: sell" + closed)));
    qz::OrderList second = orders();
    r = run(acc, second, 100.0, &out);
    ASSERT_EQ(r.lines.size(), 1u) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(out, HasSubstr("- sell" + closed + "\n"));
    EXPECT_THAT(log.take(), ::testing::Contains(StartsWith("WARNING: sell" + closed)));
    if (real) {
      ASSERT_EQ(acc.fake.orders().size(), 2u);
      for (const auto& o : acc.fake.orders()) EXPECT_EQ(o.symbol, "BTC/USDT");
    } else {
      EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 2.0);
    }
    acc.fake.set_trading("ETH/BTC", true);
    qz::OrderList third = orders();
    r = run(acc, third, 100.0, &out);
    EXPECT_THAT(r.lines,
                ::testing::Contains(StartsWith("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC")))
        << ::testing::PrintToString(r.lines);
  }
}

// A stop-loss sale the exchange refuses for the request rate waits what it
// asks and goes out again within the run (in an hour's wait for the next run
// the coins would go unprotected); a wait beyond a couple of minutes (a ban)
// is not waited out here. Any order refused for the rate says why.
TEST_P(OnBothExchanges, AStopLossSaleRefusedForTheRateGoesOutAfterTheWait) {
  const bool kucoin = GetParam() == qz::testing::Venue::kucoin;
  const std::string sold = "<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC";
  const std::string refused =
      "sell order for ETH/BTC didn't work - the exchange refused it for the request rate";
  const std::string weight =
      kucoin ? " (429000 Too Many Requests)"
             : " (-1003 Too much request weight used; current limit is 1200 request weight "
               "per 1 MINUTE. Please use WebSocket Streams for live updates to avoid "
               "polling the API.)";
  // Binance refuses new orders past their count with 429, -1015 and no
  // Retry-After (the client then waits 10 s).
  const qz::sim::LoopbackAnswer order_count{
      429, R"({"code":-1015,"msg":"Too many new orders; current limit is 50 orders per 10 SECOND."})"};
  struct Case {
    int flag;
    double wait;
    int status;  // 0: order_count
    std::string line;
    // During the wait the book's bids fall from 0.030 to 0.025, or the book
    // can no longer be read (the resend keeps the price before the wait).
    enum { same, falls, unread } book = same;
  };
  std::vector<Case> cases = {
      {kImmediately, 2.0, 429, sold},
      {kNoFlag, 2.0, 429, refused + weight + " and asks to wait 2 s"},
      {kImmediately, 2.0, 429, sold, Case::falls},
      {kImmediately, 2.0, 429, sold, Case::unread},
  };
  if (kucoin) {
    cases.push_back({kImmediately, 2.0, 200, sold});
  } else {
    cases.push_back(
        {kImmediately, 7200.0, 418,
         refused + " (-1003 Way too much request weight used; IP banned until 1700007200000. Please use "
                   "WebSocket Streams for live updates to avoid bans.) and asks to wait 7200 s"});
    cases.push_back({kImmediately, 10.0, 0, sold});
    cases.push_back(
        {kNoFlag, 10.0, 0,
         refused + " (-1015 Too many new orders; current limit is 50 orders per 10 SECOND.) and asks to "
                   "wait 10 s"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.wait) + " " + std::to_string(c.status));
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.account();
    if (c.status == 0) {
      acc.fake.fail_next(acc.order_path(), order_count, "POST");
    } else {
      acc.fake.limit_rate_next(acc.order_path(), c.wait, c.status, "POST");
    }
    acc.sleeper.on_sleep = [&](double) {
      if (c.book == Case::falls)
        acc.fake.set_book("ETH/BTC", {{0.026, 2.0}, {0.027, 5.0}}, {{0.025, 3.0}, {0.024, 1.0}});
      for (int i = 0; c.book == Case::unread && i < qz::QZExchange::kStopLossReadTries; ++i)
        acc.fake.fail_next(kucoin ? "/api/v1/market/orderbook/level2_100" : "/api/v3/depth", {503, "{}"});
      acc.sleeper.on_sleep = nullptr;
    };
    qz::OrderList orders = {
        TradeOrder("ETH/BTC", "sell", 1.0, c.flag == kImmediately ? 1800.0 : 0.030, -1.0, c.flag)};
    const double before = acc.clock.now();
    std::string out;
    const qz::ExecutionResult r = run(acc, orders, 100.0, &out);
    ASSERT_EQ(r.lines.size(), 1u) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines[0], StartsWith(c.line));
    ASSERT_EQ(acc.fake.orders().size(), c.line == sold ? 1u : 0u);
    EXPECT_EQ(out.find("the sell order goes out again at the price before it, 0.03") != std::string::npos,
              c.book == Case::unread)
        << out;
    if (c.line == sold) {
      EXPECT_GE(acc.clock.now() - before, c.wait);
      // Priced from the book read after the wait, not the one before it.
      const double price = c.book == Case::falls ? 0.025 : 0.030;
      EXPECT_EQ(std::stod(acc.fake.orders()[0].price), price);
      EXPECT_EQ(acc.account().journal().orders().front().price, price);
    }
    // One order in the journal, with one end.
    ASSERT_EQ(acc.account().journal().orders().size(), 1u);
  }
}

// While the exchange asks for short waits, the stop-loss tries its cancels
// and its sale again within the run, bounded by the time waited in all (a
// few minutes), not by a count: four refusals of 2 s, a cancel of the bot's
// own open sale refused once; refusals of 100 s end it after the budget.
TEST_P(OnBothExchanges, TheStopLossTriesAgainWhileTheExchangeAsksForShortWaits) {
  const bool kucoin = GetParam() == qz::testing::Venue::kucoin;
  struct Case {
    const char* what;
    int sale_refusals;
    double wait;
    bool own_order;  // the bot's own sale of 1 ETH is open, its cancel refused once
    bool sold;
  };
  const Case cases[] = {
      {"four short refusals of the sale", 4, 2.0, false, true},
      {"the cancel of the own order refused", 0, 2.0, true, true},
      {"refusals past the budget", 7, 100.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExchangeAccount acc(/*real=*/true, 1.0, GetParam());
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.account();
    if (c.own_order) {
      acc.fake.set_fill_mode(qz::sim::FillMode::open);
      qz::OrderList sale = {TradeOrder("ETH/BTC", "sell", 1.0, 0.030, -1.0, kNoFlag)};
      run(acc, sale);
      acc.fake.set_fill_mode(qz::sim::FillMode::fill);
      ASSERT_EQ(acc.fake.orders().size(), 1u);
      const std::string id = acc.fake.orders()[0].id;
      acc.fake.limit_rate_next(kucoin ? "/api/v1/orders/" + id : "/api/v3/order", c.wait, 429, "DELETE");
    }
    for (int i = 0; i < c.sale_refusals; ++i) acc.fake.limit_rate_next(acc.order_path(), c.wait, 429, "POST");
    acc.pairs.at("ETH/BTC").setamount(2.0);
    qz::OrderList stoploss = {TradeOrder("ETH/BTC", "sell", 0.0, 1800.0, -1.0, kImmediately)};
    const qz::ExecutionResult r = run(acc, stoploss);
    if (c.sold) {
      EXPECT_THAT(r.lines, ::testing::Contains(StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000")))
          << ::testing::PrintToString(r.lines);
      EXPECT_EQ(acc.fake.balance("ETH").total, 0.0);
    } else {
      EXPECT_THAT(r.lines, ElementsAre(StartsWith(
                               "sell order for ETH/BTC didn't work - the exchange refused it for the request "
                               "rate")));
      // Sent again while the waits stay within the budget (KuCoin's are read as 60 s at most).
      const double wait = kucoin ? 60.0 : c.wait;
      const auto requests = acc.fake.server().requests(acc.order_path());
      EXPECT_EQ(
          std::count_if(requests.begin(), requests.end(), [](const auto& q) { return q.method == "POST"; }),
          1 + static_cast<long>(qz::QZExchange::kStopLossRateBudget / wait));
    }
  }
}

TEST(ExecuteOrdersReal, OrdersBreakingTheExchangeLimitsAreNotSent) {
  struct Case {
    const char* symbol;
    const char* min_cost;
    const char* max_amount;
    const char* max_price;
    TradeOrder order;
    const char* line;
  };
  const Case cases[] = {
      {"ETH/BTC", "0.01", "", "", TradeOrder("ETH/BTC", "sell", 0.333, 0.030, -1.0, kNoFlag),
       "sell order for ETH/BTC not sent - order value 0.00999 is below the exchange's minimum 0.01"},
      {"ETH/BTC", "", "1", "", TradeOrder("ETH/BTC", "sell", 2.0, 0.030, -1.0, kNoFlag),
       "sell order for ETH/BTC not sent - amount 2 is above the exchange's maximum 1"},
      {"ETH/BTC", "", "", "0.0305", TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag),
       "buy order for ETH/BTC not sent - price 0.031 is above the exchange's maximum 0.0305"},
  };
  for (const Case& c : cases) {
    ExchangeAccount acc(/*real=*/true);
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.fake.set_balance("USDT", 1000.0);
    acc.fake.set_limits(c.symbol, c.min_cost, c.max_amount, c.max_price);
    qz::OrderList orders = {c.order};
    std::string out;
    const qz::ExecutionResult r = run(acc, orders, 100.0, &out);
    EXPECT_THAT(r.lines, ElementsAre(c.line));
    EXPECT_TRUE(acc.fake.orders().empty()) << c.line;
  }
}

// A book that cannot be used costs its pair's orders of this run, each with
// its line, and the rest of the list goes out (a stop-loss selling ETH, then
// BTC).
TEST(ExecuteOrdersReal, UnusableBookCostsItsPairsOrdersOnly) {
  using Levels = std::vector<qz::BookLevel>;
  struct Case {
    Levels asks, bids;
    const char* type;  // of the ETH orders
    const char* why;   // "": the book is usable
  };
  const Case cases[] = {
      {{{0.031, 2.0}}, {}, "sell", "no bids"},
      {{}, {{0.030, 3.0}}, "buy", "no asks"},
      {{{0.031, 2.0}}, {{0.0312, 3.0}}, "sell", "crossed: best bid 0.0312 is at or above best ask 0.031"},
      {{{0.031, 2.0}}, {{0.031, 3.0}}, "buy", "crossed: best bid 0.031 is at or above best ask 0.031"},
      {{{0.0, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}}, "buy", "ask 1 has price 0.0"},
      {{{0.031, 2.0}, {0.032, -5.0}}, {{0.030, 3.0}}, "buy", "ask 2 has amount -5.0"},
      {{{0.032, 2.0}, {0.031, 5.0}}, {{0.030, 3.0}}, "sell", "ask 2 at 0.031 is out of order after 0.032"},
      {{{0.031, 2.0}}, {{0.029, 3.0}, {0.030, 1.0}}, "sell", "bid 2 at 0.03 is out of order after 0.029"},
      {{{0.031, 2.0}}, {{0.030, 3.0}}, "sell", ""},  // one level a side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExchangeAccount acc(/*real=*/true);
    acc.fake.set_balance("BTC", 1.0);
    acc.fake.set_balance("ETH", 2.0);
    acc.fake.set_book("ETH/BTC", c.asks, c.bids);
    acc.fake.set_ticker("ETH/BTC", 0.030, 0.031);
    qz::OrderList orders = {TradeOrder("ETH/BTC", c.type, 1.0, 0.0, -1.0, kImmediately),
                            TradeOrder("ETH/BTC", c.type, 1.0, 0.0, -1.0, kImmediately),
                            TradeOrder("BTC/USDT", "sell", 0.1, 0.0, -1.0, kImmediately)};
    qz::testing::LoggedLines log;
    const qz::ExecutionResult r = run(acc, orders);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_THAT(r.lines[2], ::testing::StartsWith("<b>sold</b> 0.1000 of planned amount of 0.1000 BTC/USDT"));
    const auto lines = log.take();
    const auto logged = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("unusable") != std::string::npos;
    });
    if (*c.why == '\0') {
      EXPECT_THAT(r.lines[0],
                  ::testing::StartsWith("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC"));
      EXPECT_EQ(acc.fake.orders().size(), 3u);
      EXPECT_EQ(logged, 0);
      continue;
    }
    const std::string line =
        std::string(c.type) + " order for ETH/BTC cancelled - order book unusable: " + c.why;
    EXPECT_THAT(r.lines, ElementsAre(line, line, r.lines[2]));
    EXPECT_EQ(acc.fake.orders().size(), 1u);
    EXPECT_EQ(logged, 1);
    EXPECT_THAT(lines, ::testing::Contains("WARNING: order book of ETH/BTC unusable (" + std::string(c.why) +
                                           ") - no order for ETH/BTC this run"));
  }
}

// A failure inside one order's step costs that order only.
TEST(ExecuteOrdersReal, AFailingOrderCostsItselfOnly) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("BTC", 1.0);
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", std::nan(""), 0.031, 0.03, kNoFlag),  // walks nothing
                          TradeOrder("BTC/USDT", "sell", 0.1, 0.0, -1.0, kImmediately)};
  const qz::ExecutionResult r = run(acc, orders);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(
      r.lines[0],
      "buy order for ETH/BTC not sent - Error: checkorderbook: nothing of ETH/BTC walked for a buy order");
  EXPECT_THAT(r.lines[1], ::testing::StartsWith("<b>sold</b> 0.1000"));
}

TEST(ExecuteOrdersReal, NoBalancesMeansNoOrders) {
  ExchangeAccount acc(/*real=*/true);
  for (int i = 0; i < 5; ++i) acc.fake.fail_next("/api/v3/account", {500, "{}"});
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag),
                          TradeOrder("BTC/USDT", "sell", 0.1, 0.0, -1.0, kImmediately)};
  qz::testing::LoggedLines log;
  std::string out;
  const qz::ExecutionResult r = run(acc, orders, 42.0, &out);
  // Not one order is sent, and each says why.
  EXPECT_THAT(r.lines, ElementsAre(StartsWith("buy order for ETH/BTC not sent - balances not read: "),
                                   StartsWith("sell order for BTC/USDT not sent - balances not read: ")));
  EXPECT_EQ(r.balance_usdt, 42.0);
  // The stop-loss sale is tried again within minutes: balances may be read then.
  EXPECT_EQ(r.held_back, (std::vector<qz::HeldBackSale>{
                             {"BTC/USDT", qz::HeldBackSale::Why::balances, "balances not read", ""}}));
  EXPECT_EQ(acc.sleeper.calls, (std::vector<double>{15, 15, 15, 15, 15}));
  EXPECT_THAT(out,
              HasSubstr("\nERROR - qzexchange:executeorders(): aborted - couldn't get exchange balances\n"));
  const auto lines = log.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARNING: qzexchange:executeorders(): couldn't get exchange balances"),
            5);
  EXPECT_TRUE(acc.fake.orders().empty());
}

TEST(ExecuteOrdersReal, OrderSentWhenTheBalancesFailGetsItsOwnLine) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("BTC", 1.0);
  acc.account().setdebug(2);
  // The read before the orders works; the five after the first order fail.
  acc.fake.fail_next("/api/v3/account", {200, R"({"balances":[{"asset":"BTC","free":"1","locked":"0"}]})"});
  for (int i = 0; i < 5; ++i) acc.fake.fail_next("/api/v3/account", {500, "{}"});
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag),
                          TradeOrder("ETH/BTC", "sell", 1.0, 0.031, -1.0, kImmediately),
                          TradeOrder("BTC/USDT", "sell", 0.1, 0.0, -1.0, kImmediately)};
  qz::testing::LoggedLines log;
  std::string out;
  const qz::ExecutionResult r = run(acc, orders, 1.0, &out);
  // What the order did is the exchange's record of it, balances or not; the
  // stop-loss sales after it still go out, on the balances read last moved
  // by what the order filled.
  ASSERT_EQ(acc.fake.orders().size(), 3u);
  const std::string line = "<b>bought</b> 0.9670 of planned amount of 0.9670 ETH/BTC for 0.0299770 btc, id " +
                           acc.fake.orders()[0].id;
  EXPECT_THAT(r.lines, ElementsAre(line, StartsWith("<b>sold</b> 0.9670 of planned amount of 0.9670 ETH/BTC"),
                                   StartsWith("<b>sold</b> 0.1000 of planned amount of 0.1000 BTC/USDT")));
  EXPECT_THAT(out, HasSubstr("DBG  executeorders: aborted because of errors\n"));
  EXPECT_THAT(log.take(),
              ::testing::Contains("ERROR: executeorders: balances not read after the order: " + line));
}

TEST(ExecuteOrdersReal, OrderWhoseFateIsUnknownIsReportedSo) {
  ExchangeAccount acc(/*real=*/true);
  acc.fake.set_balance("BTC", 1.0);
  acc.account();
  // The placement and both look-ups answer with server errors: nothing is known.
  for (int i = 0; i < 3; ++i) acc.fake.fail_next("/api/v3/order", {502, "bad gateway"});
  qz::OrderList orders = {TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, kNoFlag)};
  qz::testing::LoggedLines log;
  const qz::ExecutionResult r = run(acc, orders);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_THAT(r.lines[0], ::testing::StartsWith("buy order for ETH/BTC sent, result unknown, id qz"));
  const auto lines = log.take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("ERROR: executeorders: buy order for ETH/BTC sent, result unknown - order id qz") == 0;
  }));
}

}  // namespace
