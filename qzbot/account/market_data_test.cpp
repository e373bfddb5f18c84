/*
 * Runs a whole bot against a fake exchange and a fake clock to check how it selects pairs, loads
 * and completes their candle matrices, stores closed candles, excludes illiquid pairs and tracks
 * all-time highs. A test builds the bot from a changed config text and brings it to the state
 * after start-up; it then moves the clock, swaps the served candles or queues failed answers, and
 * calls one step of the bot. Results are read from the pairs' matrices, the store, the exchange's
 * request log and the captured console text, so the wording of printed lines is part of what is
 * checked. Only the candle window test needs no bot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "qzbot/qzbot.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/ini.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using testing::BotFixture;

// Members are destroyed in reverse order, so the bot goes before the config it was built from and
// before the fixture whose environment it uses. Keep bot declared last.
class MarketDataTest : public ::testing::Test {
 protected:
  // The 1 overwrites a TZ already set. The setting is process-wide and is made before make()
  // builds the bot.
  void SetUp() override { setenv("TZ", "UTC", 1); }
  QZBot& make(const std::vector<BotFixture::Change>& changes = {}) {
    // The config is a member, not a local, because tests go on changing it after the bot is built
    // and expect the bot to see the change.
    config = read_ini_string(f.ini_text(changes));
    testing::stdout_of([&] { bot = std::make_unique<QZBot>(config, "qzbot.ini", f.env()); });
    return *bot;
  }
  // What the main loop's set-up does: pairs, matrices from the store, the
  // missing candles from the exchange.
  void load_market_data(QZBot& b) {
    testing::stdout_of([&] {
      // The order matters: the two later calls work on the pairs that getpairs selects, and the
      // candles need the matrices to be there before they are filled in.
      b.getpairs();
      b.createcandlearrays(b.pairs, *b.timetable);
      b.getpairscandles(b.pairs, *b.timetable);
    });
  }
  // Keeps the map's own order, so comparing the result with a list checks the order of the pairs
  // as well as their names.
  std::vector<std::string> names(const PairDict& pairs) {
    std::vector<std::string> out;
    for (const auto& [name, pair] : pairs) out.push_back(name);
    return out;
  }
  // The matrix row of a time equals the fake's candle there.
  void expect_row_is_candle(const QZPair& pair, const Ohlcv& c) {
    const auto m = pair.coinarray();
    // Candle times are in milliseconds, the matrix's in seconds. With a period of 3600, a candle
    // two hours after ts_start lands in row 2. The cast cuts towards zero, so a time less than one
    // period before ts_start would also give row 0; the comparison of column 0 catches that.
    const auto row = static_cast<Eigen::Index>((c[0] / 1000.0 - static_cast<double>(pair.ts_start())) /
                                               static_cast<double>(pair.period()));
    // A failed ASSERT returns from this helper only, not from the test, and keeps the reads below
    // inside the matrix.
    ASSERT_GE(row, 0);
    ASSERT_LT(row, m.rows());
    EXPECT_EQ(m(row, 0), c[0] / 1000.0);
    EXPECT_EQ(m(row, 4), c[1]) << pair.name << " row " << row;
    EXPECT_EQ(m(row, 7), c[4]) << pair.name << " row " << row;
    EXPECT_EQ(m(row, 3), c[5]);
  }
  BotFixture f;
  IniConfig config;
  std::unique_ptr<QZBot> bot;
};

// The coin before the slash is looked up as plain text inside the whole list, so RP is found in
// "XRP,ETH" while WETH is not. ALL opens the whitelist only when it stands alone, and has no such
// meaning in the blacklist, where it merely contains AL. The blacklist wins over the whitelist,
// and an empty whitelist allows nothing. A lower-case list still matches, a lower-case pair name
// does not.
TEST_F(MarketDataTest, WhiteAndBlackListsMatchSubstrings) {
  struct Case {
    std::string white, black, pair;
    State expected;
  };
  const std::vector<Case> cases = {
      {"ALL", "XRP,ETH", "ETH/BTC", State::COINNOTALLOWED},
      {"ALL", "XRP,ETH", "RP/BTC", State::COINNOTALLOWED},
      {"ALL", "XRP,ETH", "WETH/BTC", State::COINALLOWED},
      {"all", "", "ADA/BTC", State::COINALLOWED},
      {"ALL,ETH", "", "ADA/BTC", State::COINNOTALLOWED},
      {"ALL,ETH", "", "ETH/BTC", State::COINALLOWED},
      {"ETHOS", "", "THO/BTC", State::COINALLOWED},
      {"ALL", "WETH", "WET/BTC", State::COINNOTALLOWED},
      {"ETH", "ETH", "ETH/BTC", State::COINNOTALLOWED},
      {"ALL", "ALL", "AL/BTC", State::COINNOTALLOWED},
      {"ALL", "ALL", "ETH/BTC", State::COINALLOWED},
      {"", "", "ETH/BTC", State::COINNOTALLOWED},
      {"eth,xrp", "", "ETH/BTC", State::COINALLOWED},
      {"ETH", "", "eth/BTC", State::COINNOTALLOWED},
  };
  QZBot& b = make();
  for (const auto& c : cases) {
    // One bot serves every case, because checkwhiteblacklist reads the lists again at each call.
    config["exchange"]["whitelist"] = c.white;
    config["exchange"]["blacklist"] = c.black;
    EXPECT_EQ(b.checkwhiteblacklist(c.pair), c.expected) << c.white << " | " << c.black << " | " << c.pair;
  }
}

TEST_F(MarketDataTest, PairsFollowTheExchangeOrderAndSkipOtherQuotes) {
  QZBot& b = make({{"exchange", "blacklist", "LTC"}, {"debug", "debug_qzbot", "6"}});
  const std::string out = testing::stdout_of([&] { b.getpairs(); });
  EXPECT_EQ(names(b.pairs), (std::vector<std::string>{"ETH/BTC", "BTC/USDT"}));
  // BTC/USDT comes out of pair selection with an amount of 1, the other pair with 0; the
  // owned-pairs test below builds on this.
  EXPECT_EQ(b.pairs.at("BTC/USDT").getamount(), 1.0);
  EXPECT_EQ(b.pairs.at("ETH/BTC").getamount(), 0.0);
  // XRP/BTCB is dropped for its quote coin, although that begins with BTC. It is not counted as
  // excluded: the 1 in the next message is LTC.
  EXPECT_NE(out.find("- skipping pair XRP/BTCB"), std::string::npos);
  EXPECT_NE(out.find("-loaded 2 pairs from binance (1 coins excluded by whitelist and blacklist)\n"),
            std::string::npos);
}

TEST_F(MarketDataTest, NoBtcUsdtMarketEndsWithAClearMessage) {
  // A second exchange with ETH/BTC as its single market; the bot is pointed at it through apiurl
  // and shares the fixture's clock.
  sim::Binance bare(f.clock);
  bare.add_market({"ETH", "BTC"});
  QZBot& b = make({{"exchange", "apiurl", bare.base_url()}});
  const std::string out = testing::stdout_of([&] {
    try {
      b.getpairs();
      ADD_FAILURE() << "no failure";
    } catch (const QZException& e) {
      EXPECT_NE(e.message().find("the exchange lists no market \"BTC/USDT\""), std::string::npos);
    }
  });
  // The check for BTC/USDT comes after the pairs are taken in, so ETH/BTC is still in the map when
  // the exception leaves getpairs.
  EXPECT_EQ(names(b.pairs), (std::vector<std::string>{"ETH/BTC"}));
  // The bot's idle connection to `bare` goes first, so its server stops at once.
  bot.reset();
}

TEST(CandleWindow, EndsAtTheNextCandleStart) {
  // 1700000100 is itself a multiple of 300, so the boundary equals it. All three times lie in the
  // candle starting there and must give the same window: it ends at 1700000400 and starts 30000
  // seconds earlier, at 1699970400. A time exactly on a boundary belongs to the candle that starts
  // there, not to the one before.
  const double boundary = 1'700'000'100.0 - std::fmod(1'700'000'100.0, 300.0);
  for (double t : {boundary, boundary + 123.7, boundary + 299.99}) {
    const CandleSpan w = candle_window(t, 300, 100);
    EXPECT_EQ(w.endtime, static_cast<std::int64_t>(boundary) + 300) << t;
    EXPECT_EQ(w.starttime, w.endtime - std::int64_t{300} * 100);
  }
}

TEST_F(MarketDataTest, StartUpFillsTheMatricesAndStoresNoOpenCandle) {
  QZBot& b = make();
  load_market_data(b);
  // Integer division rounds down to the start of the running hour, which is where the open candle
  // begins.
  const auto hour = static_cast<std::int64_t>(f.clock.now()) / 3600 * 3600;
  for (const char* name : {"BTC/USDT", "ETH/BTC", "LTC/BTC"}) {
    const QZPair& p = b.pairs.at(name);
    // The newest candle and len_max (48) before it, as the backtester's window.
    ASSERT_EQ(p.coinarray().rows(), 49);
    // The end is exclusive: the last row is the candle that starts at hour, one period before
    // ts_end.
    EXPECT_EQ(p.ts_end(), hour + 3600);
    const auto candles =
        testing::hourly_candles(hour - std::int64_t{3600} * (BotFixture::kHistory - 1), BotFixture::kHistory,
                                name == std::string("BTC/USDT")  ? 30000.0
                                : name == std::string("ETH/BTC") ? 0.05
                                                                 : 0.002);
    for (std::size_t i = candles.size() - 49; i < candles.size(); ++i) expect_row_is_candle(p, candles[i]);
    // The open candle is in the matrix but not in the store.
    const auto stored = b.db->retrieveCandleData(name, static_cast<double>(hour - std::int64_t{49} * 3600),
                                                 static_cast<double>(hour + 3600), 3600);
    // Of the 49 rows, from hour - 48 h to hour, the last is still open, which leaves 48 to store.
    // The range asked for is wider at both ends, so the count is not merely a result of where the
    // query stops.
    EXPECT_EQ(stored.size(), 48u) << name;
    EXPECT_LT(stored.back()[0], static_cast<double>(hour));
  }
  // USDT column of a coin: BTC close times coin close.
  const auto eth = b.pairs.at("ETH/BTC").coinarray();
  const auto btc = b.pairs.at("BTC/USDT").coinarray();
  EXPECT_DOUBLE_EQ(eth(48, 2), eth(48, 1) * btc(48, 2));
}

// Each hour the newest candle is served with half its close, and an hour later with its final one.
// A bot that kept or stored the early value, or lost a candle to a failed answer, would differ
// from the full series at the end.
TEST_F(MarketDataTest, ADayOfCandlesWithAnUnreliableExchange) {
  QZBot& b = make();
  load_market_data(b);
  const auto start_hour = static_cast<std::int64_t>(f.clock.now()) / 3600 * 3600;
  const std::int64_t from = start_hour - std::int64_t{3600} * (BotFixture::kHistory - 1);
  const int total = BotFixture::kHistory + 24;
  // The exchange's candles for the whole day ahead; the open candle changes
  // as its hour goes on.
  auto all = [&](std::int64_t) {
    return std::vector<std::vector<Ohlcv>>{testing::hourly_candles(from, total, 30000.0),
                                           testing::hourly_candles(from, total, 0.05),
                                           testing::hourly_candles(from, total, 0.002)};
  };
  // The order must match the three series that all() returns, since both are indexed by i.
  const char* names_[] = {"BTC/USDT", "ETH/BTC", "LTC/BTC"};
  for (int h = 1; h <= 24; ++h) {
    f.clock.advance(3600);
    const auto now_hour = start_hour + std::int64_t{3600} * h;
    auto sets = all(now_hour);
    for (int i = 0; i < 3; ++i) {
      auto served = sets[i];
      // Cuts off the future: with h = 1 one candle is added to the history, and the last one
      // served starts at now_hour.
      served.resize(BotFixture::kHistory + h);
      served.back()[4] *= 0.5;  // the open candle's close so far
      f.exchange.set_candles(names_[i], served);
    }
    // Faults: a dropped answer, a short answer and garbage.
    if (h % 3 == 0) f.exchange.fail_next("/api/v3/klines", {500, R"({"code":-1000,"msg":"busy"})"});
    // The faults can fall together: hours 12, 15, 20 and 24 queue two of them. No hour queues all
    // three, which would reach the bound at which BTC/USDT gives up, as the next test shows.
    if (h % 4 == 0) f.exchange.fail_next("/api/v3/klines", {200, "[[1,\"x\"]]"});
    if (h % 5 == 0) f.exchange.fail_next("/api/v3/klines", {200, "[]"});
    testing::stdout_of([&] { b.getpairscandles(b.pairs, *b.timetable); });
  }
  const auto last_hour = start_hour + std::int64_t{24} * 3600;
  for (int i = 0; i < 3; ++i) {
    const QZPair& p = b.pairs.at(names_[i]);
    EXPECT_EQ(p.ts_end(), last_hour + 3600);
    // The last candle of the series is the open one, served with a halved close, so the loop below
    // stops before it and compares the 48 closed ones.
    auto candles = all(last_hour)[i];
    // Closed candles hold their final values in the matrix.
    for (int k = total - 49; k < total - 1; ++k) expect_row_is_candle(p, candles[k]);
    const auto stored =
        b.db->retrieveCandleData(names_[i], static_cast<double>(last_hour - std::int64_t{48} * 3600),
                                 static_cast<double>(last_hour + 3600), 3600);
    EXPECT_EQ(stored.size(), 48u) << names_[i];
    for (const auto& row : stored) {
      // Stored times are in seconds and from is the start of candle 0, so the hours between them
      // give the index in the series.
      const auto k = static_cast<std::size_t>((row[0] - static_cast<double>(from)) / 3600);
      EXPECT_EQ(row[4], candles[k][4]) << names_[i] << " stored partial values at " << row[0];
    }
  }
}

TEST_F(MarketDataTest, BtcUsdtGivesUpAfterItsBound) {
  QZBot& b = make();
  testing::stdout_of([&] {
    b.getpairs();
    b.createcandlearrays(b.pairs, *b.timetable);
  });
  // Failures are queued by path, not by symbol. The test therefore relies on BTC/USDT being asked
  // for first, although it is not first in the map, so that its attempts use up all three.
  for (int i = 0; i < 3; ++i) f.exchange.fail_next("/api/v3/klines", {500, R"({"code":-1000,"msg":"busy"})"});
  const std::string out = testing::stdout_of([&] { b.getpairscandles(b.pairs, *b.timetable); });
  EXPECT_NE(out.find("- BTC/USDT still misses candles from"), std::string::npos) << out;
  // Row 48 is the newest candle and -1.0 in column 1 marks it as missing. Once filled, that column
  // holds 1.0 for BTC/USDT, as the second call shows.
  EXPECT_EQ(b.pairs.at("BTC/USDT").coinarray()(48, 1), -1.0);
  // The next call tries again and completes it.
  testing::stdout_of([&] { b.getpairscandles(b.pairs, *b.timetable); });
  EXPECT_EQ(b.pairs.at("BTC/USDT").coinarray()(48, 1), 1.0);
}

TEST_F(MarketDataTest, ACandleTheExchangeLacksIsAskedOnceMoreThenLeftMissing) {
  QZBot& b = make();
  load_market_data(b);
  const auto start_hour = static_cast<std::int64_t>(f.clock.now()) / 3600 * 3600;
  const std::int64_t from = start_hour - std::int64_t{3600} * (BotFixture::kHistory - 1);
  const std::int64_t gap = start_hour + 3600;  // ETH/BTC's candle of the next hour never comes
  // The ETH/BTC requests whose span holds the missing candle.
  auto asks_for_gap = [&] {
    int n = 0;
    for (const auto& r : f.exchange.server().requests("/api/v3/klines")) {
      if (r.param("symbol") != "ETHBTC") continue;
      const std::int64_t start = std::stoll(r.param("startTime")) / 1000;
      // A request covers limit candles from startTime, end excluded. One that starts an hour
      // before the gap counts with a limit of 2, but not with a limit of 1.
      if (start <= gap && gap < start + 3600 * std::stoll(r.param("limit"))) ++n;
    }
    return n;
  };
  std::string out;
  for (int h = 1; h <= 4; ++h) {
    f.clock.advance(3600);
    const int n = BotFixture::kHistory + h;
    f.exchange.set_candles("BTC/USDT", testing::hourly_candles(from, n, 30000.0));
    f.exchange.set_candles("LTC/BTC", testing::hourly_candles(from, n, 0.002));
    auto eth = testing::hourly_candles(from, n, 0.05);
    // The gap is taken out of the served list in every round, so the candles around it arrive and
    // this one never does. In the first round it is the newest candle, later it lies between
    // others.
    std::erase_if(eth, [&](const Ohlcv& c) { return c[0] == static_cast<double>(gap) * 1000.0; });
    f.exchange.set_candles("ETH/BTC", eth);
    out += testing::stdout_of([&] { b.getpairscandles(b.pairs, *b.timetable); });
  }
  // The pair moved on with the others; the gap is a missing candle (-1.0).
  const QZPair& eth = b.pairs.at("ETH/BTC");
  EXPECT_EQ(eth.ts_end(), start_hour + std::int64_t{5} * 3600);
  const auto m = eth.coinarray();
  // Four hours on, a matrix of 49 rows starts at start_hour - 44 h, which puts the gap in row 45
  // and the hours after it in rows 46 to 48.
  const auto row = static_cast<Eigen::Index>((gap - eth.ts_start()) / 3600);
  EXPECT_EQ(m(row, 1), -1.0);
  for (Eigen::Index r = row + 1; r < m.rows(); ++r) EXPECT_GT(m(r, 1), 0.0) << "row " << r;
  // Asked for at the call that found it missing and at the next, then left
  // missing with one line.
  EXPECT_EQ(asks_for_gap(), 2);
  const std::string line = "- ETH/BTC: the exchange has no candle at ";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // The first and the last match are the same, so the line appears once in the output of all four
  // calls together.
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
}

TEST_F(MarketDataTest, LiquidityLimitsListExcludedPairsWithTheirMeans) {
  // The limit lies between the two coins' prices: ETH/BTC at about 0.05 passes, LTC/BTC at about
  // 0.002 does not.
  QZBot& b = make({{"common", "price_min", "0.01"}});
  load_market_data(b);
  const std::string out = testing::stdout_of([&] { b.checkmedianslimits(1); });
  EXPECT_TRUE(b.pairs.at("ETH/BTC").allowbuy);
  EXPECT_FALSE(b.pairs.at("LTC/BTC").allowbuy);
  EXPECT_NE(out.find("\nChecking pairs for volume and price minimum limits:\n- exclude - pair LTC/BTC with "
                     "mean volume "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("below limits (10/0.01)\n\n"), std::string::npos) << out;
  // The argument decides on the printing: with 2 the same limits give no output at all.
  EXPECT_EQ(testing::stdout_of([&] { b.checkmedianslimits(2); }), "");
}

TEST_F(MarketDataTest, LiquidityHeadingSaysWhenEveryPairPasses) {
  QZBot& b = make();
  load_market_data(b);
  const std::string out = testing::stdout_of([&] { b.checkmedianslimits(1); });
  // With nothing to list, the result stands on the heading's own line; as soon as a pair prints a
  // line, the heading ends with a line break instead.
  EXPECT_EQ(out, "\nChecking pairs for volume and price minimum limits: all 3 pairs pass\n\n");
  // The pairs' own debug lines still follow the heading, in their order.
  pairs::dbg_module.set(4);
  const std::string debug_out = testing::stdout_of([&] { b.checkmedianslimits(1); });
  // The debug level is shared by the whole process, so leaving it at 4 would add lines to the
  // output that later tests compare.
  pairs::dbg_module.set(0);
  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins.
  EXPECT_EQ(debug_out.rfind("\nChecking pairs for volume and price minimum limits:\ncheckmedians of ", 0), 0u)
      << debug_out;
}

TEST_F(MarketDataTest, AllTimeHighsAndOwnedPairsFollowTheMapOrder) {
  QZBot& b = make();
  load_market_data(b);
  ASSERT_EQ(names(b.pairs), (std::vector<std::string>{"ETH/BTC", "BTC/USDT", "LTC/BTC"}));
  auto owned_names = [&] {
    std::vector<std::string> out;
    for (QZPair* p : b.getownedpairslist()) out.push_back(p->getpairname());
    return out;
  };
  // BTC/USDT holds 1 from pair selection: held.
  b.check_aths(b.pairs);
  // The high is kept in USDT, and the first check of a held pair sets it to the last price.
  EXPECT_EQ(b.pairs.at("BTC/USDT").getath(), b.pairs.at("BTC/USDT").getlastprices().price_usdt);
  EXPECT_EQ(owned_names(), (std::vector<std::string>{"BTC/USDT"}));
  b.pairs.at("BTC/USDT").setamount(0.0);
  b.pairs.at("LTC/BTC").setamount(1.0);
  // A negative amount does not count as held: the high of 5.0 set below must be cleared to 0, and
  // the pair stays off the owned list.
  b.pairs.at("ETH/BTC").setamount(-1.0);
  b.pairs.at("ETH/BTC").setath(5.0);
  b.check_aths(b.pairs);
  EXPECT_EQ(b.pairs.at("BTC/USDT").getath(), 0.0);
  EXPECT_EQ(b.pairs.at("ETH/BTC").getath(), 0.0);
  EXPECT_GT(b.pairs.at("LTC/BTC").getath(), 0.0);
  // BTC/USDT is listed even with an amount of 0, while its high is cleared like that of a pair not
  // held.
  EXPECT_EQ(owned_names(), (std::vector<std::string>{"BTC/USDT", "LTC/BTC"}));
  b.pairs.at("ETH/BTC").setamount(2.0);
  // ETH/BTC was given its amount last but comes first, since the list follows the map and not the
  // order of buying.
  EXPECT_EQ(owned_names(), (std::vector<std::string>{"ETH/BTC", "BTC/USDT", "LTC/BTC"}));
  // The list points at the pairs in the bot's own map, not at copies, so a change made through it
  // reaches the bot.
  EXPECT_EQ(b.getownedpairslist()[1], &b.pairs.at("BTC/USDT"));
}

}  // namespace
}  // namespace qz
