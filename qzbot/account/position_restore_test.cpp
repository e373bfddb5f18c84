#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qzbot/orders/order_columns.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/full_disk_vfs.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/refusing_transport.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/store_lock.h"

namespace qz {
namespace {

using testing::BotFixture;
using testing::LoopFixture;

// What the start-up makes of the coin data an earlier run stored for ETH/BTC.
// The stop-loss trails from the all-time high (the stop sits a fixed share
// below it), so a high that starts again at today's price after a restart
// loosens the stop; the side take-profit needs the buy price. ETH's price
// peaked at 1875 USDT two hours before the start; a high stored before that
// hour is raised by it, one stored after it is not.
TEST(PositionRestore, HeldCoinsTakeTheirHighAndBuyPriceBackFromTheStore) {
  struct Case {
    const char* what;
    double eth_held;
    std::optional<std::pair<std::string, std::string>> stored;  // ath, buyprice; none: no row
    double stored_hours_ago;
    const char* ath;  // "stored", "peak", "current" or "none" (0.0)
    double buyprice;
    const char* printed;  // a line the start-up prints, or ""
  };
  // Today's ETH price is about 1530 USDT.
  const std::vector<Case> cases = {
      {"held, stored high above today's price",
       2.0,
       {{"2000.0", "1400.0"}},
       0.02,
       "stored",
       1400.0,
       "ETH/BTC: position restored from the store: ath 2000.0, buyprice 1400.0"},
      {"held, stored high below today's price", 2.0, {{"1000.0", "900.0"}}, 0.02, "current", 900.0, ""},
      {"held, stored three hours ago, before the peak", 2.0, {{"1000.0", "900.0"}}, 3.0, "peak", 900.0, ""},
      {"not held: an old position's values", 0.0, {{"2000.0", "1400.0"}}, 0.02, "none", 0.0, ""},
      {"0.0004 ETH, dust a sale left (0.6 USDT, the dust limit is 5): not held either",
       0.0004,
       {{"2000.0", "1400.0"}},
       0.02,
       "none",
       0.0,
       ""},
      {"held, no row (an older store, a new coin)", 2.0, std::nullopt, 0.02, "current", 0.0, ""},
      {"held, a stored high that is no number",
       2.0,
       {{"abc", "1400.0"}},
       3.0,
       "current",
       1400.0,
       "warning - stored ath of ETH/BTC is no price: 'abc', not restored"},
      {"held, a negative stored buy price",
       2.0,
       {{"2000.0", "-5"}},
       0.02,
       "stored",
       0.0,
       "warning - stored buyprice of ETH/BTC is no price: '-5', not restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopFixture lf({{"common", "trademode", "real"}});
    const std::int64_t peak = lf.hour(-2);
    const std::int64_t from = lf.hour(0) - 3600LL * (BotFixture::kHistory - 1);
    std::vector<Ohlcv> eth = testing::hourly_candles(from, BotFixture::kHistory, 0.05);
    for (Ohlcv& candle : eth) {
      if (candle[0] == static_cast<double>(peak) * 1000.0) candle[4] = 0.0625;
    }
    lf.f.exchange.set_candles("ETH/BTC", eth);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_balance("ETH", c.eth_held);
    if (c.stored) {
      lf.bot().db->storeCoinData({{"pairname", "ETH/BTC"},
                                  {"ath", c.stored->first},
                                  {"buyprice", c.stored->second},
                                  {"buyinfo", ""},
                                  {"sellinfo", ""}},
                                 lf.f.clock.now() - 3600.0 * c.stored_hours_ago);
    }
    // The start-up and its first run only.
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(0)) + 600.0), State::STOPPED);
    const QZPair& pair = lf.bot().pairs.at("ETH/BTC");
    const double current = pair.getlastprices().price_usdt;
    ASSERT_GT(current, 1100.0);
    ASSERT_LT(current, 1700.0);
    ASSERT_GT(testing::usdt_close_at(pair, peak), 1800.0);
    const std::string ath = c.ath;
    const double expected_ath = ath == "stored"    ? 2000.0
                                : ath == "peak"    ? testing::usdt_close_at(pair, peak)
                                : ath == "current" ? current
                                                   : 0.0;
    EXPECT_EQ(pair.getath(), expected_ath);
    EXPECT_EQ(pair.getbuyprice(), c.buyprice);
    if (*c.printed) {
      EXPECT_NE(lf.printed.find(c.printed), std::string::npos) << lf.printed;
    }
  }
}

