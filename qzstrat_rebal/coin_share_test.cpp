/*
 * Checks the share and amount arithmetic of one holding against a portfolio worked out by hand.
 * shared() creates a holding and sets its shares with fixed targets, half for USDT and a quarter
 * for each listed coin, so most tests only vary name, amount and price. The remaining tests cover
 * the band's edges, a zero target, and prices or portfolio values that cannot be divided by.
 */
#include "qzstrat_rebal/coin_share.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace qz {
namespace {

const std::vector<std::string> kCoins{"ETH", "LTC"};

CoinShare shared(const char* name, double amount, double price, double portfolio = 10000.0) {
  CoinShare s(name, amount, price);
  s.calcshares(kCoins, "USDT", portfolio, 0.5, 0.25);
  return s;
}

TEST(CoinShare, CoinNamesFromThePairName) {
  EXPECT_EQ(CoinShare("BTC/USDT", 1.0, 1.0).coinname, "BTC");
  EXPECT_EQ(CoinShare("ETH/BTC", 1.0, 1.0).coinname, "ETH");
  EXPECT_FALSE(CoinShare("USDT", 4000.0, 1.0).coinname.has_value());
}

TEST(CoinShare, WorkedPortfolio) {
  struct Row {
    const char* name;
    double amount, price, share_is, share_should, sell, buy;
  };
  // The ETH target is 0.25 * 10000 / 250 = 10, so 14 held means selling 4. The LTC target is 0.25
  // * 10000 / 100 = 25, so 10 held means buying 15. The edges 1.25 * 10 = 12.5 and 0.75 * 25 =
  // 18.75 are exact in binary, so the comparison at the edge does not hang on rounding.
  const Row rows[] = {
      {"USDT", 4000.0, 1.0, 0.4, 0.5, 0.0, 0.0},          {"ETH/BTC", 14.0, 250.0, 0.35, 0.25, 4.0, 0.0},
      {"LTC/BTC", 10.0, 100.0, 0.1, 0.25, 0.0, 15.0},     {"XRP/BTC", 2000.0, 0.75, 0.15, 0.0, 2000.0, 0.0},
      {"ETH/BTC", 12.5, 250.0, 0.3125, 0.25, 2.5, 0.0},    // on the upper edge: trades
      {"LTC/BTC", 18.75, 100.0, 0.1875, 0.25, 0.0, 6.25},  // on the lower edge: trades
      {"LTC/BTC", 18.76, 100.0, 0.1876, 0.25, 0.0, 0.0},   // inside the band
      {"Eth/BTC", 14.0, 250.0, 0.35, 0.0, 14.0, 0.0},      // letter case differs: not listed
      {"ET/BTC", 14.0, 250.0, 0.35, 0.0, 14.0, 0.0},       // part of a name: not listed
  };
  for (const Row& r : rows) {
    const CoinShare s = shared(r.name, r.amount, r.price);
    EXPECT_DOUBLE_EQ(s.share_is, r.share_is) << r.name << " " << r.amount;
    EXPECT_EQ(s.share_should, r.share_should) << r.name;
    EXPECT_DOUBLE_EQ(s.getsellamount(10000.0, 0.25), r.sell) << r.name << " " << r.amount;
    EXPECT_DOUBLE_EQ(s.getbuyamount(10000.0, 0.25), r.buy) << r.name << " " << r.amount;
    EXPECT_EQ(s.getbalance(), r.amount * r.price);
  }
}

TEST(CoinShare, NoBandWithoutMaxdiffAndAZeroStableTargetSellsAll) {
  const CoinShare at_target = shared("ETH/BTC", 10.0, 250.0);
  // With maxdiff 0.0 the amount at the target passes the band check, and the difference itself is
  // 0.0.
  EXPECT_EQ(at_target.getsellamount(10000.0, 0.0), 0.0);
  EXPECT_EQ(at_target.getbuyamount(10000.0, 0.0), 0.0);
  // 10.1 has no exact binary form, hence the tolerance.
  EXPECT_NEAR(shared("ETH/BTC", 10.1, 250.0).getsellamount(10000.0, 0.0), 0.1, 1e-12);
  CoinShare usdt("USDT", 4000.0, 1.0);
  usdt.calcshares(kCoins, "USDT", 10000.0, 0.0, 0.5);
  // The zero target rule holds for the stable coin as well.
  EXPECT_EQ(usdt.getsellamount(10000.0, 0.25), 4000.0);
}

TEST(CoinShare, NeverDividesByAMissingPriceOrPortfolioValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A held coin without target sells whole even at the price 0.0.
  EXPECT_EQ(shared("XRP/BTC", 5.0, 0.0).getsellamount(10000.0, 0.25), 5.0);
  // NaN fails every comparison, so it has to end on the same path as zero and negative values.
  for (double price : {0.0, -1.0, nan}) {
    const CoinShare s = shared("ETH/BTC", 1.0, price);
    EXPECT_EQ(s.getsellamount(10000.0, 0.25), 0.0) << price;
    EXPECT_EQ(s.getbuyamount(10000.0, 0.25), 0.0) << price;
  }
  for (double value : {0.0, -5.0, nan}) {
    const CoinShare s = shared("ETH/BTC", 1.0, 250.0, value);
    EXPECT_EQ(s.share_is, 0.0) << value;
    EXPECT_EQ(s.getbuyamount(value, 0.25), 0.0) << value;
  }
}

}  // namespace
}  // namespace qz
