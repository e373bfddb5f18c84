#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "qzbot/start/signals.h"
#include "qzexchange/order/order.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/exchange_faults.h"
#include "testsupport/logged_lines.h"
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

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A strategy whose checks fail as told: each call takes the next failure
// text and throws it; once they are used up, it works.
class FailingStrategy : public testing::ScriptedStrategy {
 public:
  std::vector<std::string> stoploss_failures;
  std::vector<std::string> execute_failures;
  OrderList strat_checkstoploss(const PairList& owned, const std::string& strattype,
                                std::ostream* log) override {
    fail_next(stoploss_failures);
    return ScriptedStrategy::strat_checkstoploss(owned, strattype, log);
  }
  std::optional<OrderList> strat_execute(PairDict& pairs, const std::string& strattype,
                                         std::ostream* log) override {
    fail_next(execute_failures);
    return ScriptedStrategy::strat_execute(pairs, strattype, log);
  }

 private:
  static void fail_next(std::vector<std::string>& failures) {
    if (failures.empty()) return;
    const std::string text = failures.front();
    failures.erase(failures.begin());
    throw std::runtime_error(text);
  }
};

// A check that fails run after run is told in the chat once with its reason
// (again only for another reason: numbers aside, a timeout is one failure)
// and once more when it works; the loop goes on meanwhile, and a strategy
// check that failed is tried again at the next run.
TEST(Worker, AStepFailingRunAfterRunIsToldOnceAndAgainWhenItWorks) {
  struct Case {
    const char* step;
    std::vector<std::string> failures;
    std::vector<std::string> told;  // the reasons the chat hears
  };
  const Case cases[] = {
      {"stop-loss check",
       {"stop-loss setting missing", "stop-loss setting missing", "stop-loss setting missing"},
       {"stop-loss setting missing"}},
      {"strategy check", {"strategy broke", "strategy broke", "strategy broke"}, {"strategy broke"}},
      {"stop-loss check",
       {"timed out after 101 ms", "timed out after 99 ms", "no price for <ETH>"},
       {"timed out after 101 ms", "no price for &lt;ETH&gt;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures.back());
    LoopFixture lf;
    auto failing = std::make_unique<FailingStrategy>();
    (std::string(c.step) == "stop-loss check" ? failing->stoploss_failures : failing->execute_failures) =
        c.failures;
    failing->strat_loadconfigdict(StratConfig{{"candle_length", "1h"}});
    FailingStrategy& strat = *failing;
    lf.bot().strat = std::move(failing);
    lf.random.ints = {40, 41, 42, 43, 44, 45};
    EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(5)) + 30.0), State::STOPPED);
    const auto msgs = lf.messages();
    const std::string failed = std::string("[WARN]\n") + c.step + " failed: ";
    EXPECT_EQ(count_with(msgs, failed), static_cast<int>(c.told.size())) << join(msgs, "\n----\n");
    for (const std::string& reason : c.told)
      EXPECT_EQ(count_with(msgs, failed + reason + "; will retry at every run"), 1) << reason;
    const int works = find_from(msgs, std::string("[INFO]\n") + c.step + " works again");
    EXPECT_GT(works, find_from(msgs, failed));
    EXPECT_EQ(count_with(msgs, " works again"), 1);
    EXPECT_TRUE(strat.stoploss_failures.empty() && strat.execute_failures.empty());
    EXPECT_EQ(occurrences(lf.printed, std::string("\nError in step: ") + c.step + "\n"), c.failures.size());
    EXPECT_EQ(lf.printed.find("Error on line"), std::string::npos);
    EXPECT_EQ(lf.equity_lines().size(), 1u + 5u);  // every run took place
    EXPECT_EQ(msgs.back().substr(msgs.back().find("[SHUTDOWN]")), "[SHUTDOWN]\nshutdown");
  }
}

