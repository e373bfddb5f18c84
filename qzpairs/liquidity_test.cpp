/*
 * Checks the filter that switches a pair's allowbuy flag by counting recent candles above and
 * below a volume and a price limit. Pairs are built with chosen counts, checkmedians() is run, and
 * the result is read from the flag, the stored means, the log file or the debug line. The debug
 * level is shared by all pairs, so a test that raises it to 4 sets it back to 0 for the tests
 * after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "qzhelper/logging.h"
#include "qzpairs/qzpair.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using testing::PairBuilder;

// With 1-hour candles and a daily volume limit of 2400, the per-candle limit
// is 100; the price limit is 0.001 BTC.
constexpr double kVolumeLimit = 2400.0;
// The comparison is strict, so a candle priced exactly at this limit counts as below it.
constexpr double kPriceLimit = 0.001;

// The first volume_over rows pass the volume limit and the first price_over rows the price limit,
// each counted from row 0 on its own. The window for hourly candles is 5 days, 120 rows, so a pair
// built with more rows would no longer be counted whole.
QZPair pair_with_counts(int volume_over, int volume_under, int price_over, bool allowbuy) {
  const int rows = volume_over + volume_under;
  std::vector<double> volumes;
  std::vector<double> prices;
  for (int r = 0; r < rows; ++r) {
    volumes.push_back(r < volume_over ? 200.0 : 100.0);  // 100 is not above the limit
    prices.push_back(r < price_over ? 0.01 : kPriceLimit);
  }
  QZPair p = PairBuilder("ETH/BTC").prices(prices).volumes(volumes).build();
  p.allowbuy = allowbuy;
  return p;
}

// One side below 0.9 is enough to switch off, while switching on needs both sides above 1.1. In
// the 29 and 30 row cases no volume is under the limit, so the price decides alone: 1.1 x 14 is
// 15.4, which 15 misses and 16 passes.
TEST(CheckMedians, HysteresisAtItsEdges) {
  struct Case {
    const char* what;
    bool before;
    int volume_over, volume_under, price_over;
    bool after;
  } cases[] = {
      {"45 is not below 0.9 x 50", true, 45, 50, 80, true},
      {"44 is below 0.9 x 50", true, 44, 50, 80, false},
      {"price 40 of 94 over: below 0.9 x 54", true, 80, 14, 40, false},
      {"55 is not above 1.1 x 50 (computes a little above 55)", false, 55, 50, 80, false},
      {"56 is above 1.1 x 50", false, 56, 50, 80, true},
      {"price 15 : 14 is not above 1.1 x 14", false, 29, 0, 15, false},
      {"price 16 : 14 is", false, 30, 0, 16, true},
      {"between the thresholds a disabled pair stays disabled", false, 50, 50, 50, false},
  };
  for (const auto& c : cases) {
    QZPair p = pair_with_counts(c.volume_over, c.volume_under, c.price_over, c.before);
    p.checkmedians(kVolumeLimit, kPriceLimit, 3600);
    EXPECT_EQ(p.allowbuy, c.after) << c.what;
  }
}

TEST(CheckMedians, KeepsTheWindowsMeanDailyVolumeAndMeanPrice) {
  // Hourly candles: volumes 100 and 300 (mean 200 a candle, 4800 a day);
  // prices 0.01 and 0.03; a missing candle counts in neither mean.
  QZPair p = PairBuilder("ETH/BTC").prices({0.01, -1.0, 0.03}).volumes({100.0, -1.0, 300.0}).build();
  // The sums are 400 and 0.04 over two candles each; dividing by all three would give 3200 a day
  // instead of 4800. The -1.0 values are skipped because a volume must be at least 0 and a price
  // above 0 to enter a mean.
  p.checkmedians(kVolumeLimit, kPriceLimit, 3600);
  EXPECT_DOUBLE_EQ(p.medianvolume, 4800.0);
  EXPECT_DOUBLE_EQ(p.medianprice, 0.02);
}

TEST(CheckMedians, EverySwitchIsLogged) {
  struct Case {
    bool before;
    int volume_over, volume_under, price_over;
    const char* line;  // "" when nothing is logged
  } cases[] = {
      {true, 44, 50, 80, "INFO: - disabling coin ETH/BTC: volume below limit  -  price above limit"},
      {true, 80, 14, 40, "INFO: - disabling coin ETH/BTC: volume above limit  -  price below limit"},
      {true, 10, 50, 10, "INFO: - disabling coin ETH/BTC: volume below limit  -  price below limit"},
      {false, 56, 50, 80, "INFO: - enabling coin ETH/BTC: volume above limit  -  price above limit"},
      {true, 45, 50, 80, ""},
      {false, 55, 50, 80, ""},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so a line logged by one case can't be read by the next.
    testing::TempDir dir;
    const auto log = dir.path() / "qzbot.log";
    setup_file_logging(log.string(), LogLevel::info);
    QZPair p = pair_with_counts(c.volume_over, c.volume_under, c.price_over, c.before);
    p.checkmedians(kVolumeLimit, kPriceLimit, 3600);
    // Logging is shut down before the file is read and before its directory goes away.
    shutdown_logging();
    // A case that logs nothing may leave no file at all, which counts as empty text.
    const std::string text = std::filesystem::exists(log) ? testing::TempDir::read(log) : "";
    if (*c.line == '\0') {
      EXPECT_EQ(text, "") << c.volume_over;
    } else {
      // Compares what follows the first double space, which leaves out the start of the log line;
      // the message has double spaces of its own, but further on.
      EXPECT_EQ(text.substr(text.find("  ") + 2), std::string(c.line) + "\n") << text;
    }
  }
}

TEST(CheckMedians, ExaminedWindowByCandleLength) {
  struct Case {
    std::int64_t period;
    int rows, examined;
  } cases[] = {
      {300, 200, 200},   // 3 days = 864 candles, capped to the rows there are
      {900, 300, 288},   // 3 days
      {7200, 100, 60},   // 5 days
      {14400, 100, 60},  // 10 days
      {86400, 30, 10},   // 10 days
  };
  // Each row lies above both limits, so the number reported as above is the number of rows
  // examined.
  for (const auto& c : cases) {
    QZPair p = PairBuilder("ETH/BTC")
                   .prices(std::vector<double>(static_cast<std::size_t>(c.rows), 1.0))
                   .volumes(1e9)
                   .build();
    QZPair::setdebug(Value(4));
    const std::string text = testing::stdout_of([&] { p.checkmedians(1.0, 0.5, c.period); });
    QZPair::setdebug(Value(0));
    // The comma ends the volume counts; the price counts end the line, so this text can only match
    // the volume part.
    const std::string want = ": above " + std::to_string(c.examined) + " : below 0,";
    EXPECT_NE(text.find(want), std::string::npos) << c.period << ": " << text;
  }
}

TEST(CheckMedians, DebugLine) {
  QZPair p = PairBuilder("ETH/BTC").prices({0.01, 0.01, 0.00001}).volumes({20.0, 10.4, 5.0}).build();
  QZPair::setdebug(Value(4));
  // A 900-second candle is 1/96 of a day, so the limit is 1000 / 96 = 10.4167. It prints as 10.4,
  // yet the volume 10.4 lies below it, hence 1 above and 2 below.
  const std::string text = testing::stdout_of([&] { p.checkmedians(1000.0, 0.0001, 900); });
  QZPair::setdebug(Value(0));
  EXPECT_EQ(text,
            "checkmedians of ETH: mean candle vol 10.4: above 1 : below 2, median price 0.000100: above 2 : "
            "below 1\n");
}

TEST(CheckMedians, SingleRowAndNoRows) {
  QZPair one = PairBuilder("ETH/BTC").prices({1.0}).volumes(1e9).build();
  ASSERT_TRUE(one.allowbuy);
  QZPair::setdebug(Value(4));
  // With newestindex 0 the flag is cleared and the call returns before any counting, so even
  // values far above both limits print no debug line.
  const std::string one_text = testing::stdout_of([&] { one.checkmedians(1.0, 0.5, 3600); });
  EXPECT_FALSE(one.allowbuy);
  EXPECT_EQ(one_text, "");

  QZPair none("ETH/BTC", 5);  // newestindex -1: nothing examined, flag kept
  // Both counts are 0 to 0 here, and 0 is neither below 0.9 x 0 nor above 1.1 x 0, so the flag
  // can't move.
  const std::string none_text = testing::stdout_of([&] { none.checkmedians(1.0, 0.5, 3600); });
  QZPair::setdebug(Value(0));
  EXPECT_TRUE(none.allowbuy);
  EXPECT_EQ(none_text,
            "checkmedians of ETH: mean candle vol 0.0: above 0 : below 0, median price 0.500000: above 0 : "
            "below 0\n");
}

TEST(CheckMedians, MissingCandlesCountBelowBothLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  QZPair p = PairBuilder("ETH/BTC").prices({1.0, nan, nan}).volumes(1e9).build_live();
  QZPair::setdebug(Value(4));
  // Even with limits of 0.0 a missing candle is not above them. One above against two below is
  // under 0.9 x 2 = 1.8, which switches the pair off.
  const std::string text = testing::stdout_of([&] { p.checkmedians(0.0, 0.0, 3600); });
  QZPair::setdebug(Value(0));
  EXPECT_NE(text.find("above 1 : below 2, median price 0.000000: above 1 : below 2"), std::string::npos);
  EXPECT_FALSE(p.allowbuy);
}

TEST(CheckMedians, ReferencePairPassesPriceLimitsBelowOne) {
  QZPair btc = PairBuilder("BTC/USDT").prices({30000, 30100, 30200}).volumes(1e9).build();
  btc.allowbuy = false;
  // The price compared is the one in BTC, which initprices() sets to 1.0 for this pair. A limit of
  // 0.99 is passed by every row; a limit of 1.0 would be passed by none.
  btc.checkmedians(1.0, 0.99, 3600);
  EXPECT_TRUE(btc.allowbuy);
}

}  // namespace
}  // namespace qz