// The whole trip: a first process buys ETH at hour 1 and sees its price peak
// at hour 2; it is stopped at hour 4, when the price has fallen below that
// high, and the second process on the same folder and exchange starts with
// the high and the buy price of the first.
TEST(PositionRestore, ARestartKeepsTheHighAndTheBuyPriceOfTheHeldCoin) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
  lf.random.ints = {40, 40, 40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
  const double high = lf.bot().pairs.at("ETH/BTC").getath();
  const double buyprice = lf.bot().pairs.at("ETH/BTC").getbuyprice();
  ASSERT_GT(lf.bot().pairs.at("ETH/BTC").getamount(), 0.0) << lf.printed;
  ASSERT_GT(buyprice, 0.0) << lf.printed;

  lf.restart();
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 1200.0), State::STOPPED);
  const QZPair& eth = lf.bot().pairs.at("ETH/BTC");
  ASSERT_LT(eth.getlastprices().price_usdt, high);
  // The store keeps numbers as SQLite's text of them (15 digits).
  EXPECT_NEAR(eth.getath(), high, high * 1e-12);
  EXPECT_NEAR(eth.getbuyprice(), buyprice, buyprice * 1e-12);
}

// A paper bot's account is its own, not the exchange's: a restart goes on
// with the USDT, the coins, the high and the buy price the first process
// left, never with the configured start balance again.
TEST(PositionRestore, APaperRestartGoesOnWithThePaperAccount) {
  LoopFixture lf;
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 300.0, 0)});
  lf.random.ints = {40, 40, 40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 600.0), State::STOPPED);
  const double usdt = lf.bot().balance_usdt;
  const double btc = lf.bot().pairs.at("BTC/USDT").getamount();
  const double buyprice = lf.bot().pairs.at("BTC/USDT").getbuyprice();
  ASSERT_GT(btc, 0.0) << lf.printed;
  ASSERT_LT(usdt, 1000.0) << lf.printed;

  lf.restart();
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1200.0), State::STOPPED);
  EXPECT_NEAR(lf.bot().balance_usdt, usdt, 1e-9);
  EXPECT_NEAR(lf.bot().pairs.at("BTC/USDT").getamount(), btc, btc * 1e-12);
  EXPECT_EQ(lf.bot().pairs.at("ETH/BTC").getamount(), 0.0);
  EXPECT_NEAR(lf.bot().pairs.at("BTC/USDT").getbuyprice(), buyprice, buyprice * 1e-12);
  EXPECT_NE(lf.printed.find("paper account restored from the store: "), std::string::npos) << lf.printed;
  // The start's equity row values the kept account, not 1000 USDT of cash.
  const auto rows = lf.equity_lines();
  EXPECT_EQ(rows.back().find(",0,--- no coins ---"), std::string::npos) << rows.back();
}

// A paper bot holds 0.2994 ETH and is started with a whitelist that leaves
// ETH/BTC out, then with every coin again: the paper account keeps the ETH
// all the while (what is traded now does not decide what is held), and the
// start says which held coins are not traded.
TEST(PositionRestore, APaperCoinOfAPairNotTradedForAWhileIsKept) {
  LoopFixture lf;
  const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
  lf.reconfigure({{"exchange", "whitelist", "LTC"}});
  lf.restart([&] {
    IniSection section{{"dbfile", dbfile}};
    QZDatabase db(section, bot::order_columns());
    db.storePaperAccount({{"USDT", 500.0}, {"ETH/BTC", 0.2994}});
  });
  ASSERT_EQ(lf.bot().pairs.count("ETH/BTC"), 0u);
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1200.0), State::STOPPED);
  const std::string said = "paper account: held, but not traded now (kept, not valued): 0.2994 ETH/BTC";
  EXPECT_NE(lf.printed.find(said), std::string::npos) << lf.printed;
  EXPECT_EQ(testing::count_with(lf.messages(), "[WARN]\n" + said), 1) << join(lf.messages(), "\n----\n");
  EXPECT_EQ(testing::query(dbfile, "SELECT amount FROM paper_account WHERE name = 'ETH/BTC'"),
            std::vector<std::string>{"0.2994"});

  lf.reconfigure({});
  lf.restart();
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1200.0), State::STOPPED);
  EXPECT_DOUBLE_EQ(lf.bot().pairs.at("ETH/BTC").getamount(), 0.2994);
  EXPECT_DOUBLE_EQ(lf.bot().balance_usdt, 500.0);
  EXPECT_EQ(lf.printed.find("not traded now"), std::string::npos) << lf.printed;
}