// An error in a step that does not catch its own (here the candle step,
// which finds no "BTC/USDT" any more) ends the loop, and the chat's last word
// says why.
TEST(Worker, AnErrorThatEndsTheLoopIsNamedInTheChat) {
  LoopFixture lf;
  lf.on_wake = [&](double now) {
    if (now >= static_cast<double>(lf.hour(1)) - 600.0) lf.bot().pairs.erase("BTC/USDT");
  };
  lf.random.ints = {40, 41, 42};
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(3))), State::STOPPED);
  const std::string last = lf.messages().back();
  EXPECT_NE(last.find("[SHUTDOWN]\nshutdown because of an error: "), std::string::npos) << last;
  EXPECT_NE(last.find("the pair map holds no &quot;BTC/USDT&quot;"), std::string::npos) << last;
  // The header, the start-up's row and the row of the run at hour 1, whose
  // candle step then ended the loop.
  EXPECT_EQ(lf.equity_lines().size(), 3u);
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
  EXPECT_EQ(count_with(msgs, "[WARN]\nexecuting the strategy's orders failed: "), 1)
      << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, "; the orders may be partly executed - check them with /orders"), 1);
  EXPECT_EQ(lf.equity_lines().size(), 1u + 3u);
}

// A stop-loss selling ETH, then LTC, where ETH's sale cannot be priced (its
// book has no bids, or its ticker's bid is 0, as a real exchange shows an
// empty side): ETH's sale is cancelled with its reason, LTC's goes out. ETH's
// is owed (the next check comes within minutes), and its retries over a
// quarter of an hour repeat no line: neither ETH's reason nor LTC's dust
// (sold by the first try); the trader hears once why ETH did not sell
// (before, each retry told both again).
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
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 900.0), State::STOPPED);
    const auto msgs = lf.messages();
    EXPECT_GE(std::count(lf.script().calls.begin(), lf.script().calls.end(),
                         "stoploss@" + std::to_string(lf.hour(1))),
              4);
    EXPECT_EQ(count_with(msgs, "[?!]\nchecked stoplosses (sells: ETH, LTC)"), 1) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, pyfmt("[WARN]\nthe stop-loss sale of ETH did not sell ({}) - tried again in 3 "
                                     "minutes until it sells",
                                     c.why)),
              1)
        << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "did not sell"), 1);
    EXPECT_EQ(count_with(msgs, std::string("[EURO]\nsell order for ETH/BTC cancelled - ") + c.why), 1);
    EXPECT_EQ(count_with(msgs, "below dustlevel"), 0) << join(msgs, "\n----\n");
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
      if (o.status == "open") lf.f.exchange.fill_order(o.id, to_float(o.amount), o.symbol);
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

// The strategy's buys in the journal.
std::size_t strategy_buys(LoopFixture& lf) {
  const auto& orders = lf.bot().exchange->journal().orders();
  return static_cast<std::size_t>(std::count_if(orders.begin(), orders.end(), [](const TrackedOrder& o) {
    return o.origin == Origin::strategy && o.side == Side::buy;
  }));
}

// A start within the hour after the strategy's buy of that hour's candle was
// sent (a kill, a crash or /restart after its run) does not check the
// strategy again, on paper as on the exchange: the buy stands in the journal
// once, and the start says why it skips the check. The next hour's check
// runs as usual.
TEST(Worker, ARestartWithinTheHourDoesNotRepeatTheStrategyCheck) {
  for (const char* mode : {"real", "paper"}) {
    SCOPED_TRACE(mode);
    LoopFixture lf({{"common", "trademode", mode}});
    lf.f.exchange.set_balance("USDT", 1000.0);
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
    lf.random.ints = {40, 40, 40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 600.0), State::STOPPED);
    const std::size_t calls = lf.script().calls.size();
    lf.restart();
    testing::LoggedLines log;
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);

    EXPECT_EQ(strategy_buys(lf), 1u) << join(lf.messages(), "\n----\n");
    EXPECT_EQ(count_with(lf.messages(), "[EURO]\n<b>bought</b>"), 1);
    EXPECT_EQ(lf.f.exchange.orders().size(), std::string(mode) == "real" ? 1u : 0u);
    const std::string skipped =
        "strategy check of the candle of 20231114_23:00:00 already done before the restart: its orders "
        "stand in the journal";
    EXPECT_EQ(count_with({lf.printed}, skipped), 1) << lf.printed;
    EXPECT_EQ(count_with(log.take(), skipped), 1);
    // After the start: the stop-loss check of its run, then hour 2's runs of both.
    const std::vector<std::string> after(lf.script().calls.begin() + static_cast<std::ptrdiff_t>(calls),
                                         lf.script().calls.end());
    EXPECT_EQ(after, (std::vector<std::string>{"stoploss@" + std::to_string(lf.hour(1)),
                                               "stoploss@" + std::to_string(lf.hour(2)),
                                               "sell@" + std::to_string(lf.hour(2))}));
  }
}

