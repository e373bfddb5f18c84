/*
 * Checks the indicator records that calc_indis stores per pair and candle, using short USDT price
 * series built in memory. A test puts pairs in with add, runs calc_indis, which fills
 * strat.pairdata, and only then reads records back by row with at_row. Expected values come either
 * from arithmetic on the first few rows or from a second strategy object that gets an equivalent
 * series in one pass. Comparisons of the second kind use no tolerance, so a history continued
 * candle by candle must give the same values as one computed in one go.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/ma3_config.h"
#include "testsupport/pair_builder.h"

namespace {

using qz::IndicatorRecord;
using qz::testing::PairBuilder;

// NaN fails the `> 0.0` test by which positive_prices recognises a close, so such a row counts as
// a gap.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

struct IndisTest : ::testing::Test {
  qz::TradeMA3Strategy strat;
  qz::PairDict pairs;

  // Loads a full set first; a test that loads a smaller dictionary afterwards changes just the
  // keys it names and keeps the rest.
  void SetUp() override { strat.strat_loadconfigdict(qz::testing::ma3_config()); }
  // `name` is only the key in `pairs`; the builder gets "BTC/USDT" whatever the key. Adding a name
  // again replaces its pair, which is how the roll test moves the window.
  void add(const std::string& name, std::vector<double> usdt, std::int64_t start = PairBuilder::kStart) {
    pairs.insert_or_assign(name, PairBuilder("BTC/USDT").prices(std::move(usdt)).start(start).build());
  }
  const qz::Indicators& indis(const std::string& name) { return *strat.pairdata.at(name).indicators; }
  // Rows count from kStart, not from the start of the added series: after a series starting one
  // period later, row 1 is its first candle. A row without a record throws.
  const IndicatorRecord& at_row(const std::string& name, std::int64_t row) {
    return indis(name).at(PairBuilder::kStart + row * PairBuilder::kPeriod);
  }
};

// A sine of about 21 rows per cycle on a slow rise, so the series has both gains and losses. With
// a base of 50 or more the prices stay above 0 and no row is taken for a gap.
std::vector<double> wave(int rows, double base = 100.0) {
  std::vector<double> p;
  p.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) p.push_back(base + 10.0 * std::sin(i * 0.3) + 0.05 * i);
  return p;
}

TEST_F(IndisTest, SecondRecordFromTheFirst) {
  add("BTC/USDT", {100.0, 110.0});
  strat.calc_indis(pairs);
  const IndicatorRecord& first = at_row("BTC/USDT", 0);
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.ma3_ma3, 100.0);
  EXPECT_EQ(first.lp_close, 100.0);
  EXPECT_EQ(first.bull_rsi, 0.5);
  const IndicatorRecord& r = at_row("BTC/USDT", 1);
  // The step is 10 from a first record seeded with 100: ma3_ma1 moves 2/21 of it (0.952), ma3_ma2
  // a third of that (0.317), ema_long 2/51 of it (0.392). ar_close starts at 0 and takes 2/15 of
  // the absolute change, 1.333.
  EXPECT_NEAR(r.ma3_ma1, 100.952380952381, 1e-9);
  EXPECT_NEAR(r.ma3_ma2, 100.317460317460, 1e-9);
  EXPECT_NEAR(r.ma3_ma3, 103.968253968254, 1e-9);
  EXPECT_NEAR(r.ema_long, 100.392156862745, 1e-9);
  EXPECT_NEAR(r.ar_close, 1.333333333333, 1e-9);
  // The filters start at the third row; the band and oscillators keep their defaults.
  EXPECT_EQ(r.je_hp, 0.0);
  EXPECT_EQ(r.je_close, 0.0);
  EXPECT_EQ(r.lp_close, 110.0);
  EXPECT_EQ(r.bb_sma, 110.0);
  EXPECT_EQ(r.bb_stddev, 0.0);
  EXPECT_EQ(r.side_stochrsi, 0.5);
}

TEST_F(IndisTest, ThirdRowIsTheFirstFiltered) {
  add("BTC/USDT", {100.0, 104.0, 101.0});
  strat.calc_indis(pairs);
  // Coefficients of roof_min 10 and roof_max 48.
  const double alpha1 = 0.0452345435, c1 = 0.1601574359, c2 = 1.2511384516, c3 = -0.4112958876;
  const double k = (1 - alpha1 / 2) * (1 - alpha1 / 2);
  const IndicatorRecord& r = at_row("BTC/USDT", 2);
  // The second difference is 101 - 208 + 100 = -7, giving about -6.687. Terms from earlier filter
  // values drop out because je_hp and je_close are still 0 on the first two rows; for the same
  // reason je_close averages je_hp with a zero.
  EXPECT_NEAR(r.je_hp, k * (101.0 - 2 * 104.0 + 100.0), 1e-8);
  EXPECT_NEAR(r.je_close, c1 * r.je_hp / 2, 1e-8);
  // The two previous filter outputs are the raw prices 104 and 100, as the early rows store their
  // own price. c1 + c2 + c3 is 1 up to rounding, so a flat price passes through unchanged.
  EXPECT_NEAR(r.lp_close, c1 * (101.0 + 104.0) / 2 + c2 * 104.0 + c3 * 100.0, 1e-7);
}

TEST_F(IndisTest, BandOscillatorsAndVolumeFlowStartWhenTheirWindowsFill) {
  strat.strat_loadconfigdict({{"bb_sma", "3"}, {"bull_osc_candles", "3"}, {"side_osc_candles", "1"}});
  add("BTC/USDT", {5.0, 1.0, 2.0, 3.0, 3.0});
  strat.calc_indis(pairs);
  // Three rows exist here, but the band starts one row later, at the row whose index equals the
  // window. A mean over rows 0..2 would be 2.667.
  EXPECT_EQ(at_row("BTC/USDT", 2).bb_sma, 2.0);  // still its own price
  EXPECT_EQ(at_row("BTC/USDT", 2).bb_stddev, 0.0);
  EXPECT_EQ(at_row("BTC/USDT", 3).bb_sma, 2.0);  // rows 1..3
  // Sample deviation of 1, 2, 3, dividing by n - 1; dividing by n would give 0.816.
  EXPECT_EQ(at_row("BTC/USDT", 3).bb_stddev, 1.0);
  EXPECT_EQ(at_row("BTC/USDT", 2).bull_rsi, 0.5);
  EXPECT_NE(at_row("BTC/USDT", 3).bull_rsi, 0.5);
  // A window of one candle has no step: neutral.
  for (int row = 1; row < 5; ++row) {
    EXPECT_EQ(at_row("BTC/USDT", row).side_rsi, 0.5);
    EXPECT_EQ(at_row("BTC/USDT", row).side_stoch, 0.5);
    EXPECT_EQ(at_row("BTC/USDT", row).side_stochrsi, 0.5);
  }
}

TEST_F(IndisTest, FlatPriceKeepsEverythingFlat) {
  add("BTC/USDT", std::vector<double>(60, 42.0));
  strat.calc_indis(pairs);
  const IndicatorRecord& r = at_row("BTC/USDT", 59);
  EXPECT_DOUBLE_EQ(r.ma3_ma3, 42.0);
  EXPECT_DOUBLE_EQ(r.ema_long, 42.0);
  EXPECT_EQ(r.ar_close, 0.0);
  EXPECT_EQ(r.vfi, 0.0);
  EXPECT_NEAR(r.lp_close, 42.0, 1e-9);
  EXPECT_NEAR(r.bb_sma, 42.0, 1e-12);
  EXPECT_NEAR(r.bb_stddev, 0.0, 1e-12);
  EXPECT_EQ(r.bull_stoch, 0.5);
  EXPECT_EQ(r.bull_rsi, 0.5);
}

TEST_F(IndisTest, WindowOfOneRowIsSeededOnly) {
  add("BTC/USDT", {77.0});
  strat.calc_indis(pairs);
  ASSERT_EQ(indis("BTC/USDT").size(), 1u);
  EXPECT_EQ(at_row("BTC/USDT", 0).ema_long, 77.0);
}

TEST_F(IndisTest, RepeatedPassChangesNothing) {
  add("BTC/USDT", wave(80));
  add("ETH/BTC", wave(80, 50.0));
  strat.calc_indis(pairs);
  const qz::PairDataStore before = strat.pairdata;
  strat.calc_indis(pairs);
  EXPECT_EQ(indis("BTC/USDT"), *before.at("BTC/USDT").indicators);
  EXPECT_EQ(indis("ETH/BTC"), *before.at("ETH/BTC").indicators);
}

// After a one-candle roll only the new record is computed, and it continues
// the stored history: the same as a pass over the longer series.
TEST_F(IndisTest, OneCandleRollComputesOneRecordFromTheHistory) {
  const std::vector<double> all = wave(81);
  add("BTC/USDT", std::vector<double>(all.begin(), all.end() - 1));
  strat.calc_indis(pairs);
  qz::Indicators before = indis("BTC/USDT");

  // Drops the oldest price and appends one, with the start moved by a period so that shared
  // candles keep their timestamps.
  add("BTC/USDT", std::vector<double>(all.begin() + 1, all.end()),
      PairBuilder::kStart + PairBuilder::kPeriod);
  strat.calc_indis(pairs);
  const qz::Indicators& after = indis("BTC/USDT");
  // 80 old records plus one: the record of the candle that left the window stays stored.
  ASSERT_EQ(after.size(), 81u);
  for (const auto& [ts, rec] : before) EXPECT_EQ(after.at(ts), rec) << ts;

  qz::TradeMA3Strategy whole;
  whole.strat_loadconfigdict(qz::testing::ma3_config());
  qz::PairDict one;
  one.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(all).build());
  whole.calc_indis(one);
  EXPECT_EQ(after, *whole.pairdata.at("BTC/USDT").indicators);
}

// A pair with nothing new does not hold back the pairs after it.
TEST_F(IndisTest, PairAfterACompleteOneIsComputed) {
  add("BTC/USDT", wave(40));
  strat.calc_indis(pairs);
  // The second pass meets BTC/USDT with its 40 records complete; leaving the loop there would give
  // ETH/BTC no records.
  add("ETH/BTC", wave(40, 60.0));
  strat.calc_indis(pairs);
  EXPECT_EQ(indis("ETH/BTC").size(), 40u);
  EXPECT_TRUE(at_row("ETH/BTC", 39).complete);
}

TEST_F(IndisTest, ExistingPairDataKeepsItsOtherEntries) {
  add("BTC/USDT", wave(10));
  qz::StratPairData d;
  d.trend_l = qz::TrendLin{0.5, 0.9, 12, 101.0};
  strat.strat_setpairdata("BTC/USDT", d);
  strat.calc_indis(pairs);
  EXPECT_EQ(strat.pairdata.at("BTC/USDT").trend_l, d.trend_l);
  EXPECT_EQ(indis("BTC/USDT").size(), 10u);
}

// A missing candle counts as an unchanged one without volume; rows before the
// first price get no record.
TEST_F(IndisTest, PricesThatAreNoPricesCarryTheLastOneForward) {
  std::vector<double> clean = wave(40);
  std::vector<double> volumes(40, 1000.0);
  std::vector<double> gappy = clean;
  gappy[0] = gappy[1] = kMissing;
  gappy[20] = kMissing;
  clean[20] = clean[19];
  volumes[20] = 0.0;

  pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(gappy).volumes(1000.0).build_live());
  strat.calc_indis(pairs);
  const qz::Indicators gap = indis("BTC/USDT");
  ASSERT_EQ(gap.size(), 38u);
  EXPECT_EQ(gap.begin()->first, PairBuilder::kStart + 2 * PairBuilder::kPeriod);

  qz::TradeMA3Strategy ref;
  ref.strat_loadconfigdict(qz::testing::ma3_config());
  qz::PairDict refpairs;
  // The reference starts at row 2 with the same timestamps, so its records can be compared key by
  // key with the gappy series.
  refpairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT")
                                            .prices(std::vector<double>(clean.begin() + 2, clean.end()))
                                            .volumes(std::vector<double>(volumes.begin() + 2, volumes.end()))
                                            .start(PairBuilder::kStart + 2 * PairBuilder::kPeriod)
                                            .build_live());
  ref.calc_indis(refpairs);
  EXPECT_EQ(gap, *ref.pairdata.at("BTC/USDT").indicators);
}

TEST_F(IndisTest, PairWithoutAnyPriceGetsNoRecord) {
  pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices({kMissing, kMissing}).build_live());
  strat.calc_indis(pairs);
  EXPECT_TRUE(indis("BTC/USDT").empty());
}

TEST_F(IndisTest, SettingsThatBreakTheArithmeticAreRefusedBeforeAnyPair) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"ma3_long", "0"},       {"ma3_short", "1"},      {"ema_long", "0"},   {"bb_sma", "1"},
      {"ar_candlecount", "0"}, {"vfi_ma", "-1"},        {"roof_min", "0"},   {"roof_max", "0"},
      {"vfi_min", "nan"},      {"bull_osc_buy", "inf"}, {"vfi_max", "-inf"}, {"side_osc_sell", "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    qz::TradeMA3Strategy s;
    qz::StratConfig cfg = qz::testing::ma3_config();
    cfg.insert_or_assign(c.key, c.value);
    s.strat_loadconfigdict(cfg);
    qz::PairDict p;
    p.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(wave(5)).build());
    try {
      s.calc_indis(p);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      // The message must quote key and value, as in 'ma3_long' = '0'.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.key + "' = '" + c.value + "'"),
                std::string::npos)
          << e.what();
    }
    // An empty store shows that the settings are checked before data is stored for a pair.
    EXPECT_TRUE(s.pairdata.empty());
  }
}

TEST_F(IndisTest, MissingOrUnreadableSettingFails) {
  strat.config.erase("roof_max");
  add("BTC/USDT", wave(5));
  EXPECT_THROW(strat.calc_indis(pairs), std::out_of_range);
  // Puts roof_max back, so the only setting left to fail is ma3_long, whose text "20.0" is not
  // accepted as a whole number.
  strat.strat_loadconfigdict({{"roof_max", "48"}, {"ma3_long", "20.0"}});
  EXPECT_THROW(strat.calc_indis(pairs), qz::ConversionError);
}

}  // namespace
