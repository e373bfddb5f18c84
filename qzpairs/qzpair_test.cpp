/*
 * Checks the position side of a QZPair: its name and coin, amount, prices, info texts, the export
 * map, clear() and the library's debug level. The tests build a pair, drive it through setters and
 * read the result back through getters, and candle data plays no part beyond the row count. Pairs
 * are local to their test, but the debug level belongs to the process, so the test that changes it
 * has to put it back.
 */
#include "qzpairs/qzpair.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "qzhelper/convert.h"

namespace qz {
namespace {

// Restores the process-wide debug level after a test that changes it.
struct DebugLevelGuard {
  // The destructor also runs when an exception leaves the test body. It sets the level to 0 rather
  // than to the value found at the start.
  ~DebugLevelGuard() { QZPair::setdebug(0); }
};

TEST(QZPairRecord, CoinNameFromPairName) {
  struct Case {
    const char* pair;
    const char* coin;
  } cases[] = {
      {"BTC/USDT", "BTC"},          {"ETH/BTC", "ETH"}, {"XRP/ETH", "XRP/ETH"},  // neither ending: unchanged
      {"BTC/USDT/BTC", "BTC/USDT"},  // "/USDT" is tested first, "/BTC" only then
      {"X/BTC/USDT", "X/BTC"},       // a "/USDT" ending never loses "/BTC"
  };
  // The streamed pair name tells which row of the table failed, since the loop goes on after a
  // mismatch.
  for (const auto& c : cases) EXPECT_EQ(QZPair(c.pair, 0).getcoinname(), c.coin) << c.pair;
}

TEST(QZPairRecord, NewRecord) {
  // The third argument selects the template constructor, which takes an object of arbitrary type
  // and drops it.
  QZPair p("ETH/BTC", 3, std::string("market entry, ignored"));
  EXPECT_EQ(p.getname(), "ETH/BTC");
  EXPECT_EQ(p.getamount(), 0.0);
  EXPECT_EQ(p.getamount_ori(), 0.0);
  EXPECT_EQ(p.getbuyprice(), 0.0);
  EXPECT_EQ(p.getbuyprice_tp(), 0.0);
  EXPECT_EQ(p.getath(), 0.0);
  EXPECT_EQ(p.getbuyrange(), -99);
  EXPECT_EQ(p.getbuystrat(), "");
  EXPECT_TRUE(p.allowbuy);
  EXPECT_FALSE(p.getdonttrade());
  EXPECT_EQ(p.period(), -1);
  EXPECT_EQ(p.ts_start(), -1);
  EXPECT_EQ(p.ts_end(), -1);
  EXPECT_EQ(p.newestindex(), -1);
  EXPECT_EQ(p.coinarraysize, 3);
  EXPECT_EQ(p.coinarray().rows(), 3);
  EXPECT_TRUE(p.coinarray().isZero());
  // Length zero is a valid matrix without rows, unlike a negative length, which throws.
  EXPECT_EQ(QZPair("ETH/BTC", 0).coinarray().rows(), 0);
  EXPECT_STREQ(QZPair::description, "Pair class for QZBot");
}

TEST(QZPairRecord, NegativeLengthIsRefused) { EXPECT_THROW(QZPair("ETH/BTC", -1), std::invalid_argument); }

TEST(QZPairRecord, AmountKeepsItsHighWaterMarkUntilZero) {
  QZPair p("ETH/BTC", 0);
  struct Step {
    // The second column follows the set value while the third holds the peak: 3.0 after 5.0 leaves
    // 5.0. Setting 0.0 resets both, so the following 2.0 starts a new peak instead of staying
    // below the old one.
    double set, amount, ori;
  } steps[] = {{5.0, 5.0, 5.0}, {3.0, 3.0, 5.0}, {0.0, 0.0, 0.0}, {2.0, 2.0, 2.0}};
  for (const auto& s : steps) {
    p.setamount(s.set);
    EXPECT_EQ(p.getamount(), s.amount) << s.set;
    EXPECT_EQ(p.getamount_ori(), s.ori) << s.set;
  }
}

TEST(QZPairRecord, AthOnlyRisesExceptOnClear) {
  QZPair p("ETH/BTC", 0);
  // Setting the buy price also lifts the ath, here from 0.0 to 100.0.
  p.setbuyprice(100.0);
  EXPECT_EQ(p.getath(), 100.0);
  p.setbuyprice(90.0);  // below ath: buyprice only
  EXPECT_EQ(p.getbuyprice(), 90.0);
  EXPECT_EQ(p.getath(), 100.0);
  p.setath(100.0);
  p.setath(-5.0);
  EXPECT_EQ(p.getath(), 100.0);
  p.setath(120.0);
  EXPECT_EQ(p.getath(), 120.0);
  p.clearath();
  EXPECT_EQ(p.getath(), 0.0);
  // 7.5 is far below the earlier 120.0 but above the cleared 0.0, so it is taken.
  p.setath(7.5);
  EXPECT_EQ(p.getath(), 7.5);
}

TEST(QZPairRecord, PairDataRoundTrip) {
  QZPair a("BTC/USDT", 0);
  PairData fresh = a.getpairdata();
  std::vector<std::string> keys;
  for (const auto& [k, v] : fresh) keys.push_back(k);
  // The order is compared too, because the export is an ordered map.
  EXPECT_EQ(keys, (std::vector<std::string>{"pairname", "ath", "buyprice", "buyinfo", "sellinfo"}));
  EXPECT_EQ(fresh.at("pairname"), Value("BTC/USDT"));
  EXPECT_EQ(fresh.at("ath"), Value(0.0));
  EXPECT_EQ(fresh.at("buyinfo"), Value(""));

  a.setbuyprice(30000.0);
  a.setath(31000.0);
  a.setbuyinfo("bought on dip");
  a.setsellinfo("sold on SL");
  QZPair b("ETH/BTC", 0);
  b.setpairdata(a.getpairdata());
  // The imported map says "BTC/USDT", yet the receiving pair keeps its own name.
  EXPECT_EQ(b.getname(), "ETH/BTC");
  EXPECT_EQ(b.getath(), 31000.0);
  EXPECT_EQ(b.getbuyprice(), 30000.0);
  EXPECT_EQ(b.getbuysellinfo(), std::make_pair(std::string("bought on dip"), std::string("sold on SL")));
}

TEST(QZPairRecord, SetPairDataAppliesPresentKeysInOrder) {
  QZPair p("ETH/BTC", 0);
  p.setath(200.0);
  p.setpairdata({{"ath", Value("123.5")}});  // text, and lower than before
  // An import replaces the ath outright, past the rule in setath that it can only rise.
  EXPECT_EQ(p.getath(), 123.5);
  p.setpairdata({{"sellinfo", Value("only this")}});
  EXPECT_EQ(p.getath(), 123.5);
  EXPECT_EQ(p.getbuysellinfo().second, "only this");
  // A bad "buyprice" stops after "ath" was applied.
  EXPECT_THROW(p.setpairdata({{"ath", Value(1.0)}, {"buyprice", Value("abc")}, {"buyinfo", Value("x")}}),
               ConversionError);
  // Nothing is rolled back after the throw: the ath of 1.0 stays, and "buyinfo", which comes after
  // the bad key, is not reached.
  EXPECT_EQ(p.getath(), 1.0);
  EXPECT_EQ(p.getbuysellinfo().first, "");
}

TEST(QZPairRecord, ClearDropsMatrixKeepsPosition) {
  QZPair p("ETH/BTC", 4);
  p.setamount(2.0);
  p.setbuyprice(50.0);
  p.setbuyrange(1);
  p.setbuystrat("dip");
  p.setbuyinfo("b");
  p.setsellinfo("s");
  p.setdonttrade(true);
  // Gives the layout fields values other than -1, so that the checks below prove a reset. The
  // range holds 240 / 60 = 4 candles.
  p.createpricesarray(1200, 1440, 60);
  p.clear();
  // The two flags end up different: buying is forbidden, while the separate donttrade flag is
  // lifted.
  EXPECT_FALSE(p.allowbuy);
  EXPECT_FALSE(p.getdonttrade());
  EXPECT_FALSE(p.has_coinarray());
  EXPECT_EQ(p.coinarray().rows(), 0);
  EXPECT_EQ(p.coinarraysize, 4);  // the former row count stays
  EXPECT_EQ(p.newestindex(), -1);
  EXPECT_EQ(p.period(), -1);
  EXPECT_EQ(p.ts_start(), -1);
  EXPECT_EQ(p.ts_end(), -1);
  EXPECT_EQ(p.getbuysellinfo(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(p.getamount(), 2.0);
  EXPECT_EQ(p.getbuyprice(), 50.0);
  EXPECT_EQ(p.getath(), 50.0);
  EXPECT_EQ(p.getbuyrange(), 1);
  EXPECT_EQ(p.getbuystrat(), "dip");
}

TEST(QZPairRecord, DebugLevelIsOneValueForAllPairs) {
  DebugLevelGuard guard;
  QZPair::setdebug(Value("5"));
  EXPECT_EQ(QZPair::getdebug(), 5);
  QZPair::setdebug(Value(6.9));  // a float is truncated
  EXPECT_EQ(QZPair::getdebug(), 6);
  // Text must hold a whole number, so "4.5" is refused although the float 6.9 was accepted.
  EXPECT_THROW(QZPair::setdebug(Value("4.5")), ConversionError);
  EXPECT_THROW(QZPair::setdebug(Value("abc")), ConversionError);
  EXPECT_EQ(QZPair::getdebug(), 6);
  // Beyond int the level clamps instead of wrapping around.
  QZPair::setdebug(Value("4294967300"));
  // 4294967300 is 2^32 + 4, so a plain narrowing to 32 bits would have given level 4.
  EXPECT_EQ(QZPair::getdebug(), std::numeric_limits<int>::max());
  QZPair::setdebug(Value("2147483648"));
  EXPECT_EQ(QZPair::getdebug(), std::numeric_limits<int>::max());
  QZPair::setdebug(Value("-2147483649"));
  EXPECT_EQ(QZPair::getdebug(), std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace qz