// A clock set back into the candle the first run checked (its stop-loss
// run comes on time, while the clock still reads the old candle; the
// exchange's clock goes on) does not check that candle again: its buy went
// out once. The runs follow the exchange's clock, so the run after the step
// checks the next candle as usual, and none even comes to the first one.
// (Found by the seeded simulation, seed 22 with kills and clock steps: a
// start's check does not move the strategy's times on; a start within the
// candle it checked is ARestartWithinTheHourDoesNotRepeatTheStrategyCheck.)
TEST(Worker, AClockSetBackIntoTheCheckedCandleDoesNotRepeatItsCheck) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 1000.0);
  for (int h : {0, 1})
    lf.script().answer(lf.hour(h), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
  lf.random.ints = {40, 40, 40, 40, 40};
  bool stepped = false;
  lf.on_wake = [&](double now) {
    if (stepped || now < static_cast<double>(lf.hour(0)) + 1200.0) return;
    stepped = true;
    lf.f.clock.step(-120.0);
    lf.f.exchange.set_server_offset_ms(120'000);
  };
  testing::LoggedLines log;
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);

  EXPECT_EQ(strategy_buys(lf), 2u) << join(lf.messages(), "\n----\n");
  const std::vector<std::string>& calls = lf.script().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sell@" + std::to_string(lf.hour(0))), 1)
      << join(calls, " ");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sell@" + std::to_string(lf.hour(1))), 1)
      << join(calls, " ");
  const std::string skipped = "strategy check of the candle of";
  EXPECT_EQ(count_with({lf.printed}, skipped), 0) << lf.printed;
  EXPECT_EQ(count_with(log.take(), skipped), 0);
}

// After a restart the orders the old process left open are followed as its
// own: the first check after it (in the next hour) sends no second buy and
// names the coins the open sale locks; the stop-loss cancels the strategy's
// open sale (its final line) and sells the coins itself; each order is
// reported once when it ends.
TEST(Worker, ARestartFollowsTheOrdersLeftOpen) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.f.exchange.set_balance("LTC", 50.0);
  lf.f.exchange.set_fill_mode(sim::FillMode::open);
  const OrderList orders = {TradeOrder("LTC/BTC", "sell", 0.0, 0.0, -1.0, 0),
                            TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)};
  lf.script().answer(lf.hour(1), "sell", orders);
  lf.script().answer(lf.hour(2), "sell", orders);
  lf.script().answer(lf.hour(3), "stoploss",
                     {TradeOrder("LTC/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
  lf.random.ints = {40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
  ASSERT_EQ(lf.f.exchange.orders().size(), 2u);
  const std::string sale = lf.f.exchange.orders()[0].id;
  const std::string purchase = lf.f.exchange.orders()[1].id;
  // Down until the next hour: its start checks that hour's candle.
  lf.restart([&] {
    const double up = static_cast<double>(lf.hour(2)) + 600.0;
    lf.f.clock.set(up);
    lf.serve_candles_until(up);
  });
  // The open orders fill a minute after the stop-loss sale (one left
  // resting would be taken back and sent again within minutes).
  fill_open_orders_at(lf, static_cast<double>(lf.hour(3)) + 60.0);
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 1800.0), State::STOPPED);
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

// A real start lists the account's open orders once: the start's follow-up
// writes down those it finds and looks up the orders the journal follows.
TEST(Worker, ARealStartListsTheOpenOrdersOnce) {
  for (const auto& v :
       {std::pair<const char*, std::string>{"binance", "/api/v3/openOrders"}, {"kucoin", "/api/v1/orders"}}) {
    SCOPED_TRACE(v.first);
    const std::string& listing = v.second;
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, v.first);
    lf.f.exchange.add_open_order("ETH/BTC", "sell", "0.06", "1");
    lf.f.exchange.set_balance("ETH", 0.0, 1.0);
    ASSERT_EQ(lf.run_until(lf.f.clock.now() + 60.0), State::STOPPED);
    const auto requests = lf.f.exchange.server().requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(),
                      [&](const sim::RecordedRequest& r) { return r.method == "GET" && r.path == listing; }),
        1);
    EXPECT_EQ(lf.bot().exchange->journal().active().size(), 1u);
  }
}

