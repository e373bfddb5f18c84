// An order's life on the simulated Binance and KuCoin: what a pending order
// may hold back, the stop-loss's cancels of the strategy's own orders, the
// chat's orders followed like the strategy's, and a restart on the same
// store that reports an order which ended while the bot was down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "qzexchange/order/order_life_test_util.h"
#include "qzexchange/qzexchange.h"
#include "testsupport/capture.h"

namespace {

using qz::TradeOrder;
using qz::testing::ExchangeAccount;
using qz::testing::stdout_of;
using qz::testing::Venue;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class OrderLife : public ::testing::TestWithParam<Venue>, public qz::testing::AccountLife {
 protected:
  OrderLife() : AccountLife(GetParam()) {}
};

// A sale of 1 ETH that the user placed (on the exchange's site, or typed in
// the chat, before a restart or not) never keeps the stop-loss from selling
// the free 1 ETH; the locked one is named, and the user's order stands.
TEST_P(OrderLife, AUsersSaleNeverBlocksTheStopLossItIsNamedAndLeftStanding) {
  enum class Where { exchange_site, chat, chat_then_restart };
  for (const Where where : {Where::exchange_site, Where::chat, Where::chat_then_restart}) {
    SCOPED_TRACE(static_cast<int>(where));
    ExchangeAccount& a = acc;
    a.fake.set_balance("ETH", 2.0);
    std::string id;
    if (where == Where::exchange_site) {
      id = a.fake.add_open_order("ETH/BTC", "sell", "0.06", "1");
      a.fake.set_balance("ETH", 1.0, 1.0);
      restart();
    } else {
      id = chat_order(qz::Side::sell, 1.0, 0.06);
      if (where == Where::chat_then_restart) restart();
    }
    const auto lines = execute(stoploss());
    EXPECT_THAT(lines, ElementsAre(StartsWith("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC"),
                                   "sell order for ETH/BTC: 1 ETH locked in order " + id + ", not sold"));
    EXPECT_EQ(a.fake.orders().back().side, "sell");
    bool standing = false;
    for (const auto& o : a.fake.orders()) standing = standing || (o.id == id && o.status == "open");
    EXPECT_TRUE(standing);
    a.fake.end_order(id, "canceled");
    followup();
    a.pairs.at("ETH/BTC").setamount(2.0);
  }
}

TEST_P(OrderLife, WithAllCoinsLockedTheSaleSaysSo) {
  const std::string id = acc.fake.add_open_order("ETH/BTC", "sell", "0.06", "2");
  acc.fake.set_balance("ETH", 0.0, 2.0);
  restart();
  EXPECT_THAT(execute(stoploss()),
              ElementsAre("sell order for ETH/BTC not sent - all ETH locked in open orders",
                          "sell order for ETH/BTC: 2 ETH locked in order " + id + ", not sold"));
  EXPECT_EQ(acc.fake.orders().size(), 1u);
}

// Only the bot's own pending buys (the strategy's or the chat's, before a
// restart or after it) hold back a second buy of the coin; a buy placed on
// the exchange's site holds back nothing.
TEST_P(OrderLife, OnlyTheBotsOwnPendingBuyHoldsBackTheStrategysBuy) {
  struct Case {
    const char* what;
    bool blocks;
  };
  for (const Case c : {Case{"exchange site", false}, Case{"chat", true}, Case{"chat, restarted", true}}) {
    SCOPED_TRACE(c.what);
    std::string id;
    if (std::string(c.what) == "exchange site") {
      id = acc.fake.add_open_order("ETH/BTC", "buy", "0.02", "1");
      restart();
    } else {
      id = chat_order(qz::Side::buy, 1.0, 0.02);
      if (std::string(c.what) == "chat, restarted") restart();
    }
    const std::size_t before = acc.fake.orders().size();
    const auto lines = execute(strategy_buy());
    if (c.blocks) {
      EXPECT_THAT(lines, ElementsAre("buy order for ETH/BTC not sent - purchase pending in order " + id));
      EXPECT_EQ(acc.fake.orders().size(), before);
    } else {
      EXPECT_THAT(lines, ElementsAre(StartsWith("<b>bought</b> ")));
    }
    acc.fake.end_order(id, "canceled");
    followup();
  }
}

// The strategy's sale left open (the price moved away) is cancelled before
// the stop-loss sale, which then sells all that is free; the chat's own
// sale is left standing and named. A cancel that fails is said, and the free
// rest is sold all the same.
TEST_P(OrderLife, TheStopLossCancelsTheStrategysOwnOrdersFirst) {
  for (const bool cancel_fails : {false, true}) {
    SCOPED_TRACE(cancel_fails ? "cancel fails" : "cancel works");
    acc.fake.set_balance("ETH", 2.0);
    acc.pairs.at("ETH/BTC").setamount(2.0);
    acc.fake.set_fill_mode(qz::sim::FillMode::open);
    execute({TradeOrder("ETH/BTC", "sell", 0.5, 0.0301, -1.0, TradeOrder::NOTHING)});
    const std::string strategys = acc.fake.orders().back().id;
    const std::string chats = chat_order(qz::Side::sell, 0.5, 0.06);
    if (cancel_fails) {
      const std::string path = GetParam() == Venue::kucoin ? "/api/v1/orders/" + strategys : "/api/v3/order";
      acc.fake.fail_next(path, {400, R"({"code":"400100","msg":"busy"})"});
    }
    const auto lines = execute(stoploss());
    const std::string chat_locked = "sell order for ETH/BTC: 0.5 ETH locked in order " + chats + ", not sold";
    if (cancel_fails) {
      // The order not cancelled is named by its own line (it stays followed).
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_THAT(lines[0], StartsWith("sell order for ETH/BTC: order " + strategys +
                                       " not cancelled before the stop-loss sale - "));
      EXPECT_THAT(lines[1], StartsWith("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC"));
      EXPECT_EQ(lines[2], chat_locked);
      acc.fake.end_order(strategys, "canceled");
    } else {
      EXPECT_THAT(
          lines,
          ElementsAre("sell order for ETH/BTC: 0.0000 of 0.5000 filled, order cancelled, id " + strategys,
                      StartsWith("<b>sold</b> 1.5000 of planned amount of 1.5000 ETH/BTC"), chat_locked));
    }
    acc.fake.end_order(chats, "canceled");
    const auto later = followup();
    // Each order has one final line: the cancelled one had it above.
    EXPECT_EQ(later.size(), cancel_fails ? 2u : 1u) << ::testing::PrintToString(later);
    EXPECT_THAT(acc.account().journal().active(), IsEmpty());
  }
}

// What an order the stop-loss cancels had filled moves the position as a
// placement's fill does: a strategy buy of 1 ETH, half filled, is cancelled,
// and the sale of all that is free leaves nothing held and no buy price.
TEST_P(OrderLife, ACancelledBuysFillCountsBeforeTheStopLossSale) {
  acc.fake.set_fill_mode(qz::sim::FillMode::open);
  execute({TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, TradeOrder::NOTHING)});
  const std::string id = acc.fake.orders().back().id;
  acc.fake.fill_order(id, 0.5);
  acc.fake.set_fill_mode(qz::sim::FillMode::fill);
  acc.pairs.at("ETH/BTC").setbuyprice(1000.0);
  EXPECT_THAT(execute(stoploss()),
              ElementsAre(AllOf(StartsWith("buy order for ETH/BTC: 0.5000 of "),
                                EndsWith(" filled, order cancelled, id " + id)),
                          StartsWith("<b>sold</b> 2.5000 of planned amount of 2.5000 ETH/BTC")));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getamount(), 0.0);
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 0.0);
  EXPECT_THAT(acc.account().journal().active(), IsEmpty());
}