// A paper run that buys BTC at hour 1 and stops, then the configuration set
// to real trading on its store, the real account holding 1 BTC and 5 LTC.
void paper_run_then_real(LoopFixture& lf) {
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 300.0, 0)});
  lf.random.ints = {40, 40, 40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 600.0), State::STOPPED);
  ASSERT_GT(lf.bot().pairs.at("BTC/USDT").getbuyprice(), 0.0) << lf.printed;
  lf.reconfigure({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.f.exchange.set_balance("LTC", 5.0);
}

// LTC's high and buy price as the paper run left them in the store.
void store_paper_ltc(const LoopFixture& lf, const std::string& dbfile) {
  IniSection section{{"dbfile", dbfile}};
  QZDatabase db(section, bot::order_columns());
  db.storeCoinData({{"pairname", Value("LTC/BTC")}, {"ath", Value(90.0)}, {"buyprice", Value(80.0)}},
                   static_cast<double>(lf.hour(2)));
}

// Real trading started on the store of a paper run: the paper bot bought
// BTC, and LTC's high and buy price stand in the store from it. The real
// account holds LTC. The start says what it leaves aside, sets
// the paper account aside in the store (kept, not read), carries no paper
// high or buy price over, looks no paper order up on the exchange and sells
// no paper coin.
TEST(PositionRestore, RealTradingOnAPaperRunsStoreCarriesNoPaperPositionOver) {
  LoopFixture lf;
  const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
  ASSERT_NO_FATAL_FAILURE(paper_run_then_real(lf));
  lf.restart([&] { store_paper_ltc(lf, dbfile); });
  lf.f.exchange.server().clear_requests();
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 600.0), State::STOPPED);
  const std::string said = "this store held a paper run (its paper account: ";
  EXPECT_NE(lf.printed.find(said), std::string::npos) << lf.printed;
  EXPECT_NE(lf.printed.find("no high or buy price of it is carried over (ETH/BTC, BTC/USDT, LTC/BTC)"),
            std::string::npos)
      << lf.printed;
  EXPECT_EQ(lf.bot().pairs.at("BTC/USDT").getbuyprice(), 0.0);
  EXPECT_EQ(testing::count_with(lf.messages(), "[WARN]\n" + said), 1);
  EXPECT_EQ(lf.bot().pairs.at("LTC/BTC").getbuyprice(), 0.0);
  EXPECT_TRUE(testing::query(dbfile, "SELECT name FROM paper_account").empty());
  EXPECT_TRUE(lf.f.exchange.orders().empty());
  for (const auto& r : lf.f.exchange.server().requests())
    EXPECT_FALSE(r.method == "GET" && (r.path == "/api/v3/order" || r.path == "/api/v3/allOrders"))
        << r.target;

  // A later real start reads its own positions again, and says nothing more.
  lf.restart();
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
  EXPECT_EQ(testing::count_with(lf.messages(), "[WARN]\n" + said), 1);
}