// The path of the balance read on each simulated exchange.
struct Venue {
  const char* name;
  const char* balances;
};
constexpr Venue kVenues[] = {{"binance", "/api/v3/account"}, {"kucoin", "/api/v1/accounts"}};

// A real account's balances are read at the start as the executor reads
// them, with tries. When no try reads them the start ends and says so,
// before anything is valued, written or checked: balances not read are no
// zero (no equity row of 0.0, no check with the held coins taken for none).
TEST(Worker, StartUpBalancesAreReadWithTriesAndNeverTakenForZero) {
  struct Case {
    int refusals;  // answers of 503 in a row
    bool starts;
    double btc;  // held; 0: the account lists no BTC
  };
  const Case cases[] = {{5, false, 0.1}, {1, true, 0.1}, {4, true, 0.1}, {0, true, 0.0}};
  for (const Venue& v : kVenues) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ", refusals " + std::to_string(c.refusals));
      LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, v.name);
      lf.f.exchange.set_balance("USDT", 100.0);
      if (c.btc > 0.0) lf.f.exchange.set_balance("BTC", c.btc);
      lf.f.exchange.set_balance("ETH", 2.0);
      for (int i = 0; i < c.refusals; ++i) {
        lf.f.exchange.fail_next(v.balances, {503, R"({"code":"503000","msg":"Service unavailable"})"});
      }
      lf.random.ints = {40, 40};
      const double until = static_cast<double>(lf.hour(0)) + 600.0;
      if (!c.starts) {
        EXPECT_THROW(lf.run_until(until), OperationalException);
        EXPECT_FALSE(std::filesystem::exists(lf.f.dir.path() / "equity.csv"));
        const auto msgs = lf.messages();
        EXPECT_EQ(count_with(msgs,
                             "[WARN]\nstart-up stopped: the exchange's balances could not be read in 5 "
                             "tries\n"),
                  1)
            << join(msgs, "\n----\n");
        EXPECT_EQ(count_with(msgs, "503"), 1);
        EXPECT_EQ(count_with(msgs, "[MONEY]"), 0);
        EXPECT_TRUE(lf.script().calls.empty());
        EXPECT_EQ(lf.f.exchange.orders().size(), 0u);
        continue;
      }
      ASSERT_EQ(lf.run_until(until), State::STOPPED);
      // 100 USDT, 0.1 BTC (3000 USDT) and 2 ETH at about 1500 USDT each;
      // the BTC of the pair set-up's placeholder amount of 1 is none.
      const auto rows = lf.equity_lines();
      ASSERT_EQ(rows.size(), 2u);
      const double total = to_float(split(rows[1], ",")[2]);
      EXPECT_GT(total, 3000.0 + c.btc * 30000.0) << rows[1];
      EXPECT_LT(total, 3300.0 + c.btc * 30000.0) << rows[1];
      EXPECT_EQ(lf.bot().pairs.at("BTC/USDT").getamount(), c.btc);
      EXPECT_EQ(count_with(lf.messages(), "whole account: $0.00"), 0);
      ASSERT_FALSE(lf.script().owned.empty());
      const auto& owned = lf.script().owned.front();
      EXPECT_NE(std::find(owned.begin(), owned.end(), "ETH/BTC"), owned.end());
      EXPECT_EQ(lf.bot().pairs.at("ETH/BTC").getamount(), 2.0);
    }
  }
}