// An order of the chat that fills while the bot is down is reported once
// after the start, with its real fill; its report stays written down, to be
// delivered, and a later start does not report it again.
TEST_P(OrderLife, AChatOrderThatFilledWhileTheBotWasDownIsReportedOnceAfterTheStart) {
  const std::string id = chat_order(qz::Side::buy, 2.0, 0.029);
  ASSERT_EQ(store.kept.size(), 1u);
  EXPECT_EQ(store.kept.begin()->second.origin, qz::Origin::chat);
  acc.fake.fill_order(id, 2.0);
  const std::string report =
      "<b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.0580000 btc, id " + id;
  EXPECT_THAT(restart(), ElementsAre(report));
  EXPECT_THAT(followup(), IsEmpty());
  ASSERT_EQ(store.kept.size(), 1u);
  EXPECT_EQ(store.kept.begin()->second.state, qz::OrderState::filled);
  EXPECT_EQ(store.kept.begin()->second.report, report);
  EXPECT_THAT(restart(), IsEmpty());
  ASSERT_EQ(acc.account().journal().undelivered().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, OrderLife, ::testing::Values(Venue::binance, Venue::kucoin),
                         [](const ::testing::TestParamInfo<Venue>& info) {
                           return info.param == Venue::binance ? "binance" : "kucoin";
                         });

}  // namespace
