/*
 * Checks the moving average on small price series whose values can be worked out by hand. Candle
 * times run from t0 in steps of h, so the expected maps show which rows got a value as well as the
 * value itself.
 */
#include "qzstrat_base/ema_track.h"

#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

constexpr std::int64_t t0 = PairBuilder::kStart;
constexpr std::int64_t h = PairBuilder::kPeriod;

QZPair usdt_pair(std::vector<double> closes) {
  return PairBuilder("BTC/USDT").prices(std::move(closes)).build();
}

TEST(EmaTrack, SeedsTheOldestRowThenFollowsTheCandles) {
  std::map<std::int64_t, double> ema;
  extend_ema(usdt_pair({5.0, 10.0, 11.0, 13.0}), 3, ema);
  EXPECT_EQ(ema, (std::map<std::int64_t, double>{{t0 + h, 10.0}, {t0 + 2 * h, 10.5}, {t0 + 3 * h, 11.75}}));
  // One candle later only the new candle is computed.
  extend_ema(usdt_pair({5.0, 10.0, 11.0, 13.0, 15.0}), 3, ema);
  // The stored 11.75 carries on: (15 - 11.75) x 0.5 + 11.75.
  EXPECT_EQ(ema.at(t0 + 4 * h), 13.375);
  EXPECT_EQ(ema.size(), 4u);
}

// Three candles later the window starts at 20, whose predecessor lies outside it. So 20 is a seed,
// and the next value is (30 - 20) x 0.5 + 20 = 25.
TEST(EmaTrack, AFarLaterWindowIsSeededAgain) {
  std::map<std::int64_t, double> ema;
  extend_ema(usdt_pair({10.0, 11.0, 13.0}), 3, ema);
  extend_ema(usdt_pair({10.0, 11.0, 13.0, 20.0, 30.0, 40.0}), 3, ema);
  EXPECT_EQ(ema.at(t0 + 3 * h), 20.0);
  EXPECT_EQ(ema.at(t0 + 4 * h), 25.0);
}

TEST(EmaTrack, NoValueForARowWithoutPriceAndTheNextIsSeeded) {
  std::map<std::int64_t, double> ema;
  extend_ema(usdt_pair({10.0, -1.0, 12.0, 14.0}), 4, ema);
  // The factor is 2 / 5 = 0.4: (14 - 12) x 0.4 + 12 = 12.8.
  EXPECT_EQ(ema, (std::map<std::int64_t, double>{{t0, 10.0}, {t0 + 2 * h, 12.0}, {t0 + 3 * h, 12.8}}));
  ema.clear();
  extend_ema(usdt_pair({0.0, 8.0}), 2, ema);
  EXPECT_EQ(ema, (std::map<std::int64_t, double>{{t0 + h, 8.0}}));
}

TEST(EmaTrack, ShortPairsAndSmallWindowsReadOnlyTheirRows) {
  std::map<std::int64_t, double> ema;
  extend_ema(usdt_pair({10.0, 12.0}), 20, ema);  // fewer rows than the window
  EXPECT_EQ(ema.size(), 2u);
  EXPECT_NEAR(ema.at(t0 + h), 10.0 + 2.0 * 2.0 / 21.0, 1e-12);
  ema.clear();
  extend_ema(usdt_pair({10.0, 12.0, 14.0}), 1, ema);
  // A window of one row holds just the newest candle, which becomes a seed.
  EXPECT_EQ(ema, (std::map<std::int64_t, double>{{t0 + 2 * h, 14.0}}));
  ema.clear();
  extend_ema(usdt_pair({10.0, 12.0, 14.0}), 0, ema);
  // With n = 0 the seed is the oldest candle instead.
  EXPECT_EQ(ema, (std::map<std::int64_t, double>{{t0, 10.0}}));
}

}  // namespace
}  // namespace qz
