#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/exchange_faults.h"
#include "testsupport/loop_fixture.h"

namespace qz {
namespace {

using testing::BotFixture;
using testing::count_with;
using testing::hourly_candles;
using testing::LoopFixture;

TEST(WorkerSettings, StartUpSettingsAndTheirErrors) {
  struct Case {
    std::vector<testing::BotFixture::Change> changes;
    std::string printed;  // "" when the start-up fails
    int strategy_calls;   // in the first run
  };
  const std::vector<Case> cases = {
      {{{"common", "strat_startupcheck", "Yes"}, {"common", "strat_firststratcheck", "7h"}},
       "showing status each candle: False\n",
       0},
      {{{"common", "strat_startupcheck", "YES"}, {"common", "strat_firststratcheck", "h7h"}}, "False", 0},
      {{{"common", "strat_startupcheck", "yes"}, {"common", "strat_firststratcheck", "7"}}, "False", 1},
      {{{"quadreg", "show_statuseachcandle", "yes"}}, "showing status each candle: True\n", 1},
      {{{"common", "strat_firststratcheck", "8.5h"}}, "", 0},
      {{{"common", "strat_firststratcheck", ""}}, "", 0},
      {{{"common", "trademode", "real"}, {"common", "startbalance_usdt", "<none>"}}, "", 0},
  };
  for (const Case& c : cases) {
    LoopFixture lf(c.changes);
    SCOPED_TRACE(lf.config.at("common").count("strat_firststratcheck")
                     ? lf.config.at("common").at("strat_firststratcheck")
                     : std::string("-"));
    if (c.printed.empty()) {
      EXPECT_ANY_THROW(lf.run_until(static_cast<double>(lf.hour(1))));
      continue;
    }
    lf.random.ints = {40};
    // Stop before the second run.
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(0)) + 1800.0), State::STOPPED);
    EXPECT_NE(lf.printed.find(c.printed), std::string::npos);
    const auto& modes = lf.script().strattypes;
    EXPECT_EQ(static_cast<int>(std::count_if(modes.begin(), modes.end(),
                                             [](const std::string& m) { return m != "stoploss/bot"; })),
              c.strategy_calls);
  }
}

TEST(WorkerSettings, RealModeWithoutStartBalanceFailsAfterTheCandles) {
  LoopFixture lf({{"common", "trademode", "real"}, {"common", "startbalance_usdt", "<none>"}});
  std::string what;
  try {
    lf.run_until(static_cast<double>(lf.hour(1)));
  } catch (const std::exception& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("startbalance_usdt"), std::string::npos);
  EXPECT_NE(lf.printed.find("all candles loaded"), std::string::npos);
}

TEST(RunSteps, StatusEachCandleSendsTheWatchAndEmptyReports) {
  LoopFixture lf({{"quadreg", "show_statuseachcandle", "yes"}});
  lf.random.ints = {40, 41};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 600.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs,
                       "[WATCH]\nNext Check: \nstoploss: 20231114_23:00:40\nstrat-buy: 20231114_22:00  / "
                       "strat-sell: 20231114_22:00"),
            1)
      << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, "[?]\nchecked stoplosses (-- no orders --)"), 2);
  EXPECT_EQ(count_with(msgs, "[?]\nchecked sell/buy strategy (-- no orders --)"), 2);
  // The per-candle account message of the second run.
  EXPECT_EQ(count_with(msgs, "  -  [MONEY]\n<b>whole account:"), 1);
  EXPECT_EQ(count_with(msgs, "  -   [MONEY]\n<b>whole account:"), 1);  // the start-up's
}

TEST(RunSteps, WithoutStatusTheEmptyStrategyReportCarriesTheAccount) {
  LoopFixture lf;
  lf.random.ints = {40, 41};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 600.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "[WATCH]"), 0);
  EXPECT_EQ(count_with(msgs, "checked stoplosses"), 0);
  // First run: only the "[?]"; second run: the account text, then the "[?]".
  const auto first = std::find_if(msgs.begin(), msgs.end(), [](const std::string& m) {
    return m.find("[?]\nchecked sell/buy") != std::string::npos;
  });
  ASSERT_NE(first, msgs.end());
  const auto second = std::find_if(first + 1, msgs.end(), [](const std::string& m) {
    return m.find("[?]\nchecked sell/buy") != std::string::npos;
  });
  ASSERT_NE(second, msgs.end());
  EXPECT_NE((second - 1)->find("  -  [MONEY]\n<b>whole account:"), std::string::npos);
  EXPECT_EQ((first - 1)->find("  -  [MONEY]"), std::string::npos);
  // The coin data of every pair is stored in every run.
  EXPECT_NE(lf.printed.find("checked strategy (-- no orders --)"), std::string::npos);
}