// The first real start on a paper run's store finds the store refusing
// writes (another program holds its lock, or the disk is full) while it
// sets the paper account aside. The start goes on and says why, carries
// no paper high or buy price over all the same, and leaves the setting-aside
// to the next start, which does it once the store takes writes again.
TEST(PositionRestore, AStoreThatRefusesTheSettingAsideLeavesItToTheNextStart) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the disk is full" : "another program holds the store's lock");
    std::optional<testing::FullDiskVfs> disk;  // outlives every connection through it
    if (full) disk.emplace();
    LoopFixture lf({}, nullptr, [](testing::BotFixture& f) { f.store_busy_ms = 0; });
    const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
    ASSERT_NO_FATAL_FAILURE(paper_run_then_real(lf));
    std::optional<testing::StoreLock> other;
    auto refuse = [&](bool on) { full ? void(disk->full = on) : on ? other->lock() : other->unlock(); };
    lf.restart([&] {
      store_paper_ltc(lf, dbfile);
      if (!full) other.emplace(dbfile);
      refuse(true);
    });
    // The store takes writes again after the start's first run.
    lf.on_wake = [&, refused = true](double) mutable {
      if (refused) refuse(false);
      refused = false;
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 600.0), State::STOPPED) << lf.printed;
    const std::string said = "this store held a paper run (its paper account: ";
    EXPECT_EQ(lf.printed.find(said), std::string::npos) << lf.printed;
    EXPECT_NE(lf.printed.find("Error in step: writing the store"), std::string::npos) << lf.printed;
    const std::string not_aside =
        "the paper run's account could not be set aside in the store: trading for real starts from the "
        "exchange's balances, no high or buy price of the paper run is carried over, and the next start sets "
        "it aside";
    EXPECT_NE(lf.printed.find("Warn - " + not_aside), std::string::npos) << lf.printed;
    EXPECT_EQ(testing::count_with(lf.messages(), "[WARN]\nwriting the store failed: "), 1)
        << join(lf.messages(), "\n----\n");
    EXPECT_EQ(testing::count_with(lf.messages(), not_aside), 1) << join(lf.messages(), "\n----\n");
    EXPECT_EQ(lf.bot().pairs.at("BTC/USDT").getbuyprice(), 0.0);
    EXPECT_EQ(lf.bot().pairs.at("LTC/BTC").getbuyprice(), 0.0);
    EXPECT_EQ(lf.printed.find("LTC/BTC: position restored from the store: ath 90.0"), std::string::npos)
        << lf.printed;
    EXPECT_FALSE(testing::query(dbfile, "SELECT name FROM paper_account").empty());
    EXPECT_TRUE(lf.f.exchange.orders().empty());

    lf.on_wake = nullptr;
    lf.restart();
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
    EXPECT_EQ(testing::count_with(lf.messages(), "[WARN]\n" + said), 1);
    EXPECT_TRUE(testing::query(dbfile, "SELECT name FROM paper_account").empty());
    EXPECT_EQ(lf.bot().pairs.at("LTC/BTC").getbuyprice(), 0.0);
  }
}

// ETH is held from the start and its price peaks at 1875 USDT at an hour
// the first process never read as its newest candle: it was down over that
// hour, or the exchange refused every candle request from the hour before the
// peak until the process stopped. The second process raises the stored high
// by the candles that came after it was stored and by those the first never
// got.
TEST(PositionRestore, TheRestoredHighTakesInTheCandlesTheBotDidNotSee) {
  struct Case {
    const char* what;
    int peak_hour;
    bool refused_before_stop;
  };
  for (const Case& c : {Case{"down over the peak", 4, false},
                        Case{"candles refused from the hour before the peak to the stop", 2, true}}) {
    SCOPED_TRACE(c.what);
    auto outage = std::make_shared<testing::RefusingTransport>("/api/v3/klines");
    LoopFixture lf({{"common", "trademode", "real"}}, outage);
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_balance("ETH", 2.0);
    const std::int64_t peak = lf.hour(c.peak_hour);
    lf.shape_candles = [&](const std::string& symbol, std::vector<Ohlcv>& candles) {
      if (symbol != "ETH/BTC") return;
      for (Ohlcv& candle : candles) {
        if (candle[0] == static_cast<double>(peak) * 1000.0) candle[4] = 0.0625;
      }
    };
    lf.on_wake = [&](double now) {
      outage->refused = c.refused_before_stop && now >= static_cast<double>(lf.hour(1));
    };
    lf.random.ints = {40, 40, 40, 40, 40, 40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 600.0), State::STOPPED);
    ASSERT_LT(lf.bot().pairs.at("ETH/BTC").getath(), 1700.0);

    lf.on_wake = nullptr;
    outage->refused = false;
    lf.f.clock.set(static_cast<double>(lf.hour(6)) + 123.7);
    lf.serve_candles_until(lf.f.clock.now());
    lf.restart();
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(6)) + 600.0), State::STOPPED);
    const QZPair& eth = lf.bot().pairs.at("ETH/BTC");
    const double peak_usdt = testing::usdt_close_at(eth, peak);
    ASSERT_GT(peak_usdt, 1800.0);
    EXPECT_EQ(eth.getath(), peak_usdt);
    EXPECT_NE(lf.printed.find(pyfmt("ETH/BTC: position restored from the store: ath {}, ", peak_usdt)),
              std::string::npos)
        << lf.printed;
  }
}

}  // namespace
}  // namespace qz
