#include "qzstrat_base/price_view.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_base/regression.h"
#include "testsupport/pair_builder.h"

namespace qz {
namespace {

using testing::PairBuilder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The same closes in both layouts: the backtester's (a gap is 0.0) and the
// bot's live one (a gap is a candle that never came, -1.0).
std::vector<QZPair> both_layouts(const std::vector<double>& usdt) {
  std::vector<double> backtest = usdt, live = usdt;
  for (double& p : backtest) p = std::isnan(p) ? 0.0 : p;
  return {PairBuilder("ETH/BTC").btc_usdt(1.0).prices(backtest).build(),
          PairBuilder("ETH/BTC").btc_usdt(1.0).prices(live).build_live()};
}

TEST(PriceView, CarriesTheLastPriceOverGapsAndHasNoneBeforeTheFirst) {
  for (const QZPair& pair : both_layouts({kNaN, kNaN, 10.0, kNaN, 12.0, kNaN})) {
    const PriceView v(pair);
    EXPECT_EQ(pair.coinarray()(3, 2), pair.coinarray()(0, 2)) << "the matrix keeps its markers";
    EXPECT_LE(pair.coinarray()(3, 2), 0.0);
    EXPECT_EQ(v.size(), 6);
    EXPECT_EQ(v.first_priced_row(), 2);
    EXPECT_EQ(v.at(0), std::nullopt);
    EXPECT_EQ(v.at(1), std::nullopt);
    EXPECT_EQ(v.at(3), 10.0);
    EXPECT_EQ(v.newest(), 12.0);
    EXPECT_EQ(v.window(5, 4), (std::vector<double>{10.0, 10.0, 12.0, 12.0}));
    EXPECT_EQ(v.window(3, 1), (std::vector<double>{10.0}));
    EXPECT_EQ(v.priced_rows_to(5), 4);
    EXPECT_EQ(v.priced_rows_to(1), 0);
    EXPECT_TRUE(v.has_window(5, 4));
    EXPECT_FALSE(v.has_window(5, 5));
    EXPECT_THROW(v.window(5, 5), std::out_of_range);
    EXPECT_THROW(v.at(6), std::out_of_range);
    // Steps 10 -> 10 -> 12 -> 12 over three candles.
    EXPECT_DOUBLE_EQ(*v.mean_abs_change(5, 3), 2.0 / 3.0);
    EXPECT_EQ(v.mean_abs_change(5, 4), std::nullopt);
    EXPECT_THROW(v.mean_abs_change(5, 0), std::domain_error);
  }
}

// A view answers from the row it is asked about where it can and finds the
// first price only when it must: whatever it is asked first, it answers as a
// view that already knows the first price.
TEST(PriceView, AnswersDoNotDependOnTheOrderOfQuestions) {
  for (const QZPair& pair : both_layouts({kNaN, kNaN, kNaN, 10.0, kNaN, kNaN, 12.0, 13.0, kNaN, 14.0})) {
    const PriceView known(pair);
    ASSERT_EQ(known.first_priced_row(), 3);
    for (std::int64_t row = -1; row <= 10; ++row) {
      for (std::int64_t n = -1; n <= 11; ++n)
        EXPECT_EQ(PriceView(pair).has_window(row, n), known.has_window(row, n)) << row << " " << n;
      EXPECT_EQ(PriceView(pair).priced_rows_to(row), known.priced_rows_to(row)) << row;
      if (row >= 0 && row < 10) {
        EXPECT_EQ(PriceView(pair).at(row), known.at(row)) << row;
        // Asked about a row before the first price, then about the first price.
        const PriceView fresh(pair);
        EXPECT_EQ(fresh.at(row), known.at(row)) << row;
        EXPECT_EQ(fresh.first_priced_row(), 3);
      }
    }
  }
}

// Negative closes and infinities are no price either, for every reader of
// the view and for the fitter that reads it in place.
TEST(PriceView, NegativeAndInfiniteClosesAreGaps) {
  const double inf = std::numeric_limits<double>::infinity();
  const QZPair pair = PairBuilder("ETH/BTC").btc_usdt(1.0).prices({inf, 10.0, -5.0, inf, 12.0, -inf}).build();
  const PriceView v(pair);
  EXPECT_EQ(v.first_priced_row(), 1);
  EXPECT_EQ(v.at(3), 10.0);
  EXPECT_EQ(v.newest(), 12.0);
  const std::vector<double> carried{10.0, 10.0, 10.0, 12.0, 12.0};
  EXPECT_EQ(v.window(5, 5), carried);
  EXPECT_DOUBLE_EQ(*v.mean_abs_change(5, 4), 2.0 / 4.0);
  std::vector<bool> own;
  for (std::int64_t row = 0; row < v.size(); ++row) own.push_back(v.has_own_price(row));
  EXPECT_EQ(own, (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_THROW(v.has_own_price(6), std::out_of_range);
  GrowingWindowFit in_place(v, 5, 5), copied(carried);
  const GrowingWindowFit::Fit a = in_place.quad(5), b = copied.quad(5);
  EXPECT_NEAR(a.a, b.a, 1e-12);
  EXPECT_NEAR(a.b, b.b, 1e-12);
  EXPECT_NEAR(a.c, b.c, 1e-9);
}

TEST(PriceView, BtcColumnAndPairsWithoutAnyPrice) {
  const QZPair coin = PairBuilder("ETH/BTC").btc_usdt(20000.0).prices({0.05, 0.0, 0.06}).build();
  const PriceView btc(coin, PriceView::kBtcColumn);
  EXPECT_EQ(btc.window(2, 3), (std::vector<double>{0.05, 0.05, 0.06}));

  const QZPair none = PairBuilder("ETH/BTC").btc_usdt(1.0).prices({0.0, 0.0}).build();
  const PriceView v(none);
  EXPECT_EQ(v.first_priced_row(), 2);
  EXPECT_EQ(v.newest(), std::nullopt);
  EXPECT_EQ(v.priced_rows_to(1), 0);

  const QZPair empty("ETH/BTC", 0);
  EXPECT_EQ(PriceView(empty).newest(), std::nullopt);
  EXPECT_THROW(PriceView(empty, 8), std::out_of_range);
}

}  // namespace
}  // namespace qz