TEST(OrderReport, ThreeResultsThenTheAccount) {
  LoopFixture lf;
  lf.script().answer(
      lf.hour(0), "sell",
      {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0), TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 120.0, 0),
       TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 140.0, 0)});
  lf.random.ints = {40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(0)) + 1800.0), State::STOPPED);
  const auto msgs = lf.messages();
  std::vector<std::string> tags;
  for (const auto& m : msgs) {
    for (const char* tag : {"[?!]", "[EURO]", "[MONEY]"}) {
      if (m.find(tag) != std::string::npos) tags.push_back(tag);
    }
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"[MONEY]", "[?!]", "[EURO]", "[EURO]", "[EURO]", "[MONEY]"}))
      << join(msgs, "\n----\n");
  // Paper mode: the booked USDT stands.
  EXPECT_NEAR(lf.bot().balance_usdt, 1000.0 - 360.0, 1.0);
}

TEST(StrategyStep, PlansAndReportsWithTheAccountAfterTheRunsStopLossSale) {
  LoopFixture lf;
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 500.0, 0)});
  lf.script().answer(lf.hour(2), "stoploss",
                     {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
  // What the strategy counts with at each check: its balance_usdt and equity.
  std::vector<std::pair<double, double>> seen;
  lf.script().on_execute = [&](PairDict&) {
    const StratConfig& c = lf.script().config;
    seen.emplace_back(c.at("balance_usdt").to_float(), c.at("equity").to_float());
  };
  lf.random.ints = {40, 41, 42};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
  ASSERT_GE(seen.size(), 2u);
  // The check of hour 2 comes after the stop-loss sale: the USDT it brought is
  // there to plan with, as the account holds it.
  EXPECT_NEAR(seen.back().first, lf.bot().balance_usdt, 1e-6);
  EXPECT_GT(seen.back().first, 990.0);
  EXPECT_NEAR(seen.back().second, lf.bot().equity, 1e-6);
  // The check of hour 1 (before the buy) saw the whole start balance.
  EXPECT_NEAR(seen[seen.size() - 2].first, 1000.0, 1e-6);

  // The account text that goes with the empty strategy report is the one
  // after the sale: no BTC left, the USDT back.
  const auto msgs = lf.messages();
  const auto sold = std::find_if(msgs.begin(), msgs.end(), [](const std::string& m) {
    return m.find("[?!]\nchecked stoplosses (sells: BTC)") != std::string::npos;
  });
  ASSERT_NE(sold, msgs.end()) << join(msgs, "\n----\n");
  const auto report = std::find_if(sold, msgs.end(), [](const std::string& m) {
    return m.find("[?]\nchecked ") != std::string::npos &&
           m.find("strategy (-- no orders --)") != std::string::npos;
  });
  ASSERT_NE(report, msgs.end()) << join(msgs, "\n----\n");
  const std::string& account = *(report - 1);
  EXPECT_NE(account.find("[MONEY]"), std::string::npos) << account;
  EXPECT_EQ(account.find("BTC $"), std::string::npos) << account;
  EXPECT_NE(account.find("--- no coins ---"), std::string::npos) << account;
}

// A newest candle whose close is no price is a missing candle to the
// stop-loss, on "BTC/USDT" and on a coin pair: the close before it stands,
// and BTC's trend is not read at it (carried over the gap, that close bent a
// rising trend down and sold BTC at the book).
TEST(StopLossStep, ANewestCloseOfZeroSellsNothing) {
  for (const std::string pair : {"BTC/USDT", "ETH/BTC"}) {
    LoopFixture lf({{"common", "trademode", "real"}});
    lf.script().inherited_stoploss = true;
    lf.f.exchange.set_balance("BTC", 0.4855);
    lf.f.exchange.set_balance("ETH", 1.0);
    lf.f.exchange.set_balance("USDT", 100.0);
    // BTC rising 10 USDT an hour: no trend to sell it on.
    const std::int64_t from = lf.hour(0) - 3600LL * (BotFixture::kHistory - 1);
    std::vector<Ohlcv> btc = hourly_candles(from, BotFixture::kHistory, 30000.0);
    for (std::size_t i = 0; i < btc.size(); ++i) {
      const double close = 29000.0 + 10.0 * static_cast<double>(i);
      btc[i] = {btc[i][0], close, close, close, close, btc[i][5]};
    }
    std::vector<Ohlcv> eth = hourly_candles(from, BotFixture::kHistory, 0.05);
    (pair == "BTC/USDT" ? btc : eth).back()[4] = 0.0;  // the candle in progress
    lf.f.exchange.set_candles("BTC/USDT", btc);
    lf.f.exchange.set_candles("ETH/BTC", eth);
    lf.random.ints = {40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(0)) + 1800.0), State::STOPPED);
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "checked stoplosses (sells:"), 0) << pair << "\n" << join(msgs, "\n----\n");
    EXPECT_TRUE(lf.f.exchange.orders().empty()) << pair;
  }
}

