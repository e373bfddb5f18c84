// The faults an account's orders met on the simulated Binance and KuCoin,
// each as the case that showed it: a fill booked twice, an end taken from one
// "no such order", a cancel confirmed late, an order placed on the
// exchange's site, a lagging listing, answers whose figures cannot be true
// (and told in the chat when they last), an order forgotten before its
// retention after delivery, a thin book, a balance read that fails, a sale
// of BTC with coin buys pending, a buy price without a BTC price.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "qzhelper/pyformat.h"

#include "qzexchange/order/order_life_test_util.h"

namespace {

using qz::TradeOrder;
using qz::testing::AccountLife;
using qz::testing::Venue;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// An account of its own, for each case of a table.
struct FreshLife : AccountLife {
  explicit FreshLife(Venue v) : AccountLife(v) {}
  using AccountLife::acc;
  using AccountLife::execute;
  using AccountLife::followup;
  using AccountLife::held_back;
  using AccountLife::open_order;
  using AccountLife::restart;
  using AccountLife::stoploss;
};

class OrderFaults : public ::testing::TestWithParam<Venue>, public AccountLife {
 protected:
  OrderFaults() : AccountLife(GetParam()) {}
  bool kucoin() const { return GetParam() == Venue::kucoin; }
  // The path of one order's look-up, where a test plays its answers.
  std::string lookup_path(const std::string& id) const {
    return kucoin() ? "/api/v1/orders/" + id : "/api/v3/order";
  }
  std::string listing_path() const { return kucoin() ? "/api/v1/orders" : "/api/v3/openOrders"; }
  std::string account_path() const { return kucoin() ? "/api/v1/accounts" : "/api/v3/account"; }
  std::string ticker_path() const {
    return kucoin() ? "/api/v1/market/orderbook/level1" : "/api/v3/ticker/bookTicker";
  }
  // "no such order", as the exchange says it.
  qz::sim::LoopbackAnswer not_found() const {
    return kucoin() ? qz::sim::LoopbackAnswer(404, R"({"code":"400100","msg":"order not exist."})")
                    : qz::sim::LoopbackAnswer(400, R"({"code":-2013,"msg":"Order does not exist."})");
  }
  qz::sim::LoopbackAnswer busy() const {
    return kucoin() ? qz::sim::LoopbackAnswer(503, R"({"code":"503000","msg":"busy"})")
                    : qz::sim::LoopbackAnswer(503, R"({"code":-1000,"msg":"busy"})");
  }
  double held(const std::string& coin) const {
    const qz::BalanceEntry b = acc.fake.balance(coin);
    return b.free + b.used;
  }
  static std::string cancelled(const std::string& side, double filled, double amount, const std::string& id) {
    return qz::pyfmt("{0:s} order for ETH/BTC: {1:6.4f} of {2:6.4f} filled, order cancelled, id {3:s}", side,
                     filled, amount, id);
  }
};

// A strategy sale of 1 ETH stands 0.3 filled, and the account has not read
// that fill yet (the first run after a start, a refused look-up): the
// stop-loss cancels it and sells what the balances say is free then, 1.7 ETH,
// booking the fill once.
TEST_P(OrderFaults, APartlyFilledSaleCancelledByTheStopLossIsBookedOnce) {
  const std::string id = open_order("ETH/BTC", "sell", 1.0, 0.0301);
  acc.fake.fill_order(id, 0.3);
  acc.pairs.at("ETH/BTC").setamount(1.7);  // as the balances of the run say
  EXPECT_THAT(execute(stoploss()),
              ElementsAre(cancelled("sell", 0.3, 1.0, id),
                          StartsWith("<b>sold</b> 1.7000 of planned amount of 1.7000 ETH/BTC")));
  EXPECT_EQ(held("ETH"), 0.0);
}

// The bot's own order that no record names (the store deleted, or one from
// before the journal) is known by its client-id prefix and cancelled for the
// stop-loss like the strategy's.
TEST_P(OrderFaults, TheBotsOwnOrderWithoutARecordIsCancelledForTheStopLoss) {
  const std::string id =
      acc.fake.add_open_order("ETH/BTC", "sell", "0.06", "1", "qz0123456789abcdef0123456789abcd");
  acc.fake.set_balance("ETH", 1.0, 1.0);
  store.kept.clear();
  restart();
  EXPECT_THAT(execute(stoploss()),
              ElementsAre(cancelled("sell", 0.0, 1.0, id),
                          StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC")));
  EXPECT_EQ(held("ETH"), 0.0);
}

// One "order does not exist" (the listing failed, the look-up said so) does
// not end an order the exchange still holds: it stays the bot's, and the
// next stop-loss cancels it and sells all.
TEST_P(OrderFaults, OneNotFoundDoesNotEndAnOrderTheExchangeStillHolds) {
  const std::string id = open_order("ETH/BTC", "sell", 1.0, 0.0301);
  acc.clock.advance(11 * 60);
  acc.fake.fail_next(listing_path(), busy());
  acc.fake.fail_next(lookup_path(id), not_found());
  EXPECT_THAT(followup(), IsEmpty());
  ASSERT_EQ(acc.account().journal().active().size(), 1u);
  EXPECT_THAT(execute(stoploss()),
              ElementsAre(cancelled("sell", 0.0, 1.0, id),
                          StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC")));
  EXPECT_EQ(held("ETH"), 0.0);
}

// A cancel confirmed late (the order's record still reads "open" for 30 s):
// the balances are read again all the same, and the sale sells the coins the
// cancel freed; the order stays followed and is reported once when its
// record says it ended. Binance's cancel answers with the ended order itself.
TEST_P(OrderFaults, ACancelConfirmedLateStillFreesTheCoinsForTheSale) {
  const std::string id = open_order("ETH/BTC", "sell", 1.0, 0.0301);
  acc.fake.set_lags(30.0, 0.0);
  const auto lines = execute(stoploss());
  ASSERT_EQ(lines.size(), 2u);
  if (kucoin()) {
    EXPECT_EQ(lines[0],
              "sell order for ETH/BTC: order " + id +
                  " cancelled for the stop-loss sale, what it filled is not read yet - followed until it is");
  } else {
    EXPECT_EQ(lines[0], cancelled("sell", 0.0, 1.0, id));
  }
  EXPECT_THAT(lines[1], StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC"));
  acc.clock.advance(60);
  const std::vector<std::string> ended =
      kucoin() ? std::vector<std::string>{cancelled("sell", 0.0, 1.0, id)} : std::vector<std::string>{};
  EXPECT_EQ(followup(), ended);
  EXPECT_THAT(followup(), IsEmpty());
}

// A cancel the exchange refused leaves the sale standing with the coins it
// locks: a later sale names it as locked, as any open sale (the asked cancel
// once hid it from every later run and start).
TEST_P(OrderFaults, ASaleWhoseCancelWasRefusedIsNamedAsLockedLater) {
  const std::string id = open_order("ETH/BTC", "sell", 1.0, 0.0301);
  acc.fake.set_balance("ETH", 0.0, 1.0);
  acc.fake.fail_next(kucoin() ? "/api/v1/orders/" + id : "/api/v3/order", busy(), "DELETE");
  const auto first = execute(stoploss());
  ASSERT_FALSE(first.empty());
  EXPECT_THAT(first[0], StartsWith("sell order for ETH/BTC: order " + id +
                                   " not cancelled before the stop-loss sale - "));
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a start" : "the next run");
    if (restarted) restart();
    EXPECT_THAT(execute({TradeOrder("ETH/BTC", "sell", 0.0, 0.0301, -1.0, TradeOrder::NOTHING)}),
                ElementsAre("sell order for ETH/BTC not sent - all ETH locked in open orders",
                            "sell order for ETH/BTC: 1 ETH locked in order " + id + ", not sold"));
  }
  EXPECT_EQ(acc.fake.orders().back().status, "open");
}

// Binance refuses every cancel of an account that may not trade (-2011 in
// the account's words, as for any refused cancel): the stop-loss's cancel
// and the chat's /delorder name that refusal, never an order the exchange
// does not hold, and the order stays followed as open.
TEST(OrderFaultsOnBinance, ACancelTheAccountMayNotMakeIsARefusalNotAnOrderGone) {
  for (const char* words :
       {"This account may not place or cancel orders.", "This action is disabled on this account."}) {
    SCOPED_TRACE(words);
    FreshLife life(Venue::binance);
    const std::string id = life.open_order("ETH/BTC", "sell", 1.0, 0.0301);
    dynamic_cast<qz::sim::Binance&>(life.acc.fake).refuse_trading(words);
    const std::string refusal = std::string("InvalidOrder: binance DELETE /api/v3/order: -2011 ") + words;
    const auto lines = life.execute(FreshLife::stoploss());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "sell order for ETH/BTC: order " + id +
                            " not cancelled before the stop-loss sale - " + refusal);
    const std::string out = qz::testing::stdout_of([&] { life.acc.account().cancel_by_chat(id, "ETH/BTC"); });
    EXPECT_NE(out.find(std::string("(InvalidOrder)\nbinance DELETE /api/v3/order: -2011 ") + words),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("OrderNotFound"), std::string::npos) << out;
    const qz::TrackedOrder* o = life.acc.account().journal().find("ETH/BTC", id, "");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, qz::OrderState::open);
    EXPECT_EQ(o->not_found, 0);
  }
}

// KuCoin's cancel does not tell what the order filled, and the look-ups
// after it fail: the order is not reported with a fill of 0, but stays
// followed until a look-up tells its fill.
TEST_P(OrderFaults, AnOrderCancelledWithItsFillUnreadStaysFollowedUntilItIsRead) {
  if (!kucoin()) GTEST_SKIP() << "Binance's cancel answers with the fill";
  const std::string id = open_order("ETH/BTC", "sell", 1.0, 0.0301);
  acc.fake.fill_order(id, 0.3);
  for (int i = 0; i < 5; ++i) acc.fake.fail_next(lookup_path(id), busy(), "GET");
  acc.pairs.at("ETH/BTC").setamount(1.7);
  EXPECT_THAT(
      execute(stoploss()),
      ElementsAre(
          "sell order for ETH/BTC: order " + id +
              " cancelled for the stop-loss sale, what it filled is not read yet - followed until it is",
          StartsWith("<b>sold</b> 1.7000 of planned amount of 1.7000 ETH/BTC")));
  EXPECT_THAT(followup(), ElementsAre(cancelled("sell", 0.3, 1.0, id)));
}

// An order placed on the exchange's site while the bot runs is seen at the
// next run, named where it locks the coins, never touched, and reported once
// when it ends.
TEST_P(OrderFaults, AnOrderPlacedOnTheExchangesSiteWhileTheBotRunsIsSeenNamedAndReportedOnce) {
  const std::string id = acc.fake.add_open_order("ETH/BTC", "sell", "0.06", "2");
  acc.fake.set_balance("ETH", 0.0, 2.0);
  EXPECT_THAT(followup(), IsEmpty());
  EXPECT_THAT(execute(stoploss()),
              ElementsAre("sell order for ETH/BTC not sent - all ETH locked in open orders",
                          "sell order for ETH/BTC: 2 ETH locked in order " + id + ", not sold"));
  ASSERT_EQ(acc.fake.orders().size(), 1u);
  EXPECT_EQ(acc.fake.orders()[0].status, "open");
  acc.fake.end_order(id, "canceled");
  EXPECT_THAT(followup(), ElementsAre(cancelled("sell", 0.0, 2.0, id)));
  EXPECT_THAT(followup(), IsEmpty());
}

// An open-order listing that lags behind (it still shows the buy the bot
// reported filled) reports nothing twice, at the start or later.
TEST_P(OrderFaults, ALaggingListingReportsNothingTwice) {
  EXPECT_THAT(execute(strategy_buy()), ElementsAre(StartsWith("<b>bought</b> ")));
  acc.fake.set_lags(0.0, 3600.0);
  restart();
  EXPECT_THAT(followup(), IsEmpty());
  EXPECT_THAT(acc.account().journal().active(), IsEmpty());
}

// Answers whose fill cannot be true (negative, twice the order) are bad
// answers: logged, asked again, never an end; the report and the buy price
// come from the true record. The odd answer comes with the placement (on
// Binance, whose placement answer tells the fill) or at the look after the
// wait (KuCoin's placement answer tells none; on Binance the order is open at
// first, filled when looked at).
TEST_P(OrderFaults, AnAnswerWithAnImpossibleFillIsAskedAgain) {
  struct Case {
    const char* fill;
    bool at_second_look;
  };
  for (const Case c :
       {Case{"-0.967", false}, Case{"1.934", false}, Case{"-0.967", true}, Case{"1.934", true}}) {
    if (kucoin() && !c.at_second_look) continue;
    SCOPED_TRACE(std::string(c.fill) +
                 (c.at_second_look ? " at the second look" : " in the placement's answer"));
    FreshLife life(GetParam());
    // The order is placed for real; one answer about it says the odd fill.
    if (kucoin()) {
      life.acc.fake.lose_answer_next(
          "/api/v1/orders/1000",
          {200,
           qz::pyfmt(
               R"({{"code":"200000","data":{{"id":"1000","symbol":"ETH-BTC","type":"limit","side":"buy",)"
               R"("price":"0.031","size":"0.967","dealSize":"{}","dealFunds":"0.029977","isActive":false,)"
               R"("cancelExist":false,"clientOid":"","createdAt":1700000000000}}}})",
               c.fill)});
    } else {
      if (c.at_second_look) life.acc.fake.set_fill_mode(qz::sim::FillMode::fill_on_lookup);
      life.acc.fake.lose_answer_next(
          "/api/v3/order",
          {200, qz::pyfmt(
                    R"({{"symbol":"ETHBTC","orderId":1000,"price":"0.031","origQty":"0.967",)"
                    R"("executedQty":"{}","cummulativeQuoteQty":"0.029977","status":"FILLED","type":"LIMIT",)"
                    R"("side":"BUY","transactTime":1700000000000}})",
                    c.fill)},
          c.at_second_look ? "GET" : "POST");
    }
    std::vector<std::string> lines =
        life.execute({TradeOrder("ETH/BTC", "buy", 1.0, 0.031, -1.0, TradeOrder::NOTHING)});
    if (c.at_second_look) {
      // The odd record came at the look after the wait: the order stays followed.
      EXPECT_THAT(lines,
                  ElementsAre("buy order for ETH/BTC: 0.0000 of 0.9670 filled, order still open, id 1000"));
      lines = life.followup();
    }
    EXPECT_THAT(
        lines,
        ElementsAre("<b>bought</b> 0.9670 of planned amount of 0.9670 ETH/BTC for 0.0299770 btc, id 1000"));
    // Booked at the BTC price of the run that read the true fill (the
    // placement's, at BTC/USDT's mid price; a follow-up's, at the bot's).
    life.acc.account().book_buy_prices(life.acc.pairs, [] { return 30000.0; });
    EXPECT_DOUBLE_EQ(life.acc.pairs.at("ETH/BTC").getbuyprice(),
                     0.029977 / 0.967 * (c.at_second_look ? 30000.0 : 29995.0));
  }
}

// An order whose look-ups give an impossible fill run after run: the chat
// hears it once (at the second such answer in a row; the console hears
// each), and once when an answer reads right again, with the order's report.
TEST_P(OrderFaults, AnswersThatCannotBeTrueForHoursAreToldInTheChatOnceAndWhenTheyClear) {
  const std::string id = open_order("ETH/BTC", "buy", 1.0, 0.031);
  acc.fake.fill_order(id, 0.967);  // no longer listed: each follow-up looks it up
  const std::string odd =
      kucoin()
          ? qz::pyfmt(
                R"({{"code":"200000","data":{{"id":"{}","symbol":"ETH-BTC","type":"limit","side":"buy",)"
                R"("price":"0.031","size":"0.967","dealSize":"-0.967","dealFunds":"0.029977","isActive":false,)"
                R"("cancelExist":false,"clientOid":"","createdAt":1700000000000}}}})",
                id)
          : qz::pyfmt(R"({{"symbol":"ETHBTC","orderId":{},"price":"0.031","origQty":"0.967",)"
                      R"("executedQty":"-0.967","cummulativeQuoteQty":"0.029977","status":"FILLED",)"
                      R"("type":"LIMIT","side":"BUY","time":1700000000000}})",
                      id);
  const std::string told = "buy order " + id +
                           " for ETH/BTC: the exchange's answers on it cannot be true (the fill is -0.967) - "
                           "nothing of them is taken, it is asked about again at every run";
  const std::vector<std::vector<std::string>> expected = {{}, {told}, {}, {}};
  for (std::size_t run = 0; run < expected.size(); ++run) {
    acc.clock.advance(3600);
    acc.fake.lose_answer_next(lookup_path(id), {200, odd}, "GET");
    EXPECT_EQ(followup(), expected[run]) << run;
  }
  acc.clock.advance(3600);
  EXPECT_THAT(followup(),
              ElementsAre(StartsWith("<b>bought</b> 0.9670 of planned amount of 0.9670 ETH/BTC"),
                          "buy order " + id + " for ETH/BTC: the exchange's answers on it read right again"));
  EXPECT_THAT(followup(), IsEmpty());
}

// Figures no order can have are odd answers, never facts to book: "filled"
// with nothing executed, a limit buy that cost eight times its fill's worth
// at its limit, "filled" with less than a fill read before. Nothing of the
// answer is taken; the order is looked up again, and the true record ends
// it and sets the buy price.
TEST_P(OrderFaults, FiguresThatCannotBeTrueAreNotBooked) {
  struct Case {
    const char* what;
    const char* filled;
    const char* cost;
    double read_before;  // a fill the account read before the odd answer
  };
  for (const Case c : {Case{"filled with nothing executed", "0", "0", 0.0},
                       Case{"a cost eight times the fill's worth at its limit", "0.967", "0.239816", 0.0},
                       Case{"filled with less than a fill read before", "0.3", "0.0093", 0.6}}) {
    SCOPED_TRACE(c.what);
    FreshLife life(GetParam());
    const std::string id = life.open_order("ETH/BTC", "buy", 1.0, 0.031);
    if (c.read_before > 0.0) {
      life.acc.fake.fill_order(id, c.read_before);
      life.acc.clock.advance(3600);
      EXPECT_THAT(life.followup(), IsEmpty());  // listed, partly filled
    }
    life.acc.fake.fill_order(id, 0.967);  // no longer listed: looked up
    const std::string odd =
        kucoin()
            ? qz::pyfmt(
                  R"({{"code":"200000","data":{{"id":"{}","symbol":"ETH-BTC","type":"limit","side":"buy",)"
                  R"("price":"0.031","size":"0.967","dealSize":"{}","dealFunds":"{}","isActive":false,)"
                  R"("cancelExist":false,"clientOid":"","createdAt":1700000000000}}}})",
                  id, c.filled, c.cost)
            : qz::pyfmt(R"({{"symbol":"ETHBTC","orderId":{},"price":"0.031","origQty":"0.967",)"
                        R"("executedQty":"{}","cummulativeQuoteQty":"{}","status":"FILLED",)"
                        R"("type":"LIMIT","side":"BUY","time":1700000000000}})",
                        id, c.filled, c.cost);
    life.acc.clock.advance(3600);
    life.acc.fake.lose_answer_next(lookup_path(id), {200, odd}, "GET");
    EXPECT_THAT(life.followup(), IsEmpty());
    ASSERT_EQ(life.acc.account().journal().active().size(), 1u);
    EXPECT_EQ(life.acc.account().journal().active()[0].odd_answers, 1);
    life.acc.clock.advance(3600);
    EXPECT_THAT(life.followup(), ElementsAre(StartsWith("<b>bought</b> 0.9670 of planned amount of 0.9670 "
                                                        "ETH/BTC for 0.0299770 btc, id " +
                                                        id)));
    life.acc.account().book_buy_prices(life.acc.pairs, [] { return 30000.0; });
    EXPECT_DOUBLE_EQ(life.acc.pairs.at("ETH/BTC").getbuyprice(), 0.029977 / 0.967 * 30000.0);
  }
}

// The retention counts from the delivery: an order whose report the chat
// took only after a 31-day outage is still written down in the run that
// delivers it (a lagging listing cannot report it twice), and forgotten 30
// days after the delivery.
TEST_P(OrderFaults, AnOrderIsKeptForTheRetentionAfterItsReportWasDelivered) {
  const std::string id = open_order("ETH/BTC", "sell", 1.0, 0.0301);
  acc.fake.fill_order(id, 1.0);
  ASSERT_EQ(followup().size(), 1u);  // its report; the chat does not take it
  const std::int64_t key = acc.account().journal().undelivered().at(0).key;
  acc.clock.advance(31 * 86400.0);
  acc.account().journal().note_delivered(key);
  EXPECT_THAT(followup(), IsEmpty());
  EXPECT_NE(acc.account().journal().get(key), nullptr);
  EXPECT_EQ(store.kept.count(key), 1u);
  acc.clock.advance(29 * 86400.0);
  followup();
  EXPECT_NE(acc.account().journal().get(key), nullptr);
  acc.clock.advance(1 * 86400.0 + 1.0);
  followup();
  EXPECT_EQ(acc.account().journal().get(key), nullptr);
  EXPECT_EQ(store.kept.count(key), 0u);
}

// A stop-loss sale into a book that holds less than the coins sells what the
// levels read cover, never nothing.
TEST_P(OrderFaults, AStopLossSaleIntoAThinBookSellsWhatTheBookTakes) {
  acc.fake.set_book("ETH/BTC", {{0.031, 2.0}}, {{0.030, 0.5}, {0.029, 0.5}});
  EXPECT_THAT(execute(stoploss()),
              ElementsAre(StartsWith("<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC")));
  EXPECT_EQ(held("ETH"), 1.0);
}

// The balances cannot be read after the first sale of a stop-loss list: the
// sales after it still go out, on the balances read last moved by what the
// first sale filled (the exchange refuses what is not there).
TEST_P(OrderFaults, AFailedBalanceReadDoesNotDropTheRestOfTheStopLossList) {
  // The list's own first read comes through (as the exchange would answer
  // it); every read after the first sale fails.
  acc.fake.fail_next(
      account_path(),
      kucoin()
          ? qz::sim::LoopbackAnswer(
                200,
                R"({"code":"200000","data":[)"
                R"({"id":"1","currency":"BTC","type":"trade","balance":"1","available":"1","holds":"0"},)"
                R"({"id":"2","currency":"ETH","type":"trade","balance":"2","available":"2","holds":"0"}]})")
          : qz::sim::LoopbackAnswer(200, R"({"balances":[{"asset":"BTC","free":"1","locked":"0"},)"
                                         R"({"asset":"ETH","free":"2","locked":"0"}]})"));
  for (int i = 0; i < qz::QZExchange::balance_tries; ++i) acc.fake.fail_next(account_path(), busy());
  qz::OrderList all = stoploss();
  all.push_back(stoploss("BTC/USDT")[0]);
  EXPECT_THAT(execute(all),
              ElementsAre(StartsWith("<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC"),
                          StartsWith("<b>sold</b> 1.0589 of planned amount of 1.0589 BTC/USDT")));
  EXPECT_EQ(held("ETH"), 0.0);
}

// A stop-loss sale of BTC first cancels the bot's own pending buys of coins,
// which would spend the BTC it sells.
TEST_P(OrderFaults, SellingBtcFirstCancelsTheBotsPendingCoinBuys) {
  const std::string id = open_order("ETH/BTC", "buy", 1.0, 0.031);
  EXPECT_THAT(execute(stoploss("BTC/USDT")),
              ElementsAre(cancelled("buy", 0.0, 0.967, id),
                          StartsWith("<b>sold</b> 0.9990 of planned amount of 0.9990 BTC/USDT")));
}

// Every fill sets the buy price once, from its own price: never at 0 when the
// BTC price cannot be read (it waits for one), and a part filled before a
// follow-up sets it as a part filled later does.
TEST_P(OrderFaults, EveryFillSetsTheBuyPriceOnceAndNeverAtZero) {
  const std::string id = open_order("ETH/BTC", "buy", 1.0, 0.031);
  acc.fake.fill_order(id, 0.4);
  EXPECT_THAT(followup(), IsEmpty());
  acc.account().book_buy_prices(acc.pairs, [] { return 30000.0; });
  EXPECT_DOUBLE_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 0.031 * 30000.0);
  // The stop-loss sells BTC while its ticker cannot be read: the buy is
  // cancelled with 0.8 filled, and the part beyond the 0.4 waits for a BTC
  // price instead of setting 0.
  acc.fake.fill_order(id, 0.8);
  acc.pairs.at("ETH/BTC").setbuyprice(1.0);
  acc.fake.fail_next(ticker_path(), busy());
  EXPECT_THAT(execute(stoploss("BTC/USDT")),
              ElementsAre(cancelled("buy", 0.8, 0.967, id), StartsWith("<b>sold</b> ")));
  EXPECT_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 1.0);
  acc.account().book_buy_prices(acc.pairs, [] { return 31000.0; });
  EXPECT_DOUBLE_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 0.031 * 31000.0);
  // Booked once: a later call changes nothing.
  acc.account().book_buy_prices(acc.pairs, [] { return 32000.0; });
  EXPECT_DOUBLE_EQ(acc.pairs.at("ETH/BTC").getbuyprice(), 0.031 * 31000.0);
}

