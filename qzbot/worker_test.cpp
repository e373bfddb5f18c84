#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/loop_fixture.h"

namespace qz {
namespace {

using testing::count_with;
using testing::LoopFixture;

// The index of the first text holding `part` at or after `from`, or -1.
int find_from(const std::vector<std::string>& texts, const std::string& part, int from = 0) {
  for (int i = from; i < static_cast<int>(texts.size()); ++i) {
    if (texts[static_cast<std::size_t>(i)].find(part) != std::string::npos) return i;
  }
  return -1;
}

TEST(Worker, PaperModeTradesOverSimulatedHours) {
  LoopFixture lf;
  // Run 2 (the start-up's check repeated) buys BTC, run 3 (a sell check) sells it.
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 300.0, 0)});
  lf.script().answer(lf.hour(2), "sell",
                     {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
  lf.random.ints = {40, 41, 42, 43, 44, 45};
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(5)) + 30.0), State::STOPPED);

  // One run per candle: the start-up row and one per later run.
  const auto rows = lf.equity_lines();
  ASSERT_EQ(rows.size(), 1u + 5u) << lf.printed;
  EXPECT_EQ(rows[0], "time,date,equity,balance,coins,info");
  EXPECT_EQ(rows[1], "1699999200.0,20231114_22:00:00,1000.0,1000.0,0,--- no coins ---");
  for (int i = 2; i <= 5; ++i) {
    EXPECT_TRUE(starts_with(rows[static_cast<std::size_t>(i)], pyfmt("{}.0,", lf.hour(i - 1)))) << rows[i];
  }
  // After the buy the paper account holds BTC worth about 300 USDT.
  EXPECT_NE(rows[3].find(",1,BTC $"), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find(",0,--- no coins ---"), std::string::npos) << rows[4];

  const auto msgs = lf.messages();
  const int money = find_from(msgs, "[MONEY]\n<b>whole account: $1000.00");
  const int bought = find_from(msgs, "[?!]\nchecked sell/buy strategy (buys: BTC)", money);
  const int euro = find_from(msgs, "[EURO]\n<b>bought</b>", bought);
  const int after = find_from(msgs, "[MONEY]\n<b>whole account:", euro);
  const int sold = find_from(msgs, "[?!]\nchecked sell strategy (sells: BTC)", after);
  const int shutdown = find_from(msgs, "[SHUTDOWN]\nshutdown", sold);
  EXPECT_TRUE(money >= 0 && bought > money && euro > bought && after > euro && sold > after &&
              shutdown > sold)
      << join(msgs, "\n----\n");
  EXPECT_EQ(shutdown, static_cast<int>(msgs.size()) - 1);
  EXPECT_GT(lf.bot().balance_usdt, 990.0);
  EXPECT_LT(lf.bot().pairs.at("BTC/USDT").getamount(), 0.0001);  // all but the lot-step rest
  // Every stop-loss check saw the BTC pair; one check per run.
  EXPECT_EQ(lf.script().owned.size(), 5u);
  // A later reconciliation (as the chat commands make) keeps the paper account.
  const double usdt = lf.bot().balance_usdt;
  lf.f.exchange.set_balance("USDT", 5.0);
  lf.f.exchange.set_balance("BTC", 3.0);
  lf.bot().checkpairbalances(lf.bot().pairs, lf.bot().exchange->getbalances(), 0);
  EXPECT_EQ(lf.bot().balance_usdt, usdt);
  EXPECT_LT(lf.bot().pairs.at("BTC/USDT").getamount(), 0.0001);
}

TEST(Worker, RealModeAmountsFollowTheExchange) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 1000.0);
  lf.f.exchange.set_balance("BTC", 0.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 300.0, 0)});
  lf.random.ints = {40, 41, 42, 43};
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 30.0), State::STOPPED);
  const auto orders = lf.f.exchange.orders();
  ASSERT_EQ(orders.size(), 1u) << lf.printed;
  EXPECT_EQ(orders[0].side, "buy");
  // The order's result line reached the chat; the amounts are the exchange's.
  EXPECT_EQ(count_with(lf.messages(), "[EURO]\n<b>bought</b>"), 1) << join(lf.messages(), "\n----\n");
  EXPECT_EQ(lf.bot().pairs.at("BTC/USDT").getamount(), lf.f.exchange.balance("BTC").free);
  EXPECT_EQ(lf.bot().balance_usdt, lf.f.exchange.balance("USDT").free);
  EXPECT_GT(lf.f.exchange.balance("BTC").free, 0.0);
  EXPECT_EQ(lf.equity_lines().size(), 1u + 3u);
}