// KuCoin keeps an upgraded account's funds in its high-frequency trade
// account (trade_hf), whose funds the bot's orders never draw on: a start
// names them (console, log, chat) rather than reading 0 USDT without a word;
// a paper start, which begins from the exchange's balances, too. An empty
// one is not named.
TEST(Worker, AStartNamesFundsHeldWhereTheBotDoesNotTrade) {
  for (const char* mode : {"real", "paper"}) {
    SCOPED_TRACE(mode);
    LoopFixture lf({{"common", "trademode", mode}}, nullptr, nullptr, "kucoin");
    auto& kucoin = dynamic_cast<sim::Kucoin&>(lf.f.exchange);
    kucoin.set_hf_balance("USDT", 3027.25165335);
    kucoin.set_hf_balance("ETH", 0.25, 0.25);
    kucoin.set_hf_balance("LTC", 0.0);
    ASSERT_EQ(lf.run_until(lf.f.clock.now() + 60.0), State::STOPPED);
    const std::string said =
        "funds the bot does not trade: 0.5 ETH, 3027.25165335 USDT in the exchange's high-frequency trade "
        "account (trade_hf) - the bot trades what the trade account holds: move them there to trade them";
    EXPECT_EQ(count_with(lf.messages(), "[WARN]\n" + said), 1) << join(lf.messages(), "\n----\n");
    EXPECT_NE(lf.printed.find("Warn - " + said), std::string::npos) << lf.printed;
  }
}

// A start inside a short ban whose end the exchange names (Binance's 418)
// waits it out and reads again, instead of ending with nothing watching the
// stop-loss: the five tries of a minute all fall inside a ban of 121 s.
// (KuCoin bans no address; its request pool is full again within 30 s.)
TEST(Worker, AStartInsideAShortBanWaitsItOut) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 100.0);
  lf.f.exchange.set_balance("BTC", 0.1);
  lf.f.exchange.limit_rate_next("/api/v3/account", 121.0, 418);
  lf.random.ints = {40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(0)) + 600.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "start-up stopped"), 0) << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, "[WARN]\nthe exchange takes no requests until "), 1) << join(msgs, "\n----\n");
  EXPECT_EQ(lf.equity_lines().size(), 2u);
}

// A start that meets a ban of half an hour (longer than a service manager's
// ten restarts an hour last) at any of its steps waits until the end the
// exchange names, says so on the console, in the log and in the chat, does
// that step again and starts: the first stop-loss check comes as the ban
// ends. The ban begins with the first request of the step's path (the
// markets: the bot's construction; the exchange's time: read before the
// candles). KuCoin names no ban; its refusals for the rate (429000, with
// HTTP 429 or 200) each ask for at most a minute, again and again.
TEST(Worker, AStartMeetingABanAtAnyStepWaitsItOutAndStarts) {
  struct Case {
    const char* venue;
    const char* path;
    int status;
    const char* then;  // what the start says it does after the wait
  };
  const Case cases[] = {
      {"binance", "/api/v3/exchangeInfo", 418, "loads the markets again"},
      {"binance", "/api/v3/time", 418, "fetches the candles again"},
      {"binance", "/api/v3/klines", 429, "fetches the candles again"},
      {"binance", "/api/v3/account", 418, "reads the balances again"},
      {"binance", "/api/v3/account", 429, "reads the balances again"},
      {"binance", "/api/v3/openOrders", 418, "lists the open orders again"},
      {"kucoin", "/api/v2/symbols", 429, "loads the markets again"},
      {"kucoin", "/api/v1/market/candles", 200, "fetches the candles again"},
      {"kucoin", "/api/v1/accounts", 429, "reads the balances again"},
      {"kucoin", "/api/v1/orders", 200, "lists the open orders again"},
  };
  constexpr double kBan = 1800.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(pyfmt("{} {} {}", c.venue, c.path, c.status));
    testing::LoggedLines log;
    LoopFixture lf(
        {{"common", "trademode", "real"}}, nullptr,
        [&](testing::BotFixture& f) { f.exchange.ban_from_next(c.path, kBan, c.status); }, c.venue);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    std::optional<double> checked;
    lf.on_wake = [&](double now) {
      if (!checked && !lf.script().owned.empty()) checked = now;
    };
    lf.random.ints = {40, 40};
    ASSERT_EQ(lf.run_until(testing::BotFixture::kStart + kBan + 600.0), State::STOPPED) << lf.printed;
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "start-up stopped"), 0) << join(msgs, "\n----\n");
    const std::string said = "the exchange takes no requests until ";
    const std::string then = pyfmt("s): the start waits, then {}", c.then);
    int told = 0;
    for (const std::string& m : msgs)
      if (m.find("  -  [WARN]\n" + said) != std::string::npos && m.find(then) != std::string::npos) ++told;
    EXPECT_GE(told, 1) << join(msgs, "\n----\n");
    // (The fixture keeps the console of the runs, not of the bot's construction.)
    if (std::string(c.then) != "loads the markets again") {
      EXPECT_NE(lf.printed.find("Warn - " + said), std::string::npos);
    }
    const auto logged = log.take();
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [&](const std::string& l) { return l.find("WARNING: " + said) == 0; }),
              logged.end());
    ASSERT_TRUE(checked) << lf.printed;
    EXPECT_GE(*checked, testing::BotFixture::kStart + kBan);
    EXPECT_LE(*checked, testing::BotFixture::kStart + kBan + 240.0);
  }
}

