/*
 * Pins down how the reinvest setting is read, how the buy budget follows from it, and which
 * settings are refused. The first tests turn setting values into exponents or errors, the next
 * ones pass exponents straight to buy_budget. The last test runs the settings check on its own and
 * then through the strategy's config merge, with the sleeper and stdout replaced.
 */
#include "qzstrat_quadreg/buy_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"

namespace qz::quadreg {
namespace {

struct ReinvestCase {
  const char* title;
  std::optional<Value> value;  // none: key absent
  double expected;
};

class ReinvestTexts : public ::testing::TestWithParam<ReinvestCase> {};

// The key is inserted only when the case has a value, so the absent case reaches reinvest_setting
// with an empty config.
TEST_P(ReinvestTexts, PercentClampedToHalf) {
  StratConfig config;
  if (GetParam().value) config.insert_or_assign("reinvest", *GetParam().value);
  EXPECT_DOUBLE_EQ(reinvest_setting(config), GetParam().expected);
}

// The expected values follow from dropping the percent signs, dividing by 100 and clamping to 0 to
// 0.5: "60" gives 0.6 and is cut to 0.5, "-3" gives -0.03 and is raised to 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReinvestTexts,
                         ::testing::Values(ReinvestCase{"TenPercent", Value("10%"), 0.1},
                                           ReinvestCase{"AboveHalf", Value("75%"), 0.5},
                                           ReinvestCase{"NoPercentSign", Value("60"), 0.5},
                                           ReinvestCase{"KeptReading",
                                                        [] {
                                                          // Spaces around the number do not matter: this still
                                                          // reads as 30 and gives 0.3.
                                                          Value v(" 30 ");
                                                          v.keep_readings();
                                                          return v;
                                                        }(),
                                                        0.3},
                                           ReinvestCase{"Negative", Value("-3"), 0.0},
                                           ReinvestCase{"NegativePercent", Value("-5%"), 0.0},
                                           ReinvestCase{"EverySignRemoved", Value("%2%0%"), 0.2},
                                           ReinvestCase{"Absent", std::nullopt, 0.0}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ReinvestSetting, JunkAndNonTextAreErrorsNamingTheSetting) {
  StratConfig config;
  for (const char* junk : {"ten%", "ten", "1 0"}) {
    Value v(junk);
    v.keep_readings();
    config.insert_or_assign("reinvest", v);
    try {
      reinvest_setting(config);
      // FAIL leaves the whole test, so the junk texts after the first accepted one are not tried.
      FAIL() << "no error for " << junk;
    } catch (const ConversionError& e) {
      EXPECT_NE(std::string(e.what()).find("reinvest"), std::string::npos) << e.what();
    }
  }
  // A setting held as a number is refused, not taken as a ready exponent, even though 0.1 lies
  // within the allowed range.
  config.insert_or_assign("reinvest", Value(0.1));
  EXPECT_THROW(reinvest_setting(config), std::invalid_argument);
}

TEST(BuyBudget, StartBalanceSharedOverSlotsAndScaledByReinvest) {
  EXPECT_DOUBLE_EQ(buy_budget(1000.0, 4, 0.0, 1.0), 250.0);
  EXPECT_DOUBLE_EQ(buy_budget(1000.0, 4, 0.5, 4000.0), 500.0);
  // Equity of half the start balance shrinks the share: 250 x 0.5^0.5 is about 176.78.
  EXPECT_NEAR(buy_budget(1000.0, 4, 0.5, 500.0), 250.0 * std::sqrt(0.5), 1e-9);
  // No slots (bear ranges, or a limit of 0 or less): no budget and no error.
  EXPECT_EQ(buy_budget(1000.0, 0, 0.5, -1.0), 0.0);
  // The slot test comes first; with a positive slot count, a start balance of 0 and reinvest 0.5
  // would throw.
  EXPECT_EQ(buy_budget(0.0, -2, 0.5, 1000.0), 0.0);
  // Reinvest 0 means no scaling, so a start balance of 0 is no error here: 0 / 3 is simply 0.
  EXPECT_EQ(buy_budget(0.0, 3, 0.0, 1000.0), 0.0);
}

// Scaling by equity / start balance must never yield inf or nan.
TEST(BuyBudget, NoEquityGivesNoBudgetAndNoStartBalanceIsAnError) {
  EXPECT_EQ(buy_budget(1000.0, 3, 0.1, 0.0), 0.0);
  EXPECT_EQ(buy_budget(1000.0, 3, 0.1, -50.0), 0.0);
  EXPECT_DOUBLE_EQ(buy_budget(1000.0, 4, 0.0, -50.0), 250.0);  // not scaled: equity not read
  // The equity guard applies only to a start balance above 0, so these two calls go on to the
  // scaling, which throws.
  EXPECT_THROW(buy_budget(0.0, 3, 0.1, 1000.0), std::invalid_argument);
  EXPECT_THROW(buy_budget(-100.0, 3, 0.1, 1000.0), std::invalid_argument);
  try {
    // Needs no FAIL after it, because the EXPECT_THROW with the same arguments already proves the
    // throw; this call only looks at the message.
    buy_budget(0.0, 3, 0.1, 1000.0);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("startbalance_usdt"), std::string::npos) << e.what();
  }
}

TEST(BuyBudget, SettingsRefuseNoStartBalanceWithAPositiveReinvest) {
  // Stands in for the real 3 s wait and records each request. It is declared before the guard so
  // that it outlives the guard that points to it.
  testing::RecordingSleeper sleeper;
  const ScopedDefaultSleeper guard(&sleeper);
  struct Case {
    StratConfig config;
    bool refused;
  };
  const std::vector<Case> cases{
      {{{"startbalance_usdt", "0"}, {"reinvest", "10%"}}, true},
      {{{"startbalance_usdt", Value(-5.0)}, {"reinvest", "1"}}, true},
      {{{"startbalance_usdt", "0"}, {"reinvest", "0%"}}, false},
      {{{"startbalance_usdt", "0"}, {"reinvest", "-5%"}}, false},
      {{{"startbalance_usdt", "1000"}, {"reinvest", "10%"}}, false},
      {{{"startbalance_usdt", "0"}}, false},                       // no reinvest yet
      {{{"reinvest", "10%"}}, false},                              // no start balance yet
      {{{"startbalance_usdt", "x"}, {"reinvest", "10%"}}, false},  // fails where it is read
  };
  for (const auto& c : cases) {
    testing::CapturedStdout out;
    // Stays empty when the check returns normally, which is what the accepted cases expect.
    std::optional<int> code;
    try {
      check_reinvest_settings(c.config, "quadreg");
    } catch (const ExitRequest& e) {
      code = e.code;
    }
    const std::string text = out.take();
    EXPECT_EQ(code, c.refused ? std::optional<int>(1) : std::nullopt) << text;
    if (c.refused) {
      EXPECT_NE(text.find("Error in config section 'quadreg' - \"startbalance_usdt\""), std::string::npos)
          << text;
    }
  }
  // One 3 s wait for each of the two refused rows and none for the others; a new refused row needs
  // another entry here.
  EXPECT_EQ(sleeper.calls, (std::vector<double>{3, 3}));

  // The strategy checks every merge of its settings.
  TradeQuadRegStrategy strat;
  // Each dictionary holds just one key of the pair, so the second call can be refused only on the
  // merged settings, not on its own argument.
  strat.strat_loadconfigdict({{"reinvest", "10%"}});
  testing::CapturedStdout out;
  EXPECT_THROW(strat.strat_loadconfigdict({{"startbalance_usdt", "0.0"}}), ExitRequest);
}

}  // namespace
}  // namespace qz::quadreg