// The equity file turns unwritable mid-run (a folder in its place: the
// tests run as root, whom no mode bit stops) and writable again: the chat
// and the log hear it once, and once more when it works; the stop-loss sale
// in between goes out, and the rows of the runs before and after stand.
TEST(RunSteps, AnUnwritableEquityFileCostsItsRowsOnly) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 100.0);
  lf.f.exchange.set_balance("BTC", 0.1);
  lf.script().answer(lf.hour(2), "stoploss",
                     {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
  const std::filesystem::path csv = lf.f.dir.path() / "equity.csv";
  const std::filesystem::path kept = lf.f.dir.path() / "equity.kept";
  lf.on_wake = [&, step = 0](double now) mutable {
    if (step == 0 && now >= static_cast<double>(lf.hour(1)) - 600.0) {
      std::filesystem::rename(csv, kept);
      std::filesystem::create_directory(csv);
      ++step;
    } else if (step == 1 && now >= static_cast<double>(lf.hour(3)) - 600.0) {
      std::filesystem::remove(csv);
      std::filesystem::rename(kept, csv);
      ++step;
    }
  };
  lf.random.ints = {40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
  const auto msgs = lf.messages();
  const std::string failed = "[WARN]\nwriting the equity file failed: cannot open the equity file '" +
                             csv.string() + "': Is a directory; trading goes on; will retry at every run";
  EXPECT_EQ(count_with(msgs, "writing the equity file failed"), 1) << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, failed), 1);
  EXPECT_EQ(count_with(msgs, "[INFO]\nwriting the equity file works again"), 1);
  EXPECT_EQ(count_with(msgs, "[?!]\nchecked stoplosses (sells: BTC)"), 1);
  EXPECT_EQ(count_with(msgs, "[EURO]\n<b>sold</b>"), 1);
  EXPECT_EQ(msgs.back().substr(msgs.back().find("[SHUTDOWN]")), "[SHUTDOWN]\nshutdown");
  EXPECT_NE(lf.printed.find("\nError in step: writing the equity file\n"), std::string::npos);
  // The start-up's row and those of the runs at hours 3 and 4.
  const auto rows = lf.equity_lines();
  ASSERT_EQ(rows.size(), 4u) << join(rows, "\n");
  EXPECT_TRUE(starts_with(rows[2], pyfmt("{}.0,", lf.hour(3)))) << rows[2];
}

// Nothing is sent on balances not read, and the order says so.
TEST(OrderReport, NoOrderButItsLineWhenTheBalancesCannotBeRead) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 1000.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
  lf.script().on_execute = [&](PairDict& pairs) {
    if (pairs.at("BTC/USDT").getlastprices().time != lf.hour(1)) return;
    for (int i = 0; i < 30; ++i)
      lf.f.exchange.fail_next("/api/v3/account", {500, R"({"code":-1000,"msg":"busy"})"});
  };
  lf.random.ints = {40, 41};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "[EURO]"), 1) << join(msgs, "\n----\n");
  EXPECT_EQ(count_with(msgs, "[EURO]\nbuy order for BTC/USDT not sent - balances not read: "), 1);
  EXPECT_EQ(count_with(msgs, "[?!]\nchecked sell/buy strategy (buys: BTC)"), 1);
  EXPECT_TRUE(lf.f.exchange.orders().empty());
  EXPECT_NE(msgs.back().find("[SHUTDOWN]"), std::string::npos);
  EXPECT_NE(msgs[msgs.size() - 2].find("  -  [MONEY]\n<b>whole account:"), std::string::npos);
}

