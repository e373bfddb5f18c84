#include "qzbacktest/data/price_matrix.h"

#include <gtest/gtest.h>

#include <map>

#include "testsupport/capture.h"

namespace qz::backtest {
namespace {

using testing::stdout_of;

constexpr std::int64_t kT0 = 1'700'000'000 - 1'700'000'000 % 3600;
constexpr std::int64_t kH = 3600;

class PriceMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = PriceData{};
    data.list_coinnames = {"BTC/USDT", "ETH/BTC"};
    data.create_matrix(6, kH);
    qz_createtimestamps(data, static_cast<double>(kT0), 6, kH);
  }
  // Rows an hour apart from `first` with the given closes, volume 10 + row.
  static CandleRows hourly(const std::vector<double>& closes, std::int64_t first = kT0) {
    CandleRows rows;
    for (std::size_t j = 0; j < closes.size(); ++j) {
      rows.push_back({static_cast<double>(first + static_cast<std::int64_t>(j) * kH), closes[j],
                      10.0 + static_cast<double>(j)});
    }
    return rows;
  }
  std::string add(const std::string& name, std::size_t i, const CandleRows& rows) {
    return stdout_of([&] { qz_addprices(data, name, i, rows); });
  }
  PriceData data;
};

TEST_F(PriceMatrixTest, TimeColumnFollowsTheFirstCandle) {
  for (int r = 0; r < 6; ++r) EXPECT_EQ(data.coinprices(r, 0), static_cast<double>(kT0 + r * kH));
  EXPECT_THROW(qz_createtimestamps(data, 0.0, 7, kH), std::invalid_argument);
}