// A strategy whose checks fail as told.
class FailingStrategy : public testing::ScriptedStrategy {
 public:
  bool fail_stoploss = false;
  bool fail_execute = false;
  OrderList strat_checkstoploss(const PairList& owned, const std::string& strattype,
                                std::ostream* log) override {
    if (fail_stoploss) throw std::runtime_error("stop-loss setting missing");
    return ScriptedStrategy::strat_checkstoploss(owned, strattype, log);
  }
  std::optional<OrderList> strat_execute(PairDict& pairs, const std::string& strattype,
                                         std::ostream* log) override {
    if (fail_execute) throw std::runtime_error("strategy broke");
    return ScriptedStrategy::strat_execute(pairs, strattype, log);
  }
};

TEST(Worker, AStopLossFailureKeepsTheLoopGoing) {
  LoopFixture lf;
  auto failing = std::make_unique<FailingStrategy>();
  failing->fail_stoploss = true;
  failing->strat_loadconfigdict(StratConfig{{"candle_length", "1h"}});
  lf.bot().strat = std::move(failing);
  lf.random.ints = {40, 41, 42};
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 30.0), State::STOPPED);
  EXPECT_EQ(count_with({lf.printed}, "stop-loss setting missing\nError on line "), 1);
  EXPECT_EQ(lf.equity_lines().size(), 1u + 2u);  // every run still took place
  EXPECT_EQ(count_with(lf.messages(), "stop-loss setting missing"), 0);
}

TEST(Worker, AStrategyFailureEndsTheLoop) {
  LoopFixture lf;
  auto failing = std::make_unique<FailingStrategy>();
  failing->fail_execute = true;
  lf.bot().strat = std::move(failing);
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(4))), State::STOPPED);
  EXPECT_NE(lf.printed.find("strategy broke"), std::string::npos);
  EXPECT_EQ(lf.equity_lines().size(), 2u);  // the start-up row only: the first run ended it
  EXPECT_NE(lf.messages().back().find("[SHUTDOWN]\nshutdown"), std::string::npos);
  EXPECT_FALSE(lf.bot().db->is_open());
}

TEST(Worker, AFailedExecutionIsReportedAndTheLoopGoesOn) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 1000.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 300.0, 0)});
  lf.random.ints = {40, 41, 42, 43};
  // The tickers fail from the strategy's check on: the executor raises on
  // reading the BTC price.
  lf.script().on_execute = [&](PairDict&) {
    for (int i = 0; i < 10; ++i) {
      lf.f.exchange.fail_next("/api/v3/ticker/bookTicker", {500, R"({"code":-1000,"msg":"busy"})"});
    }
  };
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 30.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "[WARN]\nexecuting the strategy's orders failed"), 1) << join(msgs, "\n----\n");
  EXPECT_EQ(lf.equity_lines().size(), 1u + 3u);
}