// Real mode with the exchange's clock 1.5 s behind ours (the fake refuses a
// time stamp 1 s or more ahead of its clock): every balance read goes
// through and the chat is warned once; a 7 s jump mid-run (found by a refusal
// or the hourly measurement) is corrected and warned about once more.
TEST(RunSteps, AnExchangeClockOffIsCorrectedAndWarnedOnce) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("USDT", 1000.0);
  lf.f.exchange.set_server_offset_ms(-1500);
  bool jumped = false;
  lf.on_wake = [&](double now) {
    if (jumped || now < static_cast<double>(lf.hour(2))) return;
    jumped = true;
    lf.f.exchange.set_server_offset_ms(5500);
  };
  lf.random.ints = {40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
  const auto msgs = lf.messages();
  EXPECT_EQ(count_with(msgs, "clock off by"), 2) << join(msgs, "\n----\n");
  EXPECT_EQ(
      count_with(msgs,
                 "  -  [WARN]\nclock off by 1.5 s: this computer's clock is 1.5 s ahead of the clock of "
                 "binance.\nRequests are signed with the exchange's time; set this computer's clock (NTP)."),
      1);
  EXPECT_EQ(
      count_with(msgs, "clock off by 5.5 s: this computer's clock is 5.5 s behind the clock of binance."), 1);
  EXPECT_EQ(count_with(msgs, "didn't send the coin balances"), 0);
}

// This computer's clock is set back 35565 s from the exchange's: the candle
// windows follow the exchange's clock, so the stop-loss check reads the
// exchange's candle in progress, not one of almost ten hours before, and
// sells in the run after the fall (the check's answer is scripted by the
// newest candle it reads). Real and paper mode, on both exchanges.
TEST(RunSteps, TheCandlesFollowTheExchangesClockWhenOursIsOff) {
  constexpr std::int64_t kAhead = 35565;  // the exchange's clock minus ours, s
  struct Case {
    const char* venue;
    const char* trademode;
  };
  for (const Case& c :
       {Case{"binance", "real"}, Case{"kucoin", "real"}, Case{"binance", "paper"}, Case{"kucoin", "paper"}}) {
    SCOPED_TRACE(std::string(c.venue) + " " + c.trademode);
    LoopFixture lf({{"common", "trademode", c.trademode}}, nullptr, nullptr, c.venue);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_server_offset_ms(kAhead * 1000);
    // The exchange has the candles of its own hours.
    auto serve = [&](double now) { lf.serve_candles_until(now + static_cast<double>(kAhead)); };
    serve(lf.f.clock.now());
    lf.on_wake = serve;
    // The exchange's candle in progress at the run of our hour 2.
    const std::int64_t fall = (lf.hour(2) + 40 + kAhead) / 3600 * 3600;
    lf.script().answer(fall, "stoploss",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = {40, 40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
    const auto& calls = lf.script().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), pyfmt("stoploss@{}", fall)), 1) << join(calls, " ");
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "[?!]\nchecked stoplosses (sells: BTC)"), 1) << join(msgs, "\n----\n");
    if (std::string(c.trademode) == "real") {
      ASSERT_EQ(lf.f.exchange.orders().size(), 1u);
      EXPECT_EQ(lf.f.exchange.orders()[0].side, "sell");
    }
  }
}