TEST_F(PriceMatrixTest, TheScreenRejectsZeroGapsAndJumpsBeyondFactorFive) {
  const std::string ts2 = std::to_string(kT0 + 2 * kH), ts1 = std::to_string(kT0 + kH);
  // One literal per printed line:
  // clang-format off
  const std::string reject = "  discarding ETH/BTC ...\n  ETH/BTC keeps its place with zero prices and is not traded in any run\n";
  const struct {
    std::vector<double> closes;
    std::string lines;  // after the opening line
    bool accepted;
  } cases[] = {
      {{0, 0, 0, 0.001, 0.0011}, "  max price change factor is 1.10\n", true},
      {{0.001, 0.001, 0, 0.001}, "  ERROR in ETH/BTC - unexpected zero values gap at timestamp " + ts2 + "\n" + reject, false},
      {{5.0, 1.0}, "  max price change factor is 5.00\n", true},
      {{5.0, 0.99},
       "  ERROR in ETH/BTC - extrem price change at timestamp " + ts1 + " (factor 5e+00)\n"
       "  close price before 5.0, now 0.99\n" + reject,
       false},
      {{1.0, 5.01},
       "  ERROR in ETH/BTC - extrem price change at timestamp " + ts1 + " (factor 5e+00)\n"
       "  close price before 1.0, now 5.01\n" + reject,
       false},
      {{1.0, 2.0, 1.5}, "  max price change factor is 2.00\n", true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUp();
    add("BTC/USDT", 0, hourly({100, 100, 100, 100, 100, 100}));
    const std::string printed = add("ETH/BTC", 1, hourly(c.closes));
    std::string want = "ETH/BTC - checking and adding candle data\n" + c.lines;
    if (c.accepted) want += "  added " + std::to_string(c.closes.size()) + " price data for 'ETH/BTC'\n";
    EXPECT_EQ(printed, want);
    EXPECT_EQ(data.is_tradeable("ETH/BTC"), c.accepted);
    if (c.accepted) {
      for (std::size_t j = 0; j < c.closes.size(); ++j) {
        EXPECT_EQ(data.coinprices(j, 4), c.closes[j]);
        EXPECT_EQ(data.coinprices(j, 5), c.closes[j] * 100);
        EXPECT_EQ(data.coinprices(j, 6), 10.0 + j);
      }
    } else {
      EXPECT_TRUE((data.coinprices.rightCols(3).array() == 0.0).all());
    }
  }
}

TEST_F(PriceMatrixTest, CandlesArePlacedByTimeAndGapsCarryTheCloseBefore) {
  // BTC misses the candles of rows 2 and 3.
  CandleRows btc = hourly({6000, 6100});
  btc.push_back({static_cast<double>(kT0 + 4 * kH), 6400, 14});
  btc.push_back({static_cast<double>(kT0 + 5 * kH), 6500, 15});
  // One literal per printed line:
  // clang-format off
  EXPECT_EQ(add("BTC/USDT", 0, btc),
            "BTC/USDT - checking and adding candle data\n"
            "  max price change factor is 1.05\n"
            "  BTC/USDT - 2 missing candles from " + std::to_string(kT0 + 2 * kH) + " (15-11-2023 00:00) to " +
                std::to_string(kT0 + 3 * kH) + " (15-11-2023 01:00), filled with the close before\n"
            "  added 4 price data for 'BTC/USDT'\n");
  // clang-format on
  Eigen::MatrixXd want_btc(6, 3);
  want_btc << 1, 6000, 10, 1, 6100, 11, 1, 6100, 0, 1, 6100, 0, 1, 6400, 14, 1, 6500, 15;
  EXPECT_EQ(Eigen::MatrixXd(data.coinprices.middleCols(1, 3)), want_btc);

  // The coin starts at row 1 and ends at row 3: rows 0, 4 and 5 stay 0.0.
  add("ETH/BTC", 1, hourly({0.01, 0.02, 0.03}, kT0 + kH));
  Eigen::MatrixXd want_eth(6, 3);
  want_eth << 0, 0, 0, 0.01, 61, 10, 0.02, 122, 11, 0.03, 183, 12, 0, 0, 0, 0, 0, 0;
  EXPECT_TRUE(Eigen::MatrixXd(data.coinprices.rightCols(3)).isApprox(want_eth)) << data.coinprices;
}

// A pair whose candles reach back before row 0 but miss its candle (the
// close before is in data.close_before) has a gap there as anywhere else:
// filled with that close, screened with it (once such a BTC/USDT refused the
// whole run).
TEST_F(PriceMatrixTest, AMissingFirstCandleIsAGapAfterTheCloseBefore) {
  const std::string t0 = std::to_string(kT0), t1 = std::to_string(kT0 + kH);
  const struct {
    double before;
    std::int64_t first;  // the first candle's time
    std::string lines;   // after the opening line
    double row0_close;   // column 2
  } cases[] = {
      {5900, kT0 + 2 * kH,
       "  max price change factor is 1.02\n  BTC/USDT - 2 missing candles from " + t0 +
           " (14-11-2023 22:00) to " + t1 +
           " (14-11-2023 23:00), filled with the close before\n  added 4 price data for 'BTC/USDT'\n",
       5900},
      // Row 0 holds its own candle: the close before plays no part.
      {5900, kT0, "  max price change factor is 1.00\n  added 4 price data for 'BTC/USDT'\n", 6000},
      {1000, kT0 + kH,
       "  ERROR in BTC/USDT - extrem price change at timestamp " + t1 +
           " (factor 6e+00)\n  close price before 1000.0, now 6000.0\n  discarding BTC/USDT ...\n  BTC/USDT "
           "keeps its place with zero prices and is not traded in any run\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    SetUp();
    data.close_before["BTC/USDT"] = c.before;
    EXPECT_EQ(add("BTC/USDT", 0, hourly({6000, 6000, 6000, 6000}, c.first)),
              "BTC/USDT - checking and adding candle data\n" + c.lines);
    EXPECT_EQ(data.coinprices(0, 2), c.row0_close);
    EXPECT_EQ(data.coinprices(0, 3), c.first == kT0 ? 10.0 : 0.0);
  }
}

TEST_F(PriceMatrixTest, OffGridAndOutsideCandlesAreLeftOut) {
  CandleRows rows{{double(kT0 - kH), 1, 1},
                  {double(kT0), 1, 2},
                  {double(kT0 + 1800), 1, 3},
                  {double(kT0 + kH), 1, 5},
                  {double(kT0 + 6 * kH), 1, 6}};
  const std::string printed = add("BTC/USDT", 0, rows);
  // One literal per printed line:
  // clang-format off
  EXPECT_EQ(printed,
            "BTC/USDT - checking and adding candle data\n"
            "ERROR - timestamp of BTC/USDT   is differing for line 2 (expected " + std::to_string(kT0) + ", got " +
                std::to_string(kT0 + 1800) + ")\n"
            "  max price change factor is 1.00\n"
            "  BTC/USDT - 2 candles outside the price matrix left out\n"
            "  added 2 price data for 'BTC/USDT'\n");
  // clang-format on
  EXPECT_EQ(data.coinprices(0, 3), 2.0);
  EXPECT_EQ(data.coinprices(1, 3), 5.0);
  EXPECT_EQ(data.coinprices(2, 2), 0.0);
  EXPECT_EQ(data.last_candle_row, (std::map<std::string, std::int64_t>{{"BTC/USDT", 1}}));
}

// Rows come in time order, each time once: the candle reader refuses a file
// whose rows are not, so the matrix has no rule of its own for them (it once
// left a repeated or backward candle out, and a swapped hour became a gap).
// Such rows are an error before anything is written, wherever they stand.
TEST_F(PriceMatrixTest, RowsNotInTimeOrderAreAnError) {
  const struct {
    const char* name;
    std::vector<std::int64_t> slots;  // in half hours from kT0
  } cases[] = {
      {"a repeated hour", {0, 2, 2, 4}},
      {"two hours swapped", {0, 4, 2, 6}},
      {"a repeat before the matrix", {-4, -4, 0, 2}},
      {"back in time past the matrix", {0, 2, 20, 14}},
      {"back in time off the grid", {0, 3, 1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CandleRows rows;
    for (const std::int64_t slot : c.slots) rows.push_back({double(kT0 + slot * 1800), 1.0, 1.0});
    EXPECT_THROW(add("BTC/USDT", 0, rows), std::invalid_argument);
    EXPECT_TRUE((data.coinprices.rightCols(3).array() == 0.0).all());
    EXPECT_TRUE(data.last_candle_row.empty());
  }
}

// The screen sees the closes that are placed, in matrix order: a candle left
// out (off the grid) can neither let a jump through nor reject a sound pair.
TEST_F(PriceMatrixTest, TheScreenSeesThePlacedClosesOnly) {
  // (slot, close): slot s is the candle at half hour s, on the grid when even.
  using Rows = std::vector<std::pair<std::int64_t, double>>;
  const std::string ts2 = std::to_string(kT0 + 2 * kH);
  const struct {
    const char* name;
    Rows rows;
    std::string lines;  // between the opening line and the "added" line or the rejection
    bool accepted;
  } cases[] = {
      {"a x23 step behind an off-grid candle",
       {{0, 100}, {2, 100}, {3, 480}, {4, 2300}, {6, 2300}},
       "ERROR - timestamp of ETH/BTC    is differing for line 2 (expected " + std::to_string(kT0 + kH) +
           ", got " + std::to_string(kT0 + 3 * kH / 2) +
           ")\n  ERROR in ETH/BTC - extrem price change at timestamp " + ts2 +
           " (factor 2e+01)\n  close price before 100.0, now 2300.0\n",
       false},
      {"the same closes without it",
       {{0, 100}, {2, 480}, {4, 2300}, {6, 2300}},
       "  max price change factor is 4.80\n",
       true},
      {"an off-grid candle with close 0",
       {{0, 100}, {2, 110}, {3, 0}, {4, 120}, {6, 130}},
       "ERROR - timestamp of ETH/BTC    is differing for line 2 (expected " + std::to_string(kT0 + kH) +
           ", got " + std::to_string(kT0 + 3 * kH / 2) + ")\n  max price change factor is 1.10\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    add("BTC/USDT", 0, hourly({1, 1, 1, 1, 1, 1}));
    CandleRows rows;
    for (const auto& [slot, close] : c.rows) rows.push_back({double(kT0 + slot * 1800), close, 1.0});
    const std::string printed = add("ETH/BTC", 1, rows);
    std::string want = "ETH/BTC - checking and adding candle data\n" + c.lines;
    want += c.accepted
                ? "  added 4 price data for 'ETH/BTC'\n"
                : "  discarding ETH/BTC ...\n  ETH/BTC keeps its place with zero prices and is not traded in "
                  "any run\n";
    EXPECT_EQ(printed, want);
    EXPECT_EQ(data.is_tradeable("ETH/BTC"), c.accepted);
    EXPECT_EQ(data.last_candle_row.count("ETH/BTC"), c.accepted ? 1u : 0u);
    if (!c.accepted) {
      EXPECT_TRUE((data.coinprices.rightCols(3).array() == 0.0).all());
    }
  }
  // The sound pair keeps its placed closes.
  EXPECT_EQ(Eigen::VectorXd(data.coinprices.col(4).head(4)), Eigen::Vector4d(100, 110, 120, 130));
  EXPECT_EQ(data.last_candle_row.at("ETH/BTC"), 3);
}

TEST_F(PriceMatrixTest, SpecialRowsAndPairs) {
  // Leading zero closes of BTC: column 1 still 1.0, and a coin there is worth 0 USDT.
  add("BTC/USDT", 0, hourly({0, 6000}));
  EXPECT_EQ(data.coinprices(0, 1), 1.0);
  EXPECT_EQ(data.coinprices(0, 2), 0.0);
  add("ETH/BTC", 1, hourly({0.01, 0.01}));
  EXPECT_EQ(data.coinprices(0, 5), 0.0);
  EXPECT_EQ(data.coinprices(1, 5), 60.0);

  // Rows without volume: their prices are written, the rows are not counted.
  SetUp();
  const std::string no_volume = "IndexError\ndata row has 2 values, the volume is missing\n";
  // One literal per printed line:
  // clang-format off
  EXPECT_EQ(add("BTC/USDT", 0, {{double(kT0), 6000}, {double(kT0 + kH), 6100}}),
            "BTC/USDT - checking and adding candle data\n"
            "  max price change factor is 1.02\n"
            "qz_addprices(): Exception in data row 0\n" + no_volume +
            "qz_addprices(): Exception in data row 1\n" + no_volume +
            "  added 0 price data for 'BTC/USDT'\n");
  // clang-format on
  EXPECT_EQ(data.coinprices(0, 2), 6000.0);
  EXPECT_EQ(data.coinprices(1, 2), 6100.0);
  EXPECT_EQ(data.coinprices(1, 3), 0.0);

  // No rows at all: rejected.
  EXPECT_EQ(
      add("ETH/BTC", 1, {}),
      "ETH/BTC - checking and adding candle data\n  ERROR in ETH/BTC - no candle data\n"
      "  discarding ETH/BTC ...\n  ETH/BTC keeps its place with zero prices and is not traded in any run\n");
  EXPECT_FALSE(data.is_tradeable("ETH/BTC"));
  EXPECT_THROW(add("XRP/BTC", 2, hourly({1})), std::out_of_range);
  EXPECT_THROW(add("ETH/BTC", 1, {{double(kT0)}}), std::invalid_argument);

  // The pair's full candles are too narrow for its full-price rows: refused
  // before anything is written.
  SetUp();
  data.candledata_btc.insert_or_assign("BTC/USDT", CandleRows{{double(kT0), 1, 1, 1, 6000}});
  EXPECT_THROW(
      {
        try {
          add("BTC/USDT", 0, hourly({6000}));
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "qz_addprices(): the candle rows of BTC/USDT have 5 values, 6 are needed");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_TRUE((data.coinprices.rightCols(3).array() == 0.0).all());
  EXPECT_FALSE(data.fullprices("BTC/USDT"));
}

// The full-price rows: the USDT side views the pair's final matrix columns,
// the BTC side holds the pair's own candle where it has one and a flat candle
// at the matrix close elsewhere (zeros before its first candle).
TEST_F(PriceMatrixTest, FullPricesFollowTheMatrix) {
  // Both candle lists of a pair line up row for row, as the converter makes them.
  CandleRows btc_full(6);
  for (int j = 0; j < 6; ++j) btc_full.push_back({double(kT0 + j * kH), 6000, 6000, 6000, 6000, 10.0 + j});
  data.candledata_btc.insert_or_assign("BTC/USDT", btc_full);
  add("BTC/USDT", 0, hourly({6000, 6000, 6000, 6000, 6000, 6000}));
  CandleRows eth(3);
  CandleRows eth_full(6);
  for (int j : {1, 3}) {
    eth.push_back({double(kT0 + j * kH), 0.01 * j, 5.0 + j});
    eth_full.push_back({double(kT0 + j * kH), 1.0 + j, 2.0 + j, 0.5, 0.01 * j, 5.0 + j});
  }
  data.candledata_btc.insert_or_assign("ETH/BTC", eth_full);
  add("ETH/BTC", 1, eth);

  const RowsView btc_usdt = *data.fullprices("BTC/USDT");
  const RowsView eth_usdt = *data.fullprices("ETH/BTC");
  ASSERT_EQ(btc_usdt.size(), 6u);
  ASSERT_EQ(eth_usdt.size(), 6u);
  for (std::size_t r = 0; r < 6; ++r) {
    const auto er = static_cast<Eigen::Index>(r);
    EXPECT_EQ(btc_usdt(r, 0), data.coinprices(er, 0));
    EXPECT_EQ(btc_usdt(r, 1), data.coinprices(er, 2));
    EXPECT_EQ(btc_usdt(r, 2), data.coinprices(er, 3));
    EXPECT_EQ(eth_usdt(r, 0), data.coinprices(er, 0));
    EXPECT_EQ(eth_usdt(r, 1), data.coinprices(er, 4));
    EXPECT_EQ(eth_usdt(r, 2), data.coinprices(er, 6));
  }
  const double t = double(kT0);
  const CandleRows& eth_btc = data.fullprices_btc.at("ETH/BTC");
  ASSERT_EQ(eth_btc.size(), 6u);
  EXPECT_EQ(eth_btc[0], (CandleValues{t, 0, 0, 0, 0, 0}));  // before its first candle
  EXPECT_EQ(eth_btc[1], (CandleValues{t + kH, 2, 3, 0.5, 0.01, 6}));
  EXPECT_EQ(eth_btc[2], (CandleValues{t + 2 * kH, 0.01, 0.01, 0.01, 0.01, 0}));  // the gap: flat
  EXPECT_EQ(eth_btc[3], (CandleValues{t + 3 * kH, 4, 5, 0.5, 0.03, 8}));
  EXPECT_EQ(eth_btc[5], (CandleValues{t + 5 * kH, 0, 0, 0, 0, 0}));  // after its last
  EXPECT_EQ(data.fullprices_btc.at("BTC/USDT"), btc_full);
  EXPECT_FALSE(data.fullprices("XRP/BTC"));
}

// The full-price rows are laid out in the table the candles were read into:
// it moves from candledata_btc to fullprices_btc, each candle to its matrix
// row, whatever was left out before it and whatever gaps lie between.
TEST_F(PriceMatrixTest, FullPricesTakeOverTheCandleTable) {
  const double t = double(kT0);
  // A row without a candle of its own: flat at the matrix close and volume.
  auto flat = [&](int r, double close, double volume) {
    return CandleValues{t + static_cast<double>(r * kH), close, close, close, close, volume};
  };
  // The pair's full candles [time, open, high, low, close, volume]; its
  // [time, close, volume] rows are made from them.
  const struct {
    const char* name;
    CandleList candles;
    std::size_t full_rows;  // how many of them candledata_btc holds
    CandleList want;
  } cases[] = {
      {"left out before placed candles, gaps between",
       {{t - kH, 1, 1, 1, 1, 1},
        {t, 2, 3, 1, 2.5, 7},
        {t + 1800, 9, 9, 9, 9, 9},
        {t + 2 * kH, 2.5, 4, 2, 3, 8},
        {t + 5 * kH, 3, 3.5, 2.5, 3.2, 9},
        {t + 6 * kH, 9, 9, 9, 9, 9}},
       6,
       {{t, 2, 3, 1, 2.5, 7},
        flat(1, 2.5, 0),
        {t + 2 * kH, 2.5, 4, 2, 3, 8},
        flat(3, 3, 0),
        flat(4, 3, 0),
        {t + 5 * kH, 3, 3.5, 2.5, 3.2, 9}}},
      {"fewer full candles than placed ones",
       {{t + kH, 2, 3, 1, 2.5, 7}, {t + 2 * kH, 2.5, 4, 2, 3, 8}, {t + 3 * kH, 3, 3.5, 2.5, 3.2, 9}},
       1,
       {flat(0, 0, 0),
        {t + kH, 2, 3, 1, 2.5, 7},
        flat(2, 3, 8),
        flat(3, 3.2, 9),
        flat(4, 0, 0),
        flat(5, 0, 0)}},
      {"rejected: times and zeros",
       {{t, 1, 1, 1, 1, 1}, {t + kH, 9, 9, 9, 9, 9}},
       2,
       {flat(0, 0, 0), flat(1, 0, 0), flat(2, 0, 0), flat(3, 0, 0), flat(4, 0, 0), flat(5, 0, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    add("BTC/USDT", 0, hourly({1, 1, 1, 1, 1, 1}));
    CandleRows rows(3);
    CandleRows full(6);
    full.reserve(6);  // as the readers size it: the rows of the span
    for (const CandleValues& v : c.candles) rows.push_back({v[0], v[4], v[5]});
    for (std::size_t j = 0; j < c.full_rows; ++j) full.push_back(c.candles[j].data(), 6);
    const double* read_into = full.data();
    data.candledata_btc.insert_or_assign("ETH/BTC", std::move(full));
    add("ETH/BTC", 1, rows);
    const CandleRows& laid_out = data.fullprices_btc.at("ETH/BTC");
    ASSERT_EQ(laid_out.size(), c.want.size());
    for (std::size_t r = 0; r < c.want.size(); ++r) EXPECT_EQ(laid_out[r], c.want[r]) << "row " << r;
    EXPECT_EQ(laid_out.data(), read_into);
    EXPECT_EQ(data.candledata_btc.count("ETH/BTC"), 0u);
  }

  // A pair listed twice keeps the rows its first place laid out.
  const CandleRows first = data.fullprices_btc.at("ETH/BTC");
  add("ETH/BTC", 1, {{t, 1, 1}, {t + kH, 9, 9}});
  EXPECT_EQ(data.fullprices_btc.at("ETH/BTC"), first);

  // Wider rows than six (hand-made ones) keep their first six values.
  SetUp();
  CandleRows wide(7);
  wide.push_back({t, 1, 2, 0.5, 1.5, 4, 99});
  data.candledata_btc.insert_or_assign("BTC/USDT", std::move(wide));
  add("BTC/USDT", 0, {{t, 1.5, 4}});
  EXPECT_EQ(data.fullprices_btc.at("BTC/USDT")[0], (CandleValues{t, 1, 2, 0.5, 1.5, 4}));
  EXPECT_EQ(data.fullprices_btc.at("BTC/USDT").width(), 6u);
}

}  // namespace
}  // namespace qz::backtest
