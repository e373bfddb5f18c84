/*
 * Checks how a settings map of texts and numbers becomes the typed values of the buy and sell
 * passes. Each test takes a complete configuration from the shared fixture, then changes or erases
 * a few keys, so a failure can only come from those keys. Refusals take two forms: missing keys
 * and malformed numbers throw ordinary exceptions, while values outside a setting's allowed set
 * print a message and raise an exit request with code 1.
 */
#include "qzstrat_ma3/pass_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "testsupport/capture.h"
#include "testsupport/ma3_check_fixture.h"

namespace qz::ma3 {
namespace {

using qz::testing::ma3_check_config;

// The message of the error a read throws, "" when it reads.
template <class Fn>
std::string error_of(Fn&& fn) {
  try {
    // An empty result therefore means the read succeeded; the sell read without `buyshare` is
    // checked that way.
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PassSettings, ReadsEveryKeyWithItsConversion) {
  StratConfig c = ma3_check_config();
  // Blanks around a whole number are tolerated, unlike blanks in a flag or an oscillator kind,
  // which the later tests expect to count as false or be refused.
  c.insert_or_assign("bull_maxcoins", " 3 ");
  c.insert_or_assign("market_bull_trend", "1e-1");
  c.insert_or_assign("dustlimit_usdt", Value(7.5));  // a number a program merged in
  const BuySettings b = read_buy_settings(c);
  EXPECT_EQ(b.bull_maxcoins, 3);
  EXPECT_DOUBLE_EQ(b.bull_trend, 0.1);
  EXPECT_EQ(b.dustlimit_usdt, 7.5);
  // From here on the expected values rest on the fixture's own entries, so changing the fixture
  // means changing these lines too.
  EXPECT_EQ(b.bull_osctype, OscKind::stoch);
  EXPECT_EQ(b.bull_osc_buy_type, OscCondition::crossup);
  EXPECT_EQ(b.side_osc_buy_type, OscCondition::up);
  EXPECT_EQ(b.side_below_min, 0.01);
  const SellSettings s = read_sell_settings(c);
  EXPECT_EQ(s.bull_osc_sell_type, OscCondition::hill);
  EXPECT_EQ(s.side_osc_sell_type, OscCondition::oscabovesma);
  EXPECT_EQ(s.side_osctype, OscKind::rsi);
  EXPECT_EQ(s.side_bbhigh_sellval, 25.0);
  EXPECT_FALSE(s.use_oscfilter);
}

// The error names the first failing key in each pass's own reading order.
TEST(PassSettings, FirstMissingKeyInReadingOrder) {
  StratConfig c = ma3_check_config();
  // Two keys are missing at once and both passes must name this one, which pins that each reads it
  // before `dustlimit_usdt`. The quotes in the searched text keep a longer key that merely
  // contains the name from matching.
  c.erase("coin_moon_trend");
  c.erase("dustlimit_usdt");
  EXPECT_NE(error_of([&] { read_sell_settings(c); }).find("'coin_moon_trend'"), std::string::npos);
  EXPECT_NE(error_of([&] { read_buy_settings(c); }).find("'coin_moon_trend'"), std::string::npos);

  // Only the buy pass needs this key: the same map still reads without error for the sell pass.
  StratConfig no_buyshare = ma3_check_config();
  no_buyshare.erase("buyshare");
  EXPECT_NE(error_of([&] { read_buy_settings(no_buyshare); }).find("'buyshare'"), std::string::npos);
  EXPECT_EQ(error_of([&] { read_sell_settings(no_buyshare); }), "");

  // `use_vfi` has no default and its absence throws, whereas a missing `use_oscfilter` reads as
  // false in the flag test below.
  StratConfig no_vfi = ma3_check_config();
  no_vfi.erase("use_vfi");
  EXPECT_THROW(read_buy_settings(no_vfi), std::out_of_range);
}

TEST(PassSettings, WholeNumbersRefuseFractions) {
  StratConfig c = ma3_check_config();
  // The value is whole but its text is not: "3.0" is refused where " 3 " is accepted above.
  c.insert_or_assign("bull_maxcoins", "3.0");
  c.erase("side_maxcoins");  // would be the next error: never reached
  const std::string e = error_of([&] { read_buy_settings(c); });
  EXPECT_NE(e.find("bull_maxcoins"), std::string::npos) << e;
  EXPECT_THROW(read_buy_settings(c), ConversionError);

  // Both passes read `ma3_long` as a whole number, so a fraction has to stop each of them.
  StratConfig ma3 = ma3_check_config();
  ma3.insert_or_assign("ma3_long", "20.5");
  EXPECT_THROW(read_sell_settings(ma3), ConversionError);
  EXPECT_THROW(read_buy_settings(ma3), ConversionError);
}

TEST(PassSettings, FlagsAreTrueOnlyForYes) {
  // The comparison is exact, with no trimming, case folding or number conversion. An empty
  // optional stands for a key that is absent from the map.
  const std::pair<std::optional<Value>, bool> cases[] = {
      {std::nullopt, false},  {Value("yes"), true},   {Value("Yes"), false},
      {Value("YES"), false},  {Value("true"), false}, {Value("1"), false},
      {Value(" yes"), false}, {Value(""), false},     {Value(1), false},
  };
  for (const auto& [value, expected] : cases) {
    StratConfig c = ma3_check_config();
    // Erased first so that the case without a value really tests a missing key, whatever the
    // fixture holds.
    c.erase("use_oscfilter");
    if (value) {
      c.insert_or_assign("use_oscfilter", *value);
      c.insert_or_assign("use_vfi", *value);
    }
    EXPECT_EQ(read_sell_settings(c).use_oscfilter, expected);
    const BuySettings b = read_buy_settings(c);
    EXPECT_EQ(b.use_oscfilter, expected);
    // Without a value `use_vfi` keeps the fixture's setting, because erasing it would make the buy
    // read throw; its result then says nothing about `expected`.
    if (value) {
      EXPECT_EQ(b.use_vfi, expected);
    }
  }
}

// The setting is written in percent and stored as a fraction: "5" gives 5 / 100 = 0.05, and the
// sign is kept, so "-2.5" gives -0.025. A missing key counts as 0.
TEST(PassSettings, SideBelowMinIsAPercentage) {
  const std::pair<std::optional<Value>, double> cases[] = {
      {std::nullopt, 0.0}, {Value("5"), 0.05}, {Value("-2.5"), -0.025}};
  for (const auto& [value, expected] : cases) {
    StratConfig c = ma3_check_config();
    c.erase("side_below_min");
    if (value) c.insert_or_assign("side_below_min", *value);
    EXPECT_DOUBLE_EQ(read_buy_settings(c).side_below_min, expected);
  }
  // Empty text is not the same as a missing key: it fails the number conversion instead of falling
  // back to 0.
  StratConfig empty = ma3_check_config();
  empty.insert_or_assign("side_below_min", "");
  EXPECT_THROW(read_buy_settings(empty), ConversionError);
}

// One bad setting placed in an otherwise complete configuration, with the pass that must refuse
// it.
struct Refused {
  const char* key;
  Value value;
  bool sell;  // read by the sell pass (else by the buy pass)
  // Searched for anywhere in the captured output, so a row may give just the part of the message
  // that matters.
  const char* printed;
};

// Kinds and types are whole lower-case texts; numbers must be finite. Each is
// a configuration error that ends the program with status 1.
TEST(PassSettings, RefusedValuesEndTheProgram) {
  const Refused cases[] = {
      {"coin_side_osc_type", "RSI", true, "setting 'coin_side_osc_type' = 'RSI' is no oscillator kind"},
      {"coin_bull_osc_type", " rsi ", false, "setting 'coin_bull_osc_type' = ' rsi ' is no oscillator kind"},
      {"bull_osc_sell_type", "upp", true, "unknown osc condition 'upp'\n"},
      {"side_osc_buy_type", "Up", false, "setting 'side_osc_buy_type' = 'Up' is no oscillator condition"},
      {"side_osc_buy_type", "sell_bull", false, "is no oscillator condition"},
      {"coin_moon_trend", "nan", true, "setting 'coin_moon_trend' = 'nan' is no finite number"},
      {"bull_osc_buy", "inf", false, "setting 'bull_osc_buy' = 'inf' is no finite number"},
      {"side_below_min", "-inf", false, "setting 'side_below_min' = '-inf' is no finite number"},
      {"dustlimit_usdt", Value(std::numeric_limits<double>::quiet_NaN()), true, "'dustlimit_usdt' = 'nan'"},
      // The ATR window divides by its length and reads one row more.
      {"coin_bull_candlecount_b", "0", false, "setting 'coin_bull_candlecount_b' = '0' is no window length"},
      {"coin_bull_candlecount_s", "-3", false,
       "setting 'coin_bull_candlecount_s' = '-3' is no window length"},
  };
  for (const Refused& r : cases) {
    StratConfig c = ma3_check_config();
    c.insert_or_assign(r.key, r.value);
    // Stays empty when the read returns normally, so a value that is wrongly accepted fails the
    // comparison with 1.
    std::optional<int> code;
    // The exit request is caught inside the captured function, so the capture ends normally and
    // hands back what was printed before the throw.
    const std::string out = qz::testing::stdout_of([&] {
      try {
        if (r.sell) {
          read_sell_settings(c);
        } else {
          read_buy_settings(c);
        }
      } catch (const ExitRequest& e) {
        code = e.code;
      }
    });
    EXPECT_EQ(code, 1) << r.key;
    EXPECT_NE(out.find(r.printed), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace qz::ma3