// This computer's clock 40 minutes behind the exchange's, or ahead of it:
// the runs are scheduled on the exchange's clock, so the stop-loss sale of
// a candle goes out 31 to 60 s after the exchange's candle began (as the
// check's random delay says), not 40 (or 20) minutes later. Real and paper
// mode, on both exchanges.
TEST(RunSteps, TheRunsFollowTheExchangesClock) {
  struct Case {
    const char* venue;
    const char* trademode;
    std::int64_t ahead;  // the exchange's clock minus ours, s
  };
  for (const Case& c :
       {Case{"binance", "real", 2400}, Case{"kucoin", "real", 2400}, Case{"binance", "real", -2400},
        Case{"kucoin", "paper", -2400}, Case{"binance", "paper", 2400}}) {
    SCOPED_TRACE(pyfmt("{} {} {}", c.venue, c.trademode, c.ahead));
    LoopFixture lf({{"common", "trademode", c.trademode}}, nullptr, nullptr, c.venue);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_server_offset_ms(c.ahead * 1000);
    auto serve = [&](double now) { lf.serve_candles_until(now + static_cast<double>(c.ahead)); };
    serve(lf.f.clock.now());
    lf.on_wake = serve;
    // The exchange's candle two hours after the start's.
    const std::int64_t candle =
        (static_cast<std::int64_t>(BotFixture::kStart) + c.ahead) / 3600 * 3600 + 7200;
    lf.script().answer(candle, "stoploss",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    lf.random.ints = {40, 40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(candle - c.ahead) + 3000.0), State::STOPPED);
    const auto& journal = lf.bot().exchange->journal().orders();
    ASSERT_EQ(journal.size(), 1u) << lf.printed;
    // A paper order's time is this computer's clock only.
    const TrackedOrder& sale = journal.front();
    const double sent =
        sale.sent_on_exchange > 0.0 ? sale.sent_on_exchange : sale.sent_at + static_cast<double>(c.ahead);
    const double after = sent - static_cast<double>(candle);
    EXPECT_GE(after, 31.0);
    EXPECT_LE(after, 62.0);
  }
}

// The exchange's clock drifts 30 s an hour from this computer's, behind it
// or ahead of it (the hourly reading of its clock alone would leave the
// runs up to 30 s off it, and a run due 31 s after its candle's start
// before that start), and a buy is planned at each of five hourly runs:
// each goes out in the run of its candle, on the exchange's clock, and none
// is refused for its time stamp for good (Binance refuses one 1 s ahead of
// its clock or 5 s behind, KuCoin 5 s either way).
class ExchangeClockDrift : public ::testing::TestWithParam<std::string> {};