// A stop while the start waits out a ban ends the wait within two seconds
// and the bot as a stop does: its [SHUTDOWN], no word of a failed start.
TEST(Worker, AStopEndsTheStartsWaitForABan) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 100.0);
  lf.f.exchange.ban_from_next("/api/v3/account", 3600.0, 418);
  const double until = testing::BotFixture::kStart + 600.0;
  ASSERT_EQ(lf.run_until(until), State::STOPPED);
  EXPECT_LE(lf.f.clock.now() - until, 2.0);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "start-up stopped"), 0) << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, "[WARN]\nthe exchange takes no requests until "), 1);
  EXPECT_EQ(msgs.back(), lf.config["telegram"]["name_telegram"] + "  -  [SHUTDOWN]\nshutdown");
  EXPECT_TRUE(lf.script().owned.empty());
  bot::take_signal();
}

// During a ban of two hours the chat hears once that the exchange takes no
// requests until its end, and that the stop-loss cannot act until then.
TEST(Worker, ABanIsSaidOnceWithItsEnd) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 100.0);
  lf.f.exchange.set_balance("BTC", 0.1);
  const double banned = static_cast<double>(lf.hour(1)) - 30.0;
  lf.on_wake = [&lf, banned, done = false](double now) mutable {
    if (done || now < banned) return;
    done = true;
    lf.f.exchange.limit_rate_next("/api/v3/account", 7200.0, 418);
  };
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) - 600.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "[WARN]\nthe exchange takes no requests until "), 1) << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, ": the stop-loss cannot act until then"), 1);
}

// At the stop the chat asks for 59 s again and again: the stop's waits for
// it end within a minute in all (three of them took 177 s, past a service
// manager's stop timeout of 120 s).
TEST(Worker, TheStopsChatWaitsEndWithinAMinute) {
  LoopFixture lf;
  const double until = static_cast<double>(lf.hour(1)) + 600.0;
  lf.on_wake = [&lf, until, flooded = false](double now) mutable {
    if (flooded || now < until) return;
    flooded = true;
    lf.f.telegram.flood_sends(10, 59);
  };
  ASSERT_EQ(lf.run_until(until), State::STOPPED);
  EXPECT_LE(lf.f.clock.now() - until, 60.0 + 5.0);
}

// A later run whose balances cannot be read writes no equity row and sends
// no account text from them; the held amounts stay those last read, never 0.
TEST(Worker, ARunWithoutBalancesWritesNoRowAndKeepsTheHeldCoins) {
  for (const Venue& v : kVenues) {
    SCOPED_TRACE(v.name);
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, v.name);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_balance("ETH", 2.0);
    lf.random.ints = {40, 40, 40, 40};
    // The exchange refuses every try of the run at hour 1.
    lf.on_wake = [&lf, v, done = false](double now) mutable {
      if (done || now < static_cast<double>(lf.hour(1))) return;
      done = true;
      for (int i = 0; i < 5; ++i) lf.f.exchange.fail_next(v.balances, {503, R"({"msg":"busy"})"});
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
    const auto rows = lf.equity_lines();
    ASSERT_EQ(rows.size(), 3u) << lf.printed;  // header, the start's and hour 2's
    EXPECT_TRUE(starts_with(rows[1], pyfmt("{}.0,", lf.hour(0)))) << rows[1];
    EXPECT_TRUE(starts_with(rows[2], pyfmt("{}.0,", lf.hour(2)))) << rows[2];
    EXPECT_EQ(count_with({lf.printed}, "no equity row this run - the balances were not read"), 1);
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "[WARN]\nExchange didn't send the coin balances"), 1)
        << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "whole account: $0.00"), 0);
    // Every run's stop-loss check saw the ETH held.
    ASSERT_EQ(lf.script().owned.size(), 3u);
    for (const auto& owned : lf.script().owned) {
      EXPECT_NE(std::find(owned.begin(), owned.end(), "ETH/BTC"), owned.end());
    }
  }
}