// A stop-loss selling ETH, then LTC, where ETH's sale cannot be priced (its
// book has no bids, or its ticker's bid is 0, as a real exchange shows an
// empty side): ETH's sale is cancelled with its reason, LTC's goes out.
TEST(Worker, AStopLossSaleWithoutAPriceCostsItselfOnly) {
  struct Case {
    std::vector<BookLevel> bids;
    double bid;  // the ticker's
    const char* why;
  };
  const Case cases[] = {
      {{}, 0.0499, "order book unusable: no bids"},
      {{{0.0499, 500.0}}, 0.0, "no price: the ticker's bid is 0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LoopFixture lf({{"common", "trademode", "real"}});
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_balance("ETH", 10.0);
    lf.f.exchange.set_balance("LTC", 50.0);
    lf.f.exchange.set_book("ETH/BTC", {{0.0501, 500.0}}, c.bids);
    lf.f.exchange.set_ticker("ETH/BTC", c.bid, 0.0501);
    lf.script().answer(lf.hour(1), "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY),
                        TradeOrder("LTC/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = {40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "[?!]\nchecked stoplosses (sells: ETH, LTC)"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, std::string("[EURO]\nsell order for ETH/BTC cancelled - ") + c.why), 1);
    EXPECT_EQ(count_with(msgs, "[EURO]\n<b>sold</b> 50.0000 of planned amount of 50.0000 LTC/BTC"), 1);
    EXPECT_EQ(lf.f.exchange.orders().size(), 1u);
  }
}

// Fills the exchange's open orders once the clock reaches `at`.
void fill_open_orders_at(LoopFixture& lf, double at) {
  lf.on_wake = [&lf, at, done = false](double now) mutable {
    if (done || now < at) return;
    done = true;
    for (const sim::Order& o : lf.f.exchange.orders()) {
      if (o.status == "open") lf.f.exchange.fill_order(o.id, to_float(o.amount));
    }
  };
}

// While the bot's buy of ETH is open, the next check's buy of ETH is not
// sent, nor the one the check of the same hour repeats after a restart; the
// open buy is reported once, when it fills.
TEST(Worker, ASecondBuyOfACoinWaitsForTheOpenOneAlsoAcrossARestart) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.f.exchange.set_fill_mode(sim::FillMode::open);
  const TradeOrder buy("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0);
  lf.script().answer(lf.hour(1), "sell", {buy});
  lf.script().answer(lf.hour(2), "sell", {buy});
  lf.random.ints = {40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
  lf.restart();
  fill_open_orders_at(lf, static_cast<double>(lf.hour(3)) - 600.0);
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1800.0), State::STOPPED);
  const auto msgs = lf.messages();
  ASSERT_EQ(lf.f.exchange.orders().size(), 1u) << join(msgs, "\n----\n");
  const std::string id = lf.f.exchange.orders()[0].id;
  EXPECT_EQ(
      count_with(msgs, "[EURO]\nbuy order for ETH/BTC: 0.0000 of 0.9980 filled, order still open, id " + id),
      1);
  EXPECT_EQ(count_with(msgs, "[EURO]\nbuy order for ETH/BTC not sent - purchase pending in order " + id), 2);
  EXPECT_EQ(
      count_with(
          msgs,
          "[EURO]\n<b>bought</b> 0.9980 of planned amount of 0.9980 ETH/BTC for 0.0499998 btc, id " + id),
      1);
}

// After a restart the orders the old process left open are followed as its
// own: the repeated check sends no second buy and names the coins the open
// sale locks; the stop-loss cancels the strategy's open sale (its final
// line) and sells the coins itself; each order is reported once when it ends.
TEST(Worker, ARestartFollowsTheOrdersLeftOpen) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.f.exchange.set_balance("LTC", 50.0);
  lf.f.exchange.set_fill_mode(sim::FillMode::open);
  lf.script().answer(
      lf.hour(1), "sell",
      {TradeOrder("LTC/BTC", "sell", 0.0, 0.0, -1.0, 0), TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
  lf.script().answer(lf.hour(2), "stoploss",
                     {TradeOrder("LTC/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
  lf.random.ints = {40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
  ASSERT_EQ(lf.f.exchange.orders().size(), 2u);
  const std::string sale = lf.f.exchange.orders()[0].id;
  const std::string purchase = lf.f.exchange.orders()[1].id;
  lf.restart();
  fill_open_orders_at(lf, static_cast<double>(lf.hour(3)) - 600.0);
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1800.0), State::STOPPED);
  const auto msgs = lf.messages();
  ASSERT_EQ(lf.f.exchange.orders().size(), 3u) << join(msgs, "\n----\n");
  const std::string stoploss = lf.f.exchange.orders()[2].id;
  EXPECT_EQ(count_with(msgs, "[EURO]\nsell order for LTC/BTC: 50 LTC locked in order " + sale + ", not sold"),
            1);
  EXPECT_EQ(
      count_with(msgs, "[EURO]\nbuy order for ETH/BTC not sent - purchase pending in order " + purchase), 1);
  EXPECT_EQ(
      count_with(msgs,
                 "[EURO]\nsell order for LTC/BTC: 0.0000 of 50.0000 filled, order cancelled, id " + sale),
      1);
  EXPECT_EQ(
      count_with(msgs,
                 "[EURO]\n<b>sold</b> 50.0000 of planned amount of 50.0000 LTC/BTC for 0.0999500 btc, id " +
                     stoploss),
      1);
  EXPECT_EQ(
      count_with(msgs,
                 "[EURO]\n<b>bought</b> 0.9980 of planned amount of 0.9980 ETH/BTC for 0.0499998 btc, id " +
                     purchase),
      1);
  EXPECT_EQ(count_with(msgs, "order value 0 is below"), 0);
}

}  // namespace
}  // namespace qz