// A stop-loss sale not sent is held back (the bot tries it again within
// minutes) only for a reason that may pass: all its coins locked in the
// strategy's sale whose cancel was refused (said as any lock) or in the
// user's own order (never cancelled, but the user may free them), an order
// book not read, no bid, a market not trading (it may trade again: the
// markets are read at every run). Nothing held and a holding below the dust
// limit would only fail again: not held back.
TEST_P(OrderFaults, AStopLossSaleNotSentIsHeldBackOnlyForAReasonThatMayPass) {
  using Why = qz::HeldBackSale::Why;
  struct Case {
    const char* name;
    std::function<void(FreshLife&)> before;
    std::optional<Why> why;  // none: not held back
    const char* line;        // the sale's line says so
  };
  const std::string book_path = kucoin() ? "/api/v1/market/orderbook/level2_100" : "/api/v3/depth";
  const Case cases[] = {
      {"own sale, cancel refused",
       [&](FreshLife& l) {
         const std::string id = l.open_order("ETH/BTC", "sell", 2.0, 0.0301);
         l.acc.fake.set_balance("ETH", 0.0, 2.0);
         l.acc.fake.fail_next(lookup_path(id), busy(), "DELETE");
       },
       Why::locked, "sell order for ETH/BTC not sent - all ETH locked in open orders"},
      {"user's sale",
       [&](FreshLife& l) {
         l.acc.fake.add_open_order("ETH/BTC", "sell", "0.06", "2");
         l.acc.fake.set_balance("ETH", 0.0, 2.0);
         l.restart();
       },
       Why::locked, "sell order for ETH/BTC not sent - all ETH locked in open orders"},
      {"book not read",
       [&](FreshLife& l) {
         for (int i = 0; i < qz::QZExchange::kStopLossReadTries; ++i)
           l.acc.fake.fail_next(book_path, busy(), "GET");
       },
       Why::book, "sell order for ETH/BTC cancelled - order book not read - "},
      {"no bid", [](FreshLife& l) { l.acc.fake.set_ticker("ETH/BTC", 0.0, 0.031); }, Why::ticker,
       "sell order for ETH/BTC cancelled - no price: the ticker's bid is 0.0"},
      {"nothing held",
       [](FreshLife& l) {
         l.acc.fake.set_balance("ETH", 0.0);
         l.acc.pairs.at("ETH/BTC").setamount(0.0);
       },
       std::nullopt, "<b>cancelled</b> sell order for ETH/BTC below dustlevel"},
      {"dust",
       [](FreshLife& l) {
         l.acc.fake.set_balance("ETH", 0.001);
         l.acc.pairs.at("ETH/BTC").setamount(0.001);
       },
       std::nullopt, "<b>cancelled</b> sell order for ETH/BTC below dustlevel"},
      {"not trading",
       [](FreshLife& l) {
         l.acc.fake.set_trading("ETH/BTC", false);
         l.restart();
       },
       Why::closed, "sell order for ETH/BTC not sent - the exchange lists ETH/BTC as not trading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLife life(GetParam());
    c.before(life);
    const auto lines = life.execute(FreshLife::stoploss());
    EXPECT_THAT(lines, ::testing::Contains(StartsWith(c.line)));
    if (c.why) {
      EXPECT_THAT(life.held_back, ElementsAre(AllOf(Field(&qz::HeldBackSale::pairname, "ETH/BTC"),
                                                    Field(&qz::HeldBackSale::why, *c.why))));
    } else {
      EXPECT_THAT(life.held_back, IsEmpty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, OrderFaults, ::testing::Values(Venue::binance, Venue::kucoin),
                         [](const ::testing::TestParamInfo<Venue>& info) {
                           return info.param == Venue::kucoin ? "kucoin" : "binance";
                         });

}  // namespace
