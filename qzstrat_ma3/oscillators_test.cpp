/*
 * Checks the oscillator steps one by one with hand-made readings: reading, selection by coin
 * range, condition and filter. The condition cases run through both passes from one table, since
 * the test is shared and only the texts differ. Several inputs sit exactly on a limit or repeat a
 * reading, which pins down the strict comparisons. The filter tests also capture standard output,
 * because the debug line is part of the expected behaviour.
 */
#include "qzstrat_ma3/oscillators.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/capture.h"

namespace qz::ma3 {
namespace {

// Sets one bull and one side oscillator of different kinds; the others keep the record's defaults,
// which the last check of the first test relies on.
IndicatorRecord rec(double bull_stoch, double side_rsi = 0.5) {
  IndicatorRecord r;
  r.bull_stoch = bull_stoch;
  r.side_rsi = side_rsi;
  r.complete = true;
  return r;
}

TEST(OscRead, ReadsTheKindOfTheRangeAndTheirMean) {
  // The mean is (0.62 + 0.55 + 0.40) / 3 = 1.57 / 3 = 0.52333, hence the tolerance of 5e-5 around
  // 0.5233.
  const OscReading bull = osc_read(OscKind::stoch, true, rec(0.62, 0.1), rec(0.55, 0.2), rec(0.40, 0.3));
  EXPECT_EQ(bull.now, 0.62);
  EXPECT_EQ(bull.old, 0.55);
  EXPECT_EQ(bull.old2, 0.40);
  EXPECT_NEAR(bull.sma, 0.5233, 5e-5);
  // The same records give 0.1 here and 0.62 above, so a mix-up of kind or of bull and side would
  // show.
  const OscReading side = osc_read(OscKind::rsi, false, rec(0.62, 0.1), rec(0.55, 0.2), rec(0.40, 0.3));
  EXPECT_EQ(side.now, 0.1);
  EXPECT_EQ(side.old2, 0.3);
  // A fresh record holds 0.5 in every oscillator.
  EXPECT_EQ(osc_read(OscKind::stochrsi, false, rec(0.1), rec(0.2), rec(0.3)).now, 0.5);
}

TEST(OscSelect, ByCoinRange) {
  // Bull and side differ in now, old and old2, and below in limit and type, so values taken from
  // the wrong side fail the test.
  const OscReading bull{0.9, 0.8, 0.7, 0.8};
  const OscReading side{0.1, 0.2, 0.3, 0.2};
  const OscSelection b = osc_select(1, bull, side, 0.75, OscCondition::hill, 0.25, OscCondition::up);
  EXPECT_EQ(b.now, 0.9);
  EXPECT_EQ(b.limit, 0.75);
  EXPECT_EQ(b.type, OscCondition::hill);
  const OscSelection s = osc_select(0, bull, side, 0.75, OscCondition::hill, 0.25, OscCondition::up);
  EXPECT_EQ(s.old2, 0.3);
  EXPECT_EQ(s.type, OscCondition::up);
  // One range above and one below the two that have an oscillator. The mean is left unchecked, as
  // it is not zeroed for them.
  for (std::int64_t range : {2, -1}) {
    const OscSelection z = osc_select(range, bull, side, 0.75, OscCondition::hill, 0.25, OscCondition::up);
    EXPECT_EQ(z.now, 0.0);
    EXPECT_EQ(z.old, 0.0);
    EXPECT_EQ(z.old2, 0.0);
    EXPECT_EQ(z.type, OscCondition::off);
  }
}

// The fields stand in a different order from OscSelection, with the limit first, so a case cannot
// be passed on as it is; the loop below rearranges it.
struct CondCase {
  OscCondition type;
  double limit, now, old, old2, sma;
  bool holds;
  const char* buy_text;
  const char* sell_text;  // "---" when the sell pass leaves the text
};

TEST(OscCondition, BothPasses) {
  // Rows that do not hold often miss by equality: "up" with old at the limit 0.3, "hill" with the
  // peak at 0.7, "below" with now at 0.3. In the valley row now equals the limit and it still
  // holds, because only old is compared with it.
  const CondCase cases[] = {
      {OscCondition::up, 0.3, 0.5, 0.3, 0.0, 0.0, false, "osc up NOT fulfilled", "---"},
      {OscCondition::up, 0.3, 0.31, 0.29, 0.0, 0.0, true, "osc up fulfilled, buy", "osc up fulfilled, sell"},
      {OscCondition::crossup, 0.3, 0.35, 0.25, 0.2, 0.0, true, "osc crossup fulfilled, buy",
       "osc crossup fulfilled, sell"},
      {OscCondition::crossup, 0.3, 0.35, 0.4, 0.2, 0.0, false, "osc crossup NOT fulfilled", "---"},
      {OscCondition::hill, 0.7, 0.6, 0.8, 0.75, 0.0, true, "osc hill fulfilled, buy",
       "osc hill fulfilled, sell"},
      {OscCondition::hill, 0.7, 0.6, 0.7, 0.65, 0.0, false, "osc hill NOT fulfilled", "---"},
      {OscCondition::oscabovesma, 0.0, 0.5, 0.4, 0.3, 0.4, true, "osc rising and above osc_sma",
       "osc rising and above osc_sma"},
      {OscCondition::oscabovesma, 0.0, 0.5, 0.5, 0.3, 0.4333, false, "oscabovesma NOT fulfilled",
       "oscabovesma NOT fulfilled"},
      {OscCondition::oscbelowsma, 0.0, 0.3, 0.4, 0.5, 0.4, true, "osc falling and below osc_sma",
       "osc falling and below osc_sma"},
      {OscCondition::down, 0.5, 0.4, 0.6, 0.0, 0.0, true, "osc down fulfilled, buy",
       "osc down fulfilled, sell"},
      {OscCondition::valley, 0.3, 0.3, 0.2, 0.25, 0.0, true, "osc valley fulfilled, buy",
       "osc valley fulfilled, sell"},
      {OscCondition::below, 0.3, 0.3, 0.0, 0.0, 0.0, false, "osc below NOT fulfilled", "---"},
  };
  for (const CondCase& c : cases) {
    const OscSelection sel{c.now, c.old, c.old2, c.sma, c.limit, c.type};
    // Starts as the opposite of the expected result, so a call that fails to write the flag is
    // caught.
    bool flag = !c.holds;
    std::string text = "---";
    osc_condition(Pass::buy, sel, flag, text);
    EXPECT_EQ(flag, c.holds) << c.buy_text;
    EXPECT_EQ(text, c.buy_text);
    // Both values are reset, or the buy outcome would hide a sell call that writes nothing.
    flag = !c.holds;
    text = "---";
    osc_condition(Pass::sell, sel, flag, text);
    EXPECT_EQ(flag, c.holds) << c.sell_text;
    EXPECT_EQ(text, c.sell_text);
  }
}

// "off" (moon, bear and unranged coins) always holds when buying, never when selling.
TEST(OscCondition, OffHoldsForBuyingOnly) {
  // A default selection already has the type "off" and zero readings.
  const OscSelection off;
  bool flag = false;
  std::string text = "---";
  osc_condition(Pass::buy, off, flag, text);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "osc off always fulfilled, buy");
  // The marker must survive the sell call, which sets the flag but not the text.
  text = "---";
  osc_condition(Pass::sell, off, flag, text);
  EXPECT_FALSE(flag);
  EXPECT_EQ(text, "---");
}

TEST(OscFilter, BuySkipsAFallingOscillator) {
  const std::string date = "20231114_02:00:00";
  std::string out = qz::testing::stdout_of([&] {
    EXPECT_TRUE(
        osc_filter(Pass::buy, true, 1, {0.2, 0.3, 0.4, 0.3, 0.0, OscCondition::up}, date, "ETH/BTC", 3));
  });
  // The seven letters of the name are padded to ten, which gives the three blanks before the
  // colon.
  EXPECT_EQ(out, "20231114_02:00:00 - ETH/BTC   : skipping coin buy because of osc_filter\n");
  // One capture covers four calls: the first still skips but is silent at debug level 2, the other
  // three do not skip at level 3. Output from any of them would break the empty result.
  out = qz::testing::stdout_of([&] {
    EXPECT_TRUE(
        osc_filter(Pass::buy, true, 1, {0.2, 0.3, 0.4, 0.3, 0.0, OscCondition::up}, date, "ETH/BTC", 2));
    // old equals old2, so the fall covers only one candle and does not count.
    EXPECT_FALSE(
        osc_filter(Pass::buy, true, 1, {0.2, 0.3, 0.3, 0.3, 0.0, OscCondition::up}, date, "ETH/BTC", 3));
    // now equals old: the fall has stopped, so the coin stays in.
    EXPECT_FALSE(
        osc_filter(Pass::buy, true, 1, {0.3, 0.3, 0.4, 0.3, 0.0, OscCondition::up}, date, "ETH/BTC", 3));
    EXPECT_FALSE(
        osc_filter(Pass::buy, false, 1, {0.2, 0.3, 0.4, 0.3, 0.0, OscCondition::up}, date, "ETH/BTC", 3));
  });
  EXPECT_EQ(out, "");
}

TEST(OscFilter, SellSkipsARisingOscillatorOutsideBadbear) {
  // The mean of the three is 0.3 and now is 0.4, so all reading tests of the sell filter are met
  // and only the range and the switch decide.
  const OscSelection rising{0.4, 0.3, 0.2, 0.3, 0.0, OscCondition::hill};
  const std::string out = qz::testing::stdout_of([&] {
    // -1 is the lowest range at which the sell filter still works; -2 in the next call switches it
    // off.
    EXPECT_TRUE(osc_filter(Pass::sell, true, -1, rising, "D", "LONGNAME/BTC", 3));
    EXPECT_FALSE(osc_filter(Pass::sell, true, -2, rising, "D", "ETH/BTC", 3));
    EXPECT_FALSE(osc_filter(Pass::sell, false, 1, rising, "D", "ETH/BTC", 3));
    // Zero readings (moon and bear coins) are never skipped.
    EXPECT_FALSE(osc_filter(Pass::sell, true, 1, OscSelection{}, "D", "ETH/BTC", 3));
  });
  // The twelve-letter name is printed whole: ten is a minimum width and does not cut.
  EXPECT_EQ(out, "D - LONGNAME/BTC: skipping coin sell because of osc_filter\n");
}

}  // namespace
}  // namespace qz::ma3
