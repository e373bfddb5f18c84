/*
 * Checks the balance pass of the bot against a fake exchange: which coins are counted, at what
 * price, and which pair amounts change. A test builds a bot with its pairs, sets tickers and held
 * amounts, hands a balance map to checkpairbalances and then reads the sums, prices and amounts
 * left on the bot. Tickers must be set before the pass, since it fetches prices while it runs.
 * Price memory lives in the bot between passes, which some cases use and others avoid by starting
 * a new bot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "qzbot/qzbot.h"
#include "qzhelper/ini.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using testing::BotFixture;
// Stands for a field missing from a balance entry; the pass detects it with isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class BalancesTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "UTC", 1); }
  // A bot with its pairs; `candles` loads the candle matrices as well.
  QZBot& make(bool candles) {
    config = read_ini_string(f.ini_text({{"common", "trademode", "real"}}));
    testing::stdout_of([&] {
      bot = std::make_unique<QZBot>(config, "qzbot.ini", f.env());
      bot->getpairs();
      if (candles) {
        bot->createcandlearrays(bot->pairs, *bot->timetable);
        bot->getpairscandles(bot->pairs, *bot->timetable);
      }
    });
    return *bot;
  }
  // Returns the console text of one pass. With `papermode` 1 the map `b` is ignored and the booked
  // amounts are valued instead.
  std::string run(const Balances& b, int papermode) {
    return testing::stdout_of([&] { bot->checkpairbalances(bot->pairs, b, papermode); });
  }
  // Names come in the map's own order, which the tests compare too: USDT is entered first, then
  // the coins as the balance map lists them.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : bot->coinbalances) out.push_back(k);
    return out;
  }
  double amount(const std::string& pair) const { return bot->pairs.at(pair).getamount(); }

  BotFixture f;
  IniConfig config;
  // Declared last, so it is destroyed before the fixture whose env() it was built with.
  std::unique_ptr<QZBot> bot;
};

// The three numbers of an entry are free, used and total. A repeated name keeps its last entry.
Balances map_of(std::initializer_list<std::pair<std::string, BalanceEntry>> entries) {
  Balances b;
  for (const auto& [k, e] : entries) b.insert_or_assign(k, e);
  return b;
}

TEST_F(BalancesTest, FullReconciliationMatchesAndPricesEveryCoin) {
  QZBot& b = make(true);
  f.exchange.set_ticker("BTC/USDT", 29990.0, 30010.0);  // 30000
  f.exchange.set_ticker("ETH/BTC", 0.049, 0.051);       // 0.05 BTC = 1500 USDT
  // A non-zero start shows that a zero balance is written to the pair before the coin is dropped
  // from the valuation.
  b.pairs.at("LTC/BTC").setamount(3.0);
  const Balances m = map_of({{"USDT", {100.0, 20.0, 120.0}},
                             {"BTC", {0.5, 0.0, 0.5}},
                             {"ETH", {1.0, 1.0, 2.0}},
                             {"TUSD", {10.0, 0.0, 10.0}},
                             {"DOGE", {5.0, 0.0, 5.0}},    // no pair, no ticker
                             {"LTC", {0.0, 0.0, 0.0}},     // sold out
                             {"free", {1.0, 1.0, 1.0}}});  // top-level key
  const std::string out = run(m, 0);
  EXPECT_EQ(b.balance_usdt, 100.0);
  // Totals count, not free amounts: 120 + 15000 + 3000 + 10 = 18130. DOGE adds nothing because it
  // has neither a ticker nor a pair to fall back on.
  EXPECT_DOUBLE_EQ(b.balance_total, 120.0 + 0.5 * 30000.0 + 2.0 * 1500.0 + 10.0);
  EXPECT_EQ(amount("BTC/USDT"), 0.5);
  EXPECT_EQ(amount("ETH/BTC"), 2.0);  // the locked coin is still held
  EXPECT_EQ(amount("LTC/BTC"), 0.0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"USDT", "BTC", "ETH", "TUSD"}));
  EXPECT_DOUBLE_EQ(b.coinbalances.at("USDT").price_btc, 1.0 / 30000.0);
  EXPECT_DOUBLE_EQ(b.coinbalances.at("ETH").price_usdt, 1500.0);
  EXPECT_DOUBLE_EQ(b.coinbalances.at("TUSD").price_usdt, 1.0);
  // A coin without a pair is listed under its BTC pair name; the separating spaces at the end are
  // stripped.
  EXPECT_EQ(b.coins_without_ticker, "DOGE/BTC");
  EXPECT_DOUBLE_EQ(b.cointicker.at("ETH/BTC"), 1500.0);
  EXPECT_EQ(b.cointicker.count("DOGE/BTC"), 0u);
  EXPECT_NE(out.find("coin 'DOGE' not in list of traded pairs"), std::string::npos);
  EXPECT_NE(out.find("Warning - couldn't get ticker prices from the exchange for the coins:\nDOGE/BTC"),
            std::string::npos);
}

// Every case starts with 7 ETH on the pair, so an expected amount of 7 means the pass left it
// alone.
TEST_F(BalancesTest, FaultCases) {
  struct Case {
    std::string name;
    bool candles;             // pairs have candle data
    bool btc_ticker;          // the exchange answers the BTC/USDT ticker
    double old_btc;           // a price from an earlier pass (0: none)
    double eth_bid, eth_ask;  // the ETH/BTC ticker (0/0: a non-positive mid)
    Balances balances;
    double want_total;
    double want_eth_amount;
    std::string want_without_ticker;
  };
  // In the fourth case ETH and BTC are priced 0, so only the 50 USDT count, and both pairs are
  // listed in balance order with two spaces between. In the last one the remembered 20000 gives
  // 0.05 x 20000 = 1000 for one ETH.
  const std::vector<Case> cases = {
      {"paper start entry: USDT free only", true, true, 0.0, 0.049, 0.051,
       map_of({{"USDT", {1000.0, 0.0, kNaN}}, {"BTC", {0.0, 0.0, 0.0}}}), 1000.0, 7.0, ""},
      {"free is no number: counted as missing, free 0, total locked", true, true, 0.0, 0.049, 0.051,
       map_of({{"ETH", {kNaN, 0.0, 2.0}}}), 3000.0, 2.0, ""},
      {"total is no number: coin skipped, amount kept", true, true, 0.0, 0.049, 0.051,
       map_of({{"ETH", {2.0, 0.0, kNaN}}}), 0.0, 7.0, ""},
      {"no BTC price anywhere: coins through BTC count 0", false, false, 0.0, 0.049, 0.051,
       map_of({{"USDT", {50.0, 0.0, 50.0}}, {"ETH", {1.0, 0.0, 1.0}}, {"BTC", {1.0, 0.0, 1.0}}}), 50.0, 1.0,
       "ETH/BTC  BTC/USDT"},
      {"no BTC ticker nor candle: the last good price", false, false, 20000.0, 0.049, 0.051,
       map_of({{"ETH", {1.0, 0.0, 1.0}}}), 1000.0, 1.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture and bot per case, so no price remembered from one case can serve as the
    // fallback in the next.
    BotFixture fx;
    IniConfig cfg = read_ini_string(fx.ini_text({{"common", "trademode", "real"}}));
    std::unique_ptr<QZBot> b;
    testing::stdout_of([&] {
      b = std::make_unique<QZBot>(cfg, "qzbot.ini", fx.env());
      b->getpairs();
      if (c.candles) {
        b->createcandlearrays(b->pairs, *b->timetable);
        b->getpairscandles(b->pairs, *b->timetable);
      }
    });
    if (c.btc_ticker) fx.exchange.set_ticker("BTC/USDT", 29990.0, 30010.0);
    fx.exchange.set_ticker("ETH/BTC", c.eth_bid, c.eth_ask);
    // The pass looks here last, after the ticker and the newest candle have both failed.
    if (c.old_btc > 0.0) b->cointicker.insert_or_assign("BTC/USDT", c.old_btc);
    b->pairs.at("ETH/BTC").setamount(7.0);
    testing::stdout_of([&] { b->checkpairbalances(b->pairs, c.balances, 0); });
    EXPECT_DOUBLE_EQ(b->balance_total, c.want_total);
    EXPECT_EQ(b->pairs.at("ETH/BTC").getamount(), c.want_eth_amount);
    EXPECT_EQ(b->coins_without_ticker, c.want_without_ticker);
    for (const auto& [k, cb] : b->coinbalances) {
      EXPECT_TRUE(std::isfinite(cb.price_btc) && std::isfinite(cb.price_usdt)) << k;
    }
    // A price of 0 may value a coin but must not be remembered, or it would later pass for a last
    // good price.
    for (const auto& [k, p] : b->cointicker) EXPECT_GT(p, 0.0) << k;
  }
}

TEST_F(BalancesTest, AFailedOrNonPositiveCoinTickerFallsBackOnTheCandle) {
  QZBot& b = make(true);
  f.exchange.set_ticker("BTC/USDT", 29990.0, 30010.0);
  f.exchange.set_ticker("ETH/BTC", 0.0, 0.0);
  // Read before the pass, so the expected price comes from the candle and not from what the pass
  // stored.
  const auto lp = b.pairs.at("ETH/BTC").getlastprices();
  run(map_of({{"ETH", {2.0, 0.0, 2.0}}}), 0);
  EXPECT_EQ(b.coins_without_ticker, "ETH/BTC");
  EXPECT_DOUBLE_EQ(b.coinbalances.at("ETH").price_usdt, lp.price_usdt);
  EXPECT_DOUBLE_EQ(b.balance_total, 2.0 * lp.price_usdt);
  EXPECT_DOUBLE_EQ(b.cointicker.at("ETH/BTC"), lp.price_usdt);
}

TEST_F(BalancesTest, AnEmptyMapKeepsEverythingAndWarnsOnce) {
  QZBot& b = make(true);
  f.exchange.set_ticker("BTC/USDT", 29990.0, 30010.0);
  run(map_of({{"USDT", {100.0, 0.0, 100.0}}, {"BTC", {0.25, 0.0, 0.25}}}), 0);
  ASSERT_TRUE(f.telegram.wait_sent(1));
  // Counted before the empty pass, so that messages sent earlier are not taken for the warning.
  const std::size_t before = f.telegram.sent().size();
  const std::string out = run({}, 0);
  EXPECT_NE(out.find("Error - got no balances from exchange!"), std::string::npos);
  EXPECT_EQ(b.balance_usdt, 100.0);
  EXPECT_DOUBLE_EQ(b.balance_total, 100.0 + 0.25 * 30000.0);
  EXPECT_EQ(amount("BTC/USDT"), 0.25);
  // The per-coin table is cleared before the empty map is noticed, while the sums and amounts are
  // reset only in the reconciliation, which is not reached.
  EXPECT_TRUE(b.coinbalances.empty());
  ASSERT_TRUE(f.telegram.wait_sent(before + 1));
  EXPECT_NE(f.telegram.sent().back().text.find(
                "Exchange didn't send the coin balances,\nkeeping old data as guess"),
            std::string::npos);
}

TEST_F(BalancesTest, ThePaperPassValuesTheBookedAccountAndKeepsIt) {
  QZBot& b = make(true);
  f.exchange.set_ticker("BTC/USDT", 29990.0, 30010.0);
  f.exchange.set_ticker("ETH/BTC", 0.049, 0.051);
  b.balance_usdt = 400.0;
  // A pair with amount 0 is left out of the booked balances, so BTC does not appear among the keys
  // below.
  b.pairs.at("BTC/USDT").setamount(0.0);
  b.pairs.at("ETH/BTC").setamount(2.0);
  // The exchange's own figures would say otherwise: they are not used.
  run(map_of({{"USDT", {9.0, 0.0, 9.0}}, {"ETH", {5.0, 0.0, 5.0}}}), 1);
  EXPECT_EQ(b.balance_usdt, 400.0);
  EXPECT_EQ(amount("ETH/BTC"), 2.0);
  // 400 + 2 x 1500 = 3400; the exchange's 9 USDT and 5 ETH would have given 7509.
  EXPECT_DOUBLE_EQ(b.balance_total, 400.0 + 2.0 * 1500.0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"USDT", "ETH"}));
}

}  // namespace
}  // namespace qz