TEST_P(ExchangeClockDrift, EachPlannedBuyGoesOutInItsRun) {
  for (const double drift : {-30.0, 30.0}) {  // the exchange's clock less ours, s an hour
    SCOPED_TRACE(pyfmt("drift {} s an hour", drift));
    LoopFixture lf({{"common", "trademode", "real"}}, nullptr, nullptr, GetParam());
    lf.f.exchange.set_balance("USDT", 1000.0);
    for (int h = 1; h <= 5; ++h)
      lf.script().answer(lf.hour(h), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
    const double start = lf.f.clock.now();
    lf.on_wake = [&](double now) {
      lf.f.exchange.set_server_offset_ms(std::llround((now - start) / 3600.0 * drift * 1000.0));
    };
    lf.random.ints = {40, 31, 59, 33, 57, 35, 55};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(5)) + 1800.0), State::STOPPED);
    const auto msgs = lf.messages();
    const std::vector<sim::Order> orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 5u) << join(msgs, "\n----\n");
    for (int h = 1; h <= 5; ++h) {
      // Placed in the run of its hour, on the exchange's clock.
      const std::int64_t placed = orders[static_cast<std::size_t>(h - 1)].time_ms / 1000;
      EXPECT_GE(placed, lf.hour(h)) << h;
      EXPECT_LT(placed, lf.hour(h) + 600) << h;
    }
    EXPECT_EQ(count_with(msgs, "didn't work"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(RunSteps, ExchangeClockDrift, ::testing::Values("binance", "kucoin"));

// A placement refused for its time stamp twice in a row (the exchange's
// clock jumped on after it was read, a request that came late) is surely
// not placed: it goes out again within its run, with the same client order
// id, once the exchange's clock was read anew, whoever placed it: the
// strategy's buy, the stop-loss's sale (not three minutes later as an owed
// sale), the user's buy at the chat.
class TimestampRefusal : public ::testing::TestWithParam<std::string> {};

TEST_P(TimestampRefusal, APlacementGoesOutAgainInItsRunForEveryOrigin) {
  const bool kucoin = GetParam() == "kucoin";
  const std::string path = kucoin ? "/api/v1/orders" : "/api/v3/order";
  const sim::LoopbackAnswer refusal =
      kucoin ? sim::LoopbackAnswer(200, R"({"code":"400002","msg":"KC-API-TIMESTAMP Invalid"})")
             : sim::LoopbackAnswer(
                   400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})");
  // The deterministic world: the chat is polled as the command is typed.
  LoopFixture lf({{"common", "trademode", "real"}, {"telegram", "remotecontrol", "1"}}, nullptr, nullptr,
                 GetParam(), LoopFixture::InProcess{testing::kQuickTimeout});
  lf.f.exchange.set_balance("USDT", 1000.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
  lf.script().answer(lf.hour(2), "stoploss",
                     {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
  const double typed_at = static_cast<double>(lf.hour(2)) + 1200.0;
  // Before each placement's run (and the chat's command), the next two
  // placements are refused for their time stamp.
  const double refused_from[] = {static_cast<double>(lf.hour(1)), static_cast<double>(lf.hour(2)), typed_at};
  std::size_t armed = 0;
  lf.on_wake = [&](double now) {
    if (armed == 3 || now < refused_from[armed]) return;
    ++armed;
    for (int i = 0; i < 2; ++i) lf.f.exchange.fail_next(path, refusal, "POST");
    if (armed == 3) {
      ASSERT_TRUE(lf.type("/buy BTC/USDT 0.001 limit 30000"));
    }
  };
  lf.random.ints = {40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(typed_at + 1200.0), State::STOPPED);
  const auto msgs = lf.messages();
  const std::vector<sim::Order> orders = lf.f.exchange.orders();
  ASSERT_EQ(orders.size(), 3u) << join(msgs, "\n----\n");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(orders[i].side, i == 1 ? "sell" : "buy") << i;
    const double t = static_cast<double>(orders[i].time_ms) / 1000.0;
    EXPECT_GE(t, refused_from[i]) << i;
    EXPECT_LT(t, refused_from[i] + 120.0) << i;
  }
  EXPECT_EQ(armed, 3u);
  EXPECT_EQ(count_with(msgs, "didn't work"), 0) << join(msgs, "\n----\n");
}

INSTANTIATE_TEST_SUITE_P(RunSteps, TimestampRefusal, ::testing::Values("binance", "kucoin"));

// The markets are read at every run: a market that stops trading after the
// start takes no order of the strategy's, live or on paper (a paper fill
// there is one no live run could have), said once; once it trades again the
// strategy's orders go out. Both exchanges (before, the markets were read at
// the start only: the paper buy filled, the live one was sent and refused).
TEST(MarketsStep, AMarketThatClosesAfterTheStartTakesNoStrategyOrder) {
  for (const char* venue : {"binance", "kucoin"}) {
    for (const char* trademode : {"real", "paper"}) {
      SCOPED_TRACE(pyfmt("{} {}", venue, trademode));
      const bool real = std::string(trademode) == "real";
      LoopFixture lf({{"common", "trademode", trademode}}, nullptr, nullptr, venue);
      lf.f.exchange.set_balance("USDT", 1000.0);
      for (int h = 1; h <= 2; ++h)
        lf.script().answer(lf.hour(h), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
      lf.random.ints = {40, 40, 40};
      lf.on_wake = [&, closed = false, open = false](double now) mutable {
        if (!closed && now >= static_cast<double>(lf.hour(1)) - 600.0) {
          closed = true;
          lf.f.exchange.set_trading("BTC/USDT", false);
        } else if (!open && now >= static_cast<double>(lf.hour(2)) - 600.0) {
          open = true;
          lf.f.exchange.set_trading("BTC/USDT", true);
        }
      };
      ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
      const auto msgs = lf.messages();
      EXPECT_EQ(count_with(msgs,
                           "[EURO]\nbuy order for BTC/USDT not sent - the exchange lists BTC/USDT as "
                           "not trading"),
                1)
          << join(msgs, "\n----\n");
      // Only the buy of hour 2, once it trades again.
      std::vector<double> bought;
      for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
        if (t.side == Side::buy && t.filled > 0.0) bought.push_back(t.sent_at);
      ASSERT_EQ(bought.size(), 1u) << join(msgs, "\n----\n");
      EXPECT_GE(bought[0], static_cast<double>(lf.hour(2)));
      EXPECT_EQ(lf.f.exchange.orders().size(), real ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace qz
