#include "qzstrat_quadreg/buy_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

#include "qzhelper/convert.h"

namespace qz::quadreg {
namespace {

struct ReinvestCase {
  const char* title;
  std::optional<Value> value;  // none: key absent
  double expected;
};

class ReinvestTexts : public ::testing::TestWithParam<ReinvestCase> {};

TEST_P(ReinvestTexts, PercentClampedToHalf) {
  StratConfig config;
  if (GetParam().value) config.insert_or_assign("reinvest", *GetParam().value);
  EXPECT_DOUBLE_EQ(reinvest_setting(config), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReinvestTexts,
                         ::testing::Values(ReinvestCase{"TenPercent", Value("10%"), 0.1},
                                           ReinvestCase{"AboveHalf", Value("75%"), 0.5},
                                           ReinvestCase{"NoPercentSign", Value("60"), 0.5},
                                           ReinvestCase{"Negative", Value("-3"), 0.0},
                                           ReinvestCase{"NegativePercent", Value("-5%"), 0.0},
                                           ReinvestCase{"EverySignRemoved", Value("%2%0%"), 0.2},
                                           ReinvestCase{"Absent", std::nullopt, 0.0}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ReinvestSetting, JunkAndNonTextAreErrorsNamingTheSetting) {
  StratConfig config{{"reinvest", Value("ten%")}};
  try {
    reinvest_setting(config);
    FAIL() << "no error";
  } catch (const ConversionError& e) {
    EXPECT_NE(std::string(e.what()).find("reinvest"), std::string::npos) << e.what();
  }
  config.insert_or_assign("reinvest", Value(0.1));
  EXPECT_THROW(reinvest_setting(config), std::invalid_argument);
}

TEST(BuyBudget, StartBalanceSharedOverSlotsAndScaledByReinvest) {
  EXPECT_DOUBLE_EQ(buy_budget(1000.0, 4, 0.0, 1.0), 250.0);
  EXPECT_DOUBLE_EQ(buy_budget(1000.0, 4, 0.5, 4000.0), 500.0);
  EXPECT_NEAR(buy_budget(1000.0, 4, 0.5, 500.0), 250.0 * std::sqrt(0.5), 1e-9);
  // No slots (bear ranges, or a limit of 0 or less): no budget and no error.
  EXPECT_EQ(buy_budget(1000.0, 0, 0.5, -1.0), 0.0);
  EXPECT_EQ(buy_budget(0.0, -2, 0.5, 1000.0), 0.0);
  EXPECT_EQ(buy_budget(0.0, 3, 0.0, 1000.0), 0.0);
}

// Scaling by equity / start balance must never yield inf or nan.
TEST(BuyBudget, ScalingNeedsPositiveStartBalanceAndEquity) {
  EXPECT_THROW(buy_budget(0.0, 3, 0.1, 1000.0), std::invalid_argument);
  EXPECT_THROW(buy_budget(-100.0, 3, 0.1, 1000.0), std::invalid_argument);
  EXPECT_THROW(buy_budget(1000.0, 3, 0.1, 0.0), std::invalid_argument);
  EXPECT_THROW(buy_budget(1000.0, 3, 0.1, -50.0), std::invalid_argument);
  try {
    buy_budget(0.0, 3, 0.1, 1000.0);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("startbalance_usdt"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qz::quadreg
