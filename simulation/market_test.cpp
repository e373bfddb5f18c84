// The simulation's real market on a small folder of candle files: a halted
// hour is a hole that the books bridge with the last close, a seed's slot
// stays where it is for shorter runs, and a missing file says which.
#include "simulation/market.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "qzhelper/pyformat.h"
#include "testsupport/tempdir.h"

namespace qz::simulation {
namespace {

constexpr std::int64_t kT0 = 1'582'675'200;

// `hours` hourly candles of each pair, closing at base + slot; the slots in
// `halted` left out.
void write_market(const testing::TempDir& dir, int hours, const std::vector<int>& halted) {
  for (const auto& [symbol, file] : RealMarket::kPairs) {
    const double base = std::string(symbol) == "BTC/USDT" ? 9000.0 : 0.02;
    std::string text = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";
    for (int i = 0; i < hours; ++i) {
      if (std::find(halted.begin(), halted.end(), i) != halted.end()) continue;
      const double close = base + i;
      text += pyfmt("{},{},{},{},{},{},{},x\r\n", kT0 + 3600LL * i, close - 0.5, close + 1, close - 1, close,
                    close, 10 + i);
    }
    dir.write(file, text);
  }
}

TEST(RealMarket, AHaltedHourHasNoCandleAndTheBooksKeepTheLastClose) {
  testing::TempDir dir;
  write_market(dir, 10, {4, 5});
  const RealMarket& m = RealMarket::load(dir.path().string());
  EXPECT_EQ(m.slots(), 10);
  EXPECT_EQ(m.first_time(), kT0);
  ASSERT_NE(m.candle("BTC/USDT", 3), nullptr);
  EXPECT_DOUBLE_EQ(m.candle("BTC/USDT", 3)->close, 9003.0);
  EXPECT_DOUBLE_EQ(m.candle("ETH/BTC", 6)->volume, 16.0);
  for (int halted : {4, 5}) EXPECT_EQ(m.candle("LTC/BTC", halted), nullptr) << halted;
  EXPECT_DOUBLE_EQ(m.close_at("BTC/USDT", 5), 9003.0);
  EXPECT_DOUBLE_EQ(m.close_at("BTC/USDT", 6), 9006.0);
  EXPECT_EQ(m.candle("BTC/USDT", 10), nullptr);
}

TEST(RealMarket, ASeedsSlotDoesNotMoveForAShorterRunAndALongRunFits) {
  testing::TempDir dir;
  write_market(dir, 3000, {});
  const RealMarket& m = RealMarket::load(dir.path().string());
  for (unsigned seed : {1u, 2u, 99u}) {
    const int week = m.first_slot(seed, 168, 72);
    EXPECT_GE(week, 72);
    for (int hours : {24, 100, 1000}) EXPECT_EQ(m.first_slot(seed, hours, 72), week) << seed << " " << hours;
    // A run longer than the room after its slot starts where it ends with the span.
    const int longest = m.first_slot(seed, 2927, 72);
    EXPECT_EQ(longest, 72);
  }
  EXPECT_THROW(m.first_slot(1, 2928, 72), std::invalid_argument);
}

TEST(RealMarket, AMissingFileNamesItself) {
  testing::TempDir dir;
  try {
    RealMarket::load((dir.path() / "nowhere").string());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere/usdt_btc_1h.csv"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("QZ_SIM_CANDLES"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qz::simulation