// A stop asked for while the exchange is tried again (the markets at the
// start, the balances at the start or in a run) ends the wait within two
// seconds, as the main loop's wait does: the stop's lines, the [SHUTDOWN]
// message of a stop, and no further try.
TEST(Worker, AStopEndsTheWaitsBetweenTriesWithinTwoSeconds) {
  struct Case {
    const char* what;
    const char* trademode;
    const char* path;
    int failures;
    int hour;  // the run whose reads fail (0: the start)
  };
  const Case cases[] = {{"markets at the start", "paper", "/api/v3/exchangeInfo", 3, 0},
                        {"balances at the start", "real", "/api/v3/account", 5, 0},
                        {"balances in a run", "real", "/api/v3/account", 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopFixture lf({{"common", "trademode", c.trademode}});
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.random.ints = {40, 40, 40};
    bool queued = false;
    std::size_t tried = 0;
    std::optional<double> stopped_at;
    auto queue = [&] {
      queued = true;
      for (int i = 0; i < c.failures; ++i) lf.f.exchange.fail_next(c.path, {503, R"({"msg":"busy"})"});
      tried = lf.f.exchange.server().requests(c.path).size();
    };
    if (c.hour == 0) queue();
    lf.on_wake = [&](double now) {
      if (!queued && now >= static_cast<double>(lf.hour(c.hour))) {
        queue();
      } else if (queued && !stopped_at && lf.f.exchange.server().requests(c.path).size() > tried) {
        // The first try failed: the wait before the next one has begun.
        stopped_at = now;
        bot::request_stop();
      }
    };
    State end = State::RUNNING;
    EXPECT_NO_THROW(end = lf.run_until(static_cast<double>(lf.hour(c.hour + 2))));
    EXPECT_EQ(end, State::STOPPED);
    ASSERT_TRUE(stopped_at);
    EXPECT_LE(lf.f.clock.now() - *stopped_at, 2.0);
    EXPECT_EQ(lf.f.exchange.server().requests(c.path).size(), tried + 1);
    EXPECT_NE(lf.printed.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"),
              std::string::npos)
        << lf.printed;
    EXPECT_EQ(lf.messages().back(), lf.config["telegram"]["name_telegram"] + "  -  [SHUTDOWN]\nshutdown");
    bot::take_signal();
  }
}

// A stop during a wait inside a run ends the wait within seconds, wherever
// it is: the stop-loss sale's wait for the request rate (it is not sent
// again, and the chat hears what became of it), the wait before the
// balances after a strategy order refused for the rate, the look-ups'
// retries of an order whose answer was lost. The stop's lines and
// [SHUTDOWN] follow, well inside a service manager's stop timeout.
TEST(Worker, AStopCutsEveryWaitOfARun) {
  struct Case {
    const char* what;
    bool stoploss;  // the stop-loss sells ETH; else the strategy buys BTC
    bool lost;      // the placement's answer is lost (else refused for the rate, 120 s)
    const char* said;
  };
  const Case cases[] = {
      {"the stop-loss sale's rate wait", true, false,
       "sell order for ETH/BTC didn't work - the exchange refused it for the request rate, and the bot was "
       "stopped before it went out again"},
      {"a strategy order's rate wait", false, false,
       "buy order for BTC/USDT didn't work - the exchange refused it for the request rate"},
      {"the look-ups' retries", false, true, "buy order for BTC/USDT sent, result unknown, id "},
  };
  for (const char* venue : {"binance", "kucoin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(venue) + ", " + c.what);
      LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, venue);
      lf.f.exchange.set_balance("USDT", 1000.0);
      lf.f.exchange.set_balance("BTC", 1.0);
      lf.f.exchange.set_balance("ETH", 2.0);
      if (c.stoploss) {
        lf.script().answer(lf.hour(1), "stoploss",
                           {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
      } else {
        lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
      }
      const std::string path = std::string(venue) == "kucoin" ? "/api/v1/orders" : "/api/v3/order";
      if (c.lost) {
        lf.f.exchange.hold_next(path, {502, "bad gateway"}, "POST");
      } else {
        lf.f.exchange.limit_rate_next(path, 120.0, 429, "POST");
      }
      auto posts = [&] {
        const auto requests = lf.f.exchange.server().requests(path);
        return std::count_if(requests.begin(), requests.end(),
                             [](const sim::RecordedRequest& r) { return r.method == "POST"; });
      };
      std::optional<double> stopped_at;
      lf.on_wake = [&](double now) {
        if (stopped_at || posts() == 0) return;
        // The placement was answered: the next wait has begun.
        stopped_at = now;
        bot::request_stop();
      };
      ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3))), State::STOPPED);
      bot::take_signal();
      ASSERT_TRUE(stopped_at);
      EXPECT_LE(lf.f.clock.now() - *stopped_at, 6.0);
      EXPECT_EQ(posts(), 1);  // nothing sent again after the stop
      const auto msgs = lf.messages();
      EXPECT_EQ(count_with(msgs, c.said), 1) << join(msgs, "\n----\n");
      EXPECT_EQ(msgs.back(), lf.config["telegram"]["name_telegram"] + "  -  [SHUTDOWN]\nshutdown");
    }
  }
}

// A chat command the bot took and had not begun when a stop came (in the
// start's wait for a ban, in a run's wait for the request rate) never runs:
// the chat has it as read, so no later start shows it either. Its sender
// hears so, once, before the [SHUTDOWN].
TEST(Worker, ACommandTakenBeforeAStopIsToldItDidNotRun) {
  for (const bool in_start : {true, false}) {
    SCOPED_TRACE(in_start ? "the start's wait for a ban" : "a run's wait for the request rate");
    // The deterministic world: the chat is polled as the command is typed.
    LoopFixture lf({{"common", "trademode", "real"}, {"telegram", "remotecontrol", "1"}}, nullptr, nullptr,
                   "binance", LoopFixture::InProcess{testing::kQuickTimeout});
    lf.f.exchange.set_balance("USDT", 1000.0);
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    if (in_start) {
      lf.f.exchange.ban_from_next("/api/v3/account", 3600.0, 418);
    } else {
      lf.script().answer(lf.hour(1), "stoploss",
                         {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
      lf.f.exchange.limit_rate_next("/api/v3/order", 120.0, 429, "POST");
    }
    std::optional<bool> typed;
    lf.on_wake = [&](double now) {
      if (typed || now < testing::BotFixture::kStart + 300.0) return;
      if (!in_start && lf.f.exchange.server().requests("/api/v3/order").empty()) return;
      typed = lf.type("/balance");
      bot::request_stop();
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3))), State::STOPPED);
    bot::take_signal();
    ASSERT_TRUE(typed.value_or(false)) << lf.printed;
    EXPECT_EQ(lf.printed.find("got telegram command"), std::string::npos);
    const auto msgs = lf.messages();
    const int told = find_from(msgs, "/balance not run: the bot stopped before it ran it");
    EXPECT_GE(told, 0) << join(msgs, "\n----\n");
    EXPECT_EQ(count_with(msgs, "/balance not run"), 1);
    EXPECT_GT(find_from(msgs, "[SHUTDOWN]", told), told);
  }
}

// A kept-orders file that does not read is said in the chat too: a user who
// reads only the chat learns that a report may be missing.
TEST(Worker, AKeptOrdersFileThatDoesNotReadIsSaidInTheChat) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 100.0);
  lf.f.dir.write("candles.db.unwritten", "{\"orders\": [");
  ASSERT_EQ(lf.run_until(testing::BotFixture::kStart + 60.0), State::STOPPED);
  bot::take_signal();
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs,
                       "[WARN]\nthe orders a stop kept beside the store (which refused them) could not be "
                       "read: "),
            1)
      << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, "a report of those orders may be missing"), 1);
}

}  // namespace
}  // namespace qz
