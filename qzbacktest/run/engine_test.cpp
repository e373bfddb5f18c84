/*
 * Runs dobacktest on small hand-made price tables with a scripted strategy and compares the
 * outcome with exact expected values. A test builds a Market, loads the strategy's config, scripts
 * orders for chosen candles and calls RunFixture::run, which captures the console text and returns
 * the result figures. What the run did is then read from four places: the returned record, the
 * recorded calls of the strategy, the params and config the run wrote into, and the CSV and log
 * protocols in a temporary directory. The config has to be loaded before the run, and strategy and
 * params stay shared within a test, so a second run meets what the first one left. Prices are
 * mostly powers of two, or simple multiples of them, which lets many checks use exact equality.
 */
#include "qzbacktest/run/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzbacktest/data/price_matrix.h"
#include "qzbacktest/interrupt.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "testsupport/backtest_market.h"
#include "testsupport/capture.h"
#include "testsupport/scripted_strategy.h"
#include "testsupport/tempdir.h"

namespace qz::backtest {
namespace {

using qz::testing::ScriptedStrategy;
using ::testing::HasSubstr;
using ::testing::Not;

// Midnight UTC, so a row number is also the count of hours after midnight: row 9 is 09:00 and row
// 13 is 13:00. The dates in the expected protocols follow from this.
constexpr std::int64_t kT0 = 1'699'920'000;  // 2023-11-14 00:00 UTC
constexpr std::int64_t kHour = 3600;

// BTC/USDT at the given prices over ETH/BTC and LTC/BTC at fixed prices,
// one row an hour from kT0; fees and spread 0 unless a test sets them.
struct Market : qz::testing::BacktestMarket {
  // ETH at 0.0625 BTC and LTC at 0.00390625 BTC are exact binary fractions, as is a BTC price of
  // 16384, so amounts and equities without fees carry no rounding error. The fixed columns take
  // their length from the BTC prices, which keeps the three columns equally long.
  explicit Market(const std::vector<double>& btc)
      : qz::testing::BacktestMarket(qz::testing::make_backtest_market(
            {"BTC/USDT", "ETH/BTC", "LTC/BTC"},
            {btc, std::vector<double>(btc.size(), 0.0625), std::vector<double>(btc.size(), 0.00390625)},
            1000.0, kT0)) {
    settings.dustlimit_usdt = 10.0;
  }
};

// With one-hour candles a check interval of "3h" means one check every 3 candles. len_max is the
// look-back in candles, so the first row a run may start at equals len_max.
StratConfig strategy_config(const char* buy = "1h", const char* sell = "1h", const char* len_max = "4") {
  return StratConfig{
      {"candle_length", "1h"}, {"check_every4buy", buy}, {"check_every4sell", sell}, {"len_max", len_max}};
}

// Numbers are given partly as text and partly as doubles on purpose of coverage: a run has to
// accept "0.5" as well as 0.0 for a market trend. The idx of 7 ends up as 0007 in the protocol
// names and in the console header.
StratConfig paramset(std::int64_t idx = 7, const char* sl_usage = "yes") {
  return StratConfig{{"idx", idx},
                     {"sl_usage", sl_usage},
                     {"market_bull_trend", "0.5"},
                     {"market_side_trend", 0.0},
                     {"market_bear_trend", "-0.5"},
                     {"trend_short_min_r2", "0.6"},
                     {"trend_short_drop_limit", "-1.0"}};
}

std::int64_t candle(std::int64_t row) { return kT0 + row * kHour; }

// The fifth argument is the sum to spend, counted in the coin the pair is priced in: USDT here,
// BTC for the ETH/BTC orders further down. 1024 USDT at 16384 plan an amount of 0.0625 BTC.
TradeOrder buy_btc(double usdt) {
  return TradeOrder("BTC/USDT", "buy", -1.0, 0.0, usdt, TradeOrder::NOTHING);
}
// An amount of 0.0 sells the whole holding, as the tiny run's log shows with its planned amount of
// 0.4995 ETH. Sales of a part pass the amount as the third argument instead.
TradeOrder sell_all(const char* pair) {
  return TradeOrder(pair, "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY);
}

struct RunFixture : ::testing::Test {
  qz::testing::TempDir dir;
  // The tests never move this clock, so the duration in the output is 0 secs and the expected
  // texts stay the same on every machine.
  qz::sim::ManualClock clock{1'700'000'000.0};
  ScriptedStrategy strat;
  StratConfig params = paramset();

  // Row idx_start is the first candle and idx_end is exclusive: it is the end row, whose time
  // stamps the closing row of the CSV protocol. In the file name [t] becomes the test interval and
  // [i] the four-digit idx, which gives bt__b_0007 with the default parameters. Protocols are on
  // unless a test passes 0.
  RunArgs args(std::int64_t idx_start, std::int64_t idx_end, std::int64_t protocols = 1) const {
    return RunArgs{.testinterval = "b",
                   .i_run = 3,
                   .startbalance_usdt = 1024.0,
                   .idx_start = idx_start,
                   .idx_end = idx_end,
                   .outfile = (dir.path() / "bt__[t]_[i]").string(),
                   .use_csvlogfiles = protocols,
                   .count_max = 12};
  }
  // The capture has to exist before dobacktest starts, otherwise the run's text would go to the
  // real console. Strategy and params are the fixture's own objects, so a test can look at what
  // the run wrote into them afterwards.
  ResultRecord run(Market& m, const RunArgs& a, std::string* out = nullptr) {
    qz::testing::CapturedStdout cap;
    ResultRecord r = dobacktest(m.settings, m.data, strat, params, m.pairs, a, clock);
    if (out != nullptr) *out = cap.take();
    return r;
  }
  std::string csv() const { return qz::testing::TempDir::read(dir.path() / "bt__b_0007.csv"); }
  std::string log() const { return qz::testing::TempDir::read(dir.path() / "bt__b_0007.log"); }
  std::vector<std::string> csv_rows() const {
    auto rows = split(csv(), "\r\n");
    // The text ends with CR LF, so the split leaves one empty piece at the end. Without dropping
    // it each row count would be one too high.
    rows.pop_back();  // after the last CR LF
    return rows;
  }
};

// 4 rows of look-back, 40 candles (rows 4 .. 43) and the end row 44.
std::vector<double> flat_btc(double price = 16384.0) { return std::vector<double>(45, price); }

// The offset of 1 shifts the first sell and buy check to the second candle, while the stop-loss
// check runs at each candle from the start.
TEST_F(RunFixture, ChecksFollowTheirScheduleAndTheRunWritesItsSkipCounts) {
  Market m(flat_btc());
  m.settings.testtime_offset = 1;
  m.settings.backtest_list = "ETH/BTC LTC/BTC";
  strat.strat_loadconfigdict(strategy_config("3h", "2h"));
  run(m, args(4, 11, 0));
  std::vector<std::string> expected;
  // Rows 4 to 10 give seven candles, k = 0 to 6. Sell checks fall on k = 1, 3, 5 and buy checks on
  // k = 1, 4; for k = 0 the remainder is -1 and matches neither. At k = 1 all three are due, which
  // pins their order: stop-loss, sell, buy.
  for (std::int64_t k = 0; k < 7; ++k) {
    const std::string t = std::to_string(candle(4 + k));
    expected.push_back("stoploss@" + t);
    if ((k - 1) % 2 == 0) expected.push_back("sell@" + t);
    if ((k - 1) % 3 == 0) expected.push_back("buy@" + t);
  }
  EXPECT_EQ(strat.calls, expected);
  // The strategy type handed to a check is the check's name followed by "/backtest", so it can be
  // derived from the recorded call by cutting it at the @ sign.
  for (std::size_t c = 0; c < strat.calls.size(); ++c) {
    EXPECT_EQ(strat.strattypes[c], strat.calls[c].substr(0, strat.calls[c].find('@')) + "/backtest");
  }
  // The run writes its schedule back into the caller's parameter set, and the buy count and the
  // backtest list into the strategy's config too: 3h over 1h candles gives 3, 2h gives 2.
  EXPECT_EQ(params.at("skip_candles4buy"), Value(3));
  EXPECT_EQ(params.at("skip_candles4sell"), Value(2));
  EXPECT_EQ(params.at("strat_firststratcheck"), Value(1));
  EXPECT_EQ(strat.config.at("backtest_list"), Value("ETH/BTC LTC/BTC"));
  EXPECT_EQ(strat.config.at("skip_candles4buy"), Value(3));
  // Nothing held: the stop-loss check still sees the BTC pair.
  EXPECT_EQ(strat.owned[0], std::vector<std::string>{"BTC/USDT"});
}

TEST_F(RunFixture, StopLossOnlyForExactlyYes) {
  for (const Value& v : {Value("Yes"), Value("yes "), Value(""), Value(1)}) {
    Market m(flat_btc());
    // A fresh strategy for each value keeps the recorded stop-loss checks apart. An empty owned
    // list after two candles means that no stop-loss check took place.
    ScriptedStrategy s;
    s.strat_loadconfigdict(strategy_config());
    params.insert_or_assign("sl_usage", v);
    qz::testing::CapturedStdout cap;
    dobacktest(m.settings, m.data, s, params, m.pairs, args(4, 6, 0), clock);
    EXPECT_EQ(s.owned.size(), 0U) << py_str(v);
  }
}

TEST_F(RunFixture, ProtocolsOffTouchNoFileAndGiveTheStrategyNoLog) {
  Market m(flat_btc());
  strat.strat_loadconfigdict(strategy_config());
  // The purchase makes sure that a fill and a final sale happen as well, so the test covers the
  // places that would write to the log if there were one.
  strat.answer(candle(4), "buy", {buy_btc(1024.0)});
  std::string out;
  const ResultRecord r = run(m, args(4, 44, 0), &out);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  for (std::ostream* l : strat.logs) EXPECT_EQ(l, nullptr);
  EXPECT_EQ(out,
            "Run B-0003 of 0012/idx:0007 ===========================================\n"
            "Final balance now 1013.76, ATH 1024.00, MaxDD  0.0%, profit factor 1.00, ulcer index 0.00, "
            "kelly criterion 0.00\n"
            "- win:    0 trades, avg $0.00, sum $0.00\n"
            "- loss:   1 trades, avg $0.00, sum $-0.00\n"
            "Backtest needed 0 secs\n\n");
  // The final sale credits 99 % of the coins' value: 1024.00 becomes 1013.76. The strategy's
  // config still holds the start balance as its equity.
  EXPECT_DOUBLE_EQ(r.at("equity"), 1024.0 * 0.99);
  EXPECT_EQ(strat.config.at("equity"), Value(1024.0));
}

TEST_F(RunFixture, AFinalSaleAtTheBuyPriceCountsAsALostTrade) {
  // Bought at 16384 and still 16384 at the end: the gain of the final sale is
  // exactly 0, a lost trade that adds nothing to the losses.
  Market m(flat_btc());
  strat.strat_loadconfigdict(strategy_config());
  strat.answer(candle(4), "buy", {buy_btc(1024.0)});
  // The 1 % taken off at the final sale scales the gain too, it is not booked as a loss of its
  // own: selling at 12288 in the drawdown runs gives 0.99 * (768 - 1024) = -253.44. At an
  // unchanged price the gain is therefore exactly 0, although the balance drops to 1013.76.
  const ResultRecord r = run(m, args(4, 44, 0));
  EXPECT_EQ(r.at("proffact"), 1.0);
  EXPECT_EQ(r.at("kelly"), 0.0);
}

TEST_F(RunFixture, WinsWithoutLossesOrCostsScoreTheFixedFigures) {
  std::vector<double> btc = flat_btc();
  for (std::size_t r = 20; r < btc.size(); ++r) btc[r] = 32768.0;
  Market m(btc);
  strat.strat_loadconfigdict(strategy_config());
  strat.answer(candle(4), "buy", {buy_btc(1024.0)});
  // 0.03125 BTC is half of the 0.0625 BTC bought. Candle 10 comes before the price doubles at row
  // 20, so this sale brings 512 USDT and a gain of 0.
  strat.answer(candle(10), "sell", {TradeOrder("BTC/USDT", "sell", 0.03125, 0.0, -1.0, 0)});
  const ResultRecord r = run(m, args(4, 44, 0));
  // Half sold at 16384 (gain 0, a win there), half sold at the end at 32768.
  EXPECT_EQ(r.at("proffact"), 7.77);
  EXPECT_EQ(r.at("kelly"), 1.0);
  // 512 USDT are held from the first sale, and the other half is worth 1024 at 32768, of which 99
  // % count: 1525.76 in all. The all-time high takes the full value, 1536, and the 1 % taken off
  // at the end does not count as a drawdown.
  EXPECT_DOUBLE_EQ(r.at("equity"), 512.0 + 0.99 * 0.03125 * 32768.0);
  EXPECT_DOUBLE_EQ(r.at("ath"), 512.0 + 0.03125 * 32768.0);
  EXPECT_EQ(r.at("maxdd"), 0.0);
  EXPECT_EQ(r.at("ulcer"), 0.0);
}

// BTC bought with the whole balance at 16384, then falling to 12288 from
// candle 5 on: a drawdown of exactly 0.25.
struct DrawdownRun : RunFixture {
  Market m{[] {
    std::vector<double> btc = flat_btc();
    // Row 9 is candle 5 counted from the start row 4. The price before it stays at the buy price,
    // so the equity is 1024 on candles 0 to 4 and 768 from candle 5 on.
    for (std::size_t r = 9; r < btc.size(); ++r) btc[r] = 12288.0;
    return btc;
  }()};
  DrawdownRun() {
    strat.strat_loadconfigdict(strategy_config());
    strat.answer(candle(4), "buy", {buy_btc(1024.0)});
  }
};

TEST_F(DrawdownRun, AtTheLimitTheRunGoesOn) {
  // The limit itself is still allowed: a drawdown of 0.25 against a limit of 0.25 must not stop
  // the run. Both numbers are exact in binary, so the comparison is not blurred by rounding.
  m.settings.test_abort_at_maxdd = 0.25;
  std::string out;
  const ResultRecord r = run(m, args(4, 44), &out);
  EXPECT_THAT(out, Not(HasSubstr("aborted")));
  EXPECT_EQ(r.at("maxdd"), 0.25);
  // 35 candles at -25 %: ulcer sqrt(35 * 625 / 40).
  EXPECT_DOUBLE_EQ(r.at("ulcer"), std::sqrt(35 * 625.0 / 40));
  EXPECT_EQ(csv_rows().size(), 1U + 40U + 1U);
}

TEST_F(DrawdownRun, JustAboveTheLimitTheRunStopsAndStillSells) {
  m.settings.test_abort_at_maxdd = 0.2499;
  std::string out;
  const ResultRecord r = run(m, args(4, 44), &out);
  EXPECT_THAT(out, HasSubstr("QZBot 0.7  -  aborted on 20231114_09:00:00 because maxdd > 25%\n"));
  EXPECT_THAT(log(), HasSubstr("QZBot 0.7  -  aborted on 20231114_09:00:00 because maxdd > 25%\n"
                               "\nFinal selling of all remaining coins ...\n"
                               "- selling 0.06250 BTC/USDT at 760.32, usdt_gain -253.44\n"));
  // An aborted run reports -1 for profit factor, Kelly and ulcer index instead of computed values,
  // while maxdd and equity remain real figures. The equity already includes the final sale: 0.99 *
  // 768 = 760.32.
  EXPECT_EQ(r.at("proffact"), -1.0);
  EXPECT_EQ(r.at("kelly"), -1.0);
  EXPECT_EQ(r.at("ulcer"), -1.0);
  EXPECT_EQ(r.at("maxdd"), 0.25);
  EXPECT_DOUBLE_EQ(r.at("equity"), 0.99 * 0.0625 * 12288.0);
  // Header, candles 0 .. 5 and the closing row (maxdd below 0.5).
  const auto rows = csv_rows();
  ASSERT_EQ(rows.size(), 1U + 6U + 1U);
  const std::string final_balance = py_float_repr(0.99 * 0.0625 * 12288.0);
  // The closing row carries the time of the planned end row 44, not that of the abort at row 9:
  // kT0 + 44 * 3600 = 1700078400. Buy-and-hold is 1024 * 12288 / 16384 = 768.
  EXPECT_EQ(rows.back(),
            "1700078400,20231115_20:00:00," + final_balance + "," + final_balance + ",0,0,768.0,---");
  // The limit is tested after the checks of a candle, so the buy check of row 9 still takes place
  // before the run stops.
  EXPECT_EQ(strat.calls.back(), "buy@" + std::to_string(candle(9)));
}

TEST_F(RunFixture, AHalvedAccountGetsNoClosingRow) {
  strat.no_buysell_info = true;
  std::vector<double> btc = flat_btc();
  for (std::size_t r = 9; r < btc.size(); ++r) btc[r] = 8192.0;
  Market m(btc);
  // The price halves, which makes a drawdown of 0.5. The limit of 0.6 keeps the run going to its
  // end, so the missing closing row comes from the halved account and not from an abort.
  m.settings.test_abort_at_maxdd = 0.6;
  strat.strat_loadconfigdict(strategy_config());
  strat.answer(candle(4), "buy", {buy_btc(1024.0)});
  const ResultRecord r = run(m, args(4, 44));
  EXPECT_EQ(r.at("maxdd"), 0.5);
  EXPECT_EQ(csv_rows().size(), 1U + 40U);
  // A strategy without a buy/sell overview: the log ends with the coin results.
  EXPECT_THAT(log(), ::testing::EndsWith("loss      0$\n"));
}

TEST_F(RunFixture, ASecondRunStartsFromScratch) {
  Market m(flat_btc());
  strat.strat_loadconfigdict(strategy_config());
  strat.answer(candle(4), "buy", {buy_btc(1024.0)});
  // The second order spends 0.03125 BTC, half of what the first one bought, so the repeated run
  // has to rebuild holdings in two coins and not just one.
  strat.answer(candle(6), "buy", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.03125, 0)});
  const ResultRecord first = run(m, args(4, 44));
  const std::string first_csv = csv();
  const std::string first_log = log();
  // The scripted answers still apply in the second run, which therefore trades the same way.
  // Balance, statistics or holdings left over from the first run would show up as a difference in
  // the record or in one of the protocols, which are written again under the same names.
  const ResultRecord second = run(m, args(4, 44));
  EXPECT_EQ(first, second);
  EXPECT_EQ(csv(), first_csv);
  EXPECT_EQ(log(), first_log);
  EXPECT_EQ(strat.clears, 2);
  // Without an offset or a backtest list the run passes neither on.
  EXPECT_FALSE(params.contains("strat_firststratcheck"));
  EXPECT_FALSE(strat.config.contains("backtest_list"));
}

TEST_F(RunFixture, RunsThatCannotBeComputedAreRefusedBeforeAnyFile) {
  struct Case {
    const char* name;
    std::int64_t idx_start, idx_end;
    double balance;
    double btc_at_start;
    const char* drop_key;
  };
  // Each row breaks one precondition and leaves the others intact. The look-back needs idx_start
  // >= 4, an interval needs idx_end > idx_start, and the matrix has 45 rows, so 44 is the last
  // usable end row.
  const Case cases[] = {
      {"start before the look-back", 3, 44, 1024.0, 16384.0, nullptr},
      {"no candle", 10, 10, 1024.0, 16384.0, nullptr},
      {"end beyond the matrix", 4, 45, 1024.0, 16384.0, nullptr},
      {"no start balance", 4, 44, 0.0, 16384.0, nullptr},
      {"no BTC price", 4, 44, 1024.0, 0.0, nullptr},
      {"no idx", 4, 44, 1024.0, 16384.0, "idx"},
      {"no market trend", 4, 44, 1024.0, 16384.0, "market_side_trend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> btc = flat_btc();
    // The price is replaced at the start row alone; the other rows keep 16384. In the cases that
    // test something else this writes back the value that was already there.
    btc[static_cast<std::size_t>(c.idx_start)] = c.btc_at_start;
    Market m(btc);
    ScriptedStrategy s;
    s.strat_loadconfigdict(strategy_config());
    StratConfig p = paramset();
    if (c.drop_key != nullptr) p.erase(c.drop_key);
    // Protocols are switched on here, so the empty directory checked below shows that the refusal
    // comes before a file is created, not that none was asked for.
    RunArgs a = args(c.idx_start, c.idx_end);
    a.startbalance_usdt = c.balance;
    qz::testing::CapturedStdout cap;
    EXPECT_THROW(dobacktest(m.settings, m.data, s, p, m.pairs, a, clock), std::invalid_argument);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  StratConfig p = paramset();
  // A market trend that is present but not a number is refused in the same way as a missing one.
  p.insert_or_assign("market_side_trend", "flat");
  Market m(flat_btc());
  strat.strat_loadconfigdict(strategy_config());
  EXPECT_THROW(dobacktest(m.settings, m.data, strat, p, m.pairs, args(4, 44), clock), std::invalid_argument);
  // Pairs in another order than the price matrix's coins.
  PairDict swapped;
  // The matrix columns are found by position, so the pairs must come in the order of the coin
  // names. The same three pairs in another order would be traded at each other's prices, hence the
  // refusal.
  for (const char* name : {"BTC/USDT", "LTC/BTC", "ETH/BTC"}) swapped.insert_or_assign(name, QZPair(name, 0));
  EXPECT_THROW(dobacktest(m.settings, m.data, strat, params, swapped, args(4, 44), clock),
               std::invalid_argument);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A stop signal is taken at the next candle: the run stops there and removes
// both protocols, which a stopped run would leave cut short.
TEST_F(RunFixture, AStopSignalEndsTheRunAtTheNextCandleWithoutProtocols) {
  for (const std::int64_t protocols : {1, 0}) {
    Market m(flat_btc());
    ScriptedStrategy s;
    s.strat_loadconfigdict(strategy_config());
    int checks = 0;
    // The callback runs at the sell and at the buy check, two calls per candle, and not at the
    // stop-loss check. The tenth call is thus the buy check of the fifth candle, row 8.
    s.on_execute = [&](PairDict&) {
      if (++checks == 10) request_interrupt(SIGINT);
    };
    qz::testing::CapturedStdout cap;
    try {
      dobacktest(m.settings, m.data, s, params, m.pairs, args(4, 44, protocols), clock);
      ADD_FAILURE() << "the run went on";
    } catch (const Interrupted& e) {
      EXPECT_EQ(e.signum, SIGINT);
    }
    // The stop request outlives the run that reported it. Without this reset the second pass and
    // later tests would stop at their first candle.
    clear_interrupt();
    // The signal came during the buy check of the fifth candle; the sixth
    // candle is not begun.
    EXPECT_EQ(checks, 10);
    EXPECT_EQ(s.calls.back(), "buy@" + std::to_string(candle(8)));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST_F(RunFixture, AProtocolThatCannotBeCreatedEndsTheRun) {
  Market m(flat_btc());
  strat.strat_loadconfigdict(strategy_config());
  RunArgs a = args(4, 44);
  // The directory "missing" is never made, so opening the protocol fails. The arguments themselves
  // are valid, which is why this is a runtime_error and not the invalid_argument of the refused
  // runs.
  a.outfile = (dir.path() / "missing" / "bt").string();
  qz::testing::CapturedStdout cap;
  EXPECT_THROW(dobacktest(m.settings, m.data, strat, params, m.pairs, a, clock), std::runtime_error);
}

}  // namespace
}  // namespace qz::backtest

namespace qz::backtest {
namespace {

// Three candles (rows 1 to 3, look-back 1, end row 4): BTC bought, ETH bought
// with part of it, ETH stopped out, a sell check without answer, BTC sold at
// the end below its buy price.
TEST_F(RunFixture, GoldenProtocolsOfATinyRun) {
  // The last price belongs to the end row, which is no candle. The final sale still uses 15360
  // from row 3, whereas the closing CSV row takes 16384 for buy-and-hold and so shows 1024.0.
  Market m({16384.0, 16384.0, 16384.0, 15360.0, 16384.0});
  m.settings.fees = 0.001;
  strat.strat_loadconfigdict(strategy_config("1h", "1h", "1"));
  strat.answer(candle(1), "buy", {buy_btc(1024.0)});
  strat.answer(candle(2), "buy", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.03125, 0)});
  strat.answer(candle(3), "stoploss", {sell_all("ETH/BTC")});
  // Leaving this check without an answer differs from answering with no orders: the log of candle
  // 3 has no line for the sell check, while the earlier candles say "-- no orders --".
  strat.no_answer(candle(3), "sell");
  std::string out;
  const ResultRecord r = run(m, args(1, 4), &out);
  // The order of the keys is part of the expectation, not just their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : r) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"equity", "ath", "maxdd", "proffact", "ulcer", "kelly"}));
  // The BTC amount follows from the 0.1 % fee on each fill: 0.0625 * 0.999 = 0.0624375 bought,
  // less 0.03125 spent on ETH leaves 0.0311875. The 0.5 ETH shrink to 0.4995 at the purchase and
  // to 0.4990005 at the sale, worth 0.03118753125 BTC. Together that is 0.06237503125 BTC.
  EXPECT_DOUBLE_EQ(r.at("equity"), 0.99 * 0.06237503125 * 15360.0);
  // Equity is the value of all holdings at the candle's price, after its orders: 0.0624375 * 16384
  // = 1022.976 on the first candle. Buy-and-hold scales the start balance by the BTC price, so
  // 15360 gives 960.0.
  EXPECT_EQ(csv(),
            "time,date,equity,balance,coins,range,buyandhold,info\r\n"
            "1699923600,20231114_01:00:00,1022.976,0.0,1,0,1024.0,BTC $1023  \r\n"
            "1699927200,20231114_02:00:00,1022.4639999999999,0.0,2,0,1024.0,BTC $511  ETH $511  \r\n"
            "1699930800,20231114_03:00:00,958.0804800000001,0.0,1,0,960.0,BTC $958  \r\n"
            "1699934400,20231114_04:00:00,948.4996752000001,948.4996752000001,0,0,1024.0,---\r\n");
  // The log names the CSV file with its full path, which differs from run to run, so the temporary
  // directory is replaced before the comparison.
  EXPECT_EQ(replace_all(log(), dir.path().string(), "DIR"),
            "\n"
            "List of Parameters:\n"
            "\n"
            "Original parameter set:\n"
            "- idx                 = 7\n"
            "- lookback period     = 1\n"
            "Common parameters:\n"
            "- equity              = 1024.0\n"
            "- fees                = 0.1%\n"
            "- spread              = 0.0%\n"
            "Base Parameters:\n"
            "- strategy            = scripted\n"
            "- len_max             = 1\n"
            "\n"
            "A CSV protocol is written to 'DIR/bt__b_0007.csv'\n"
            "\n"
            "Test from 20231114_01:00 to 20231114_04:00\n"
            "\n"
            "\n"
            "--- 20231114_01:00:00 --------------------------------------------\n"
            "scripted stop-loss check\n"
            "QZBot 0.7  -  checked stoplosses (-- no orders --)\n"
            "QZBot 0.7  -  checked sell strategy (-- no orders --)\n"
            "QZBot 0.7  -  checked buy strategy (buys: BTC)\n"
            "QZBot 0.7  -  bought 0.0624 of planned amount of 0.0625 BTC/USDT for $1024.000\n"
            "QZBot 0.7  -  current equity: $1022.98, current coins: BTC $1023  \n"
            "\n"
            "QZBot 0.7  -  current equity: $1022.98 (ATH $1024.00, diff -0.1%)\n"
            "QZBot 0.7  -  coins: BTC $1023  \n"
            "\n"
            "\n"
            "--- 20231114_02:00:00 --------------------------------------------\n"
            "scripted stop-loss check\n"
            "QZBot 0.7  -  checked stoplosses (-- no orders --)\n"
            "QZBot 0.7  -  checked sell strategy (-- no orders --)\n"
            "QZBot 0.7  -  checked buy strategy (buys: ETH)\n"
            "QZBot 0.7  -  bought 0.4995 of planned amount of 0.5000 ETH/BTC for 0.0312500 ($512.000)\n"
            "QZBot 0.7  -  current equity: $1022.46, current coins: BTC $511  ETH $511  \n"
            "\n"
            "QZBot 0.7  -  current equity: $1022.46 (ATH $1024.00, diff -0.2%)\n"
            "QZBot 0.7  -  coins: BTC $511  ETH $511  \n"
            "\n"
            "\n"
            "--- 20231114_03:00:00 --------------------------------------------\n"
            "scripted stop-loss check\n"
            "QZBot 0.7  -  checked stoplosses (sells: ETH)\n"
            "QZBot 0.7  -  sold 0.4990 of planned amount of 0.4995 ETH/BTC for 0.0311875 ($479.04) - gain "
            "$-32.448\n"
            "QZBot 0.7  -  current equity: $958.08, current coins: BTC $958  \n"
            "QZBot 0.7  -  checked buy strategy (-- no orders --)\n"
            "QZBot 0.7  -  current equity: $958.08 (ATH $1024.00, diff -6.4%)\n"
            "QZBot 0.7  -  coins: BTC $958  \n"
            "\n"
            "\n"
            "Final selling of all remaining coins ...\n"
            "- selling 0.06238 BTC/USDT at 948.50, usdt_gain -32.63\n"
            "\n"
            "Final balance now  948.50, ATH 1024.00, MaxDD  6.4%, profit factor 0.00, ulcer index 3.72, "
            "kelly criterion 0.00\n"
            "- win:    0 trades, avg $0.00, sum $0.00\n"
            "- loss:   2 trades, avg $33.31, sum $-66.61\n"
            "\n"
            "Backtest needed 0 secs\n"
            "\n"
            "\n"
            "Coin Results:\n"
            "\n"
            "- LTC/BTC   :   0 trades, total      0$, win      0$, loss      0$\n"
            "- BTC/USDT  :   0 trades, total      0$, win      0$, loss      0$\n"
            "- ETH/BTC   :   1 trades, total    -32$, win      0$, loss    -32$\n"
            "\n"
            "Overview about buys and sells:\n"
            "sell: 2\n"
            "buy: 3\n");
  // The console shows the header and the closing summary but none of the lines per candle, which
  // go to the log alone at the default debug level.
  EXPECT_EQ(out,
            "Run B-0003 of 0012/idx:0007 ===========================================\n"
            "Final balance now  948.50, ATH 1024.00, MaxDD  6.4%, profit factor 0.00, ulcer index 3.72, "
            "kelly criterion 0.00\n"
            "- win:    0 trades, avg $0.00, sum $0.00\n"
            "- loss:   2 trades, avg $33.31, sum $-66.61\n"
            "Backtest needed 0 secs\n"
            "\n");
}

}  // namespace
}  // namespace qz::backtest

namespace qz::backtest {
namespace {

// Restores the module's debug level after a test that raises it.
struct DebugLevelGuard {
  // The old level is stored before the new one is set, and the destructor puts it back even if the
  // test body leaves its scope early. The level is shared by the whole module, so a raised one
  // would add lines to the output other tests compare.
  explicit DebugLevelGuard(int level) : old_(dbg_module.get()) { dbg_module.set(level); }
  ~DebugLevelGuard() { dbg_module.set(old_); }
  int old_;
};

// The run's own console lines (the fills' DBG lines left out).
std::vector<std::string> run_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& l : split(out, "\n")) {
    // Lines are kept by how they begin, which also drops the console header and the summary at the
    // end.
    if (l.starts_with("QZBot") || l.starts_with("- selling") || l.starts_with("Final selling"))
      lines.push_back(l);
  }
  return lines;
}

TEST_F(RunFixture, DebugLevelTwoEchoesTheProtocolLines) {
  Market m({16384.0, 16384.0, 16384.0, 15360.0, 16384.0});
  strat.strat_loadconfigdict(strategy_config("1h", "1h", "1"));
  strat.answer(candle(1), "buy", {buy_btc(1024.0)});
  // Half of the 0.0625 BTC is sold at 15360 for 480 USDT, so both USDT and BTC are held
  // afterwards. The final sale of the other half brings 0.99 * 480 = 475.20.
  strat.answer(candle(3), "stoploss", {TradeOrder("BTC/USDT", "sell", 0.03125, 0.0, -1.0, 1)});
  std::string out;
  {
    // The inner scope ends the raised level right after the run, before the expectations are
    // evaluated.
    DebugLevelGuard dbg(2);
    run(m, args(1, 4), &out);
  }
  EXPECT_EQ(run_lines(out),
            (std::vector<std::string>{
                "QZBot 0.7  -  checked stoplosses (-- no orders --)",
                "QZBot 0.7  -  checked sell strategy (-- no orders --)",
                "QZBot 0.7  -  checked buy strategy (buys: BTC)",
                "QZBot 0.7  -  bought 0.0625 of planned amount of 0.0625 BTC/USDT for $1024.000",
                "QZBot 0.7  -  current equity: $1024.00 (ATH $1024.00, diff  0.0%)",
                "QZBot 0.7  -  coins: BTC $1024  ",
                "QZBot 0.7  -  checked stoplosses (-- no orders --)",
                "QZBot 0.7  -  checked sell strategy (-- no orders --)",
                "QZBot 0.7  -  checked buy strategy (-- no orders --)",
                "QZBot 0.7  -  current equity: $1024.00 (ATH $1024.00, diff  0.0%)",
                "QZBot 0.7  -  coins: BTC $1024  ",
                "QZBot 0.7  -  checked stoplosses (sells: BTC)",
                "QZBot 0.7  -  current equity: $960.00, current coins: BTC $480  ",
                "QZBot 0.7  -  checked sell strategy (-- no orders --)",
                "QZBot 0.7  -  checked buy strategy (-- no orders --)",
                "QZBot 0.7  -  current equity: $960.00 (ATH $1024.00, diff -6.2%)",
                "QZBot 0.7  -  coins: USDT $480  BTC $480  ",
                "Final selling of all remaining coins ...",
                "- selling 0.03125 BTC/USDT at 475.20, usdt_gain -31.68",
            }));
  // Without protocols only the equity lines remain.
  strat.calls.clear();
  {
    DebugLevelGuard dbg(2);
    run(m, args(1, 4, 0), &out);
  }
  for (const std::string& l : run_lines(out))
    EXPECT_THAT(l, ::testing::ContainsRegex("current equity: .*ATH|coins: "));
}

// Every check sees each pair's window of len_max + 1 rows ending at its candle.
TEST_F(RunFixture, ChecksSeeWindowsEndingAtTheirCandle) {
  Market m(flat_btc());
  strat.strat_loadconfigdict(strategy_config());
  struct Seen {
    std::int64_t first, last, rows;
  };
  std::vector<Seen> seen;
  strat.on_execute = [&](PairDict& pairs) {
    const QZPair& eth = pairs.at("ETH/BTC");
    const auto w = eth.coinarray();
    // Column 0 holds the time, so the first and the last row show which candles the window covers.
    seen.push_back({static_cast<std::int64_t>(w(0, 0)), static_cast<std::int64_t>(w(w.rows() - 1, 0)),
                    eth.coinarraysize});
  };
  run(m, args(4, 7, 0));
  ASSERT_EQ(seen.size(), 6U);  // a sell and a buy check per candle
  for (std::size_t c = 0; c < seen.size(); ++c) {
    // Two checks share one candle, hence c / 2: entries 4 and 5 belong to row 6 and must span rows
    // 2 to 6. A window that reached one row further would let the strategy see a future price.
    const std::int64_t i = 4 + static_cast<std::int64_t>(c / 2);
    EXPECT_EQ(seen[c].first, candle(i - 4));
    EXPECT_EQ(seen[c].last, candle(i));
    EXPECT_EQ(seen[c].rows, 5);
  }
}

}  // namespace
}  // namespace qz::backtest

namespace qz::backtest {
namespace {

// The liquidity filter runs at the interval's first candle and then once a
// day at its time of day: a run from 13:00 UTC filters at 13:00 each day.
TEST_F(RunFixture, LiquidityFilterRunsDailyAtTheFirstCandlesTimeOfDay) {
  Market m(std::vector<double>(70, 16384.0));
  m.settings.medianvolume = 1e12;  // every filter forbids buying
  strat.strat_loadconfigdict(strategy_config());
  std::vector<std::int64_t> filtered;
  strat.on_execute = [&](PairDict& pairs) {
    // The flag is read and set back at each check. After a filter the sell check records the
    // candle and allows buying again, so the buy check of the same candle does not record it
    // twice.
    QZPair& eth = pairs.at("ETH/BTC");
    // Buying is allowed again after every check; only a filter forbids it.
    if (!eth.allowbuy) filtered.push_back(eth.getlastprices().time);
    eth.allowbuy = true;
  };
  run(m, args(13, 69, 0));
  // The hits are 24 rows apart, 13, 37 and 61; the next would be row 85, past the end row 69.
  EXPECT_EQ(filtered, (std::vector<std::int64_t>{candle(13), candle(37), candle(61)}));
}

// Candle lists with missing candles, prepared as the driver prepares them: the
// full-price window every pair gets at a run's start holds the matrix rows of
// the look-back and the interval, gaps filled as the matrix fills them.
struct FullPriceCapture : ScriptedStrategy {
  std::vector<Eigen::MatrixXd> windows;  // per pair: time, price in BTC, price in USDT, volume
  std::vector<Eigen::MatrixXd> candles;  // per pair: time, open, high, low, close, volume
  // The run is told that this strategy reads the full window, which is what strat_initbacktest
  // below stores for each pair, in the order of the pairs.
  bool strat_readsfullwindow() const override { return true; }
  void strat_initbacktest(PairDict& pairs) override {
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      windows.emplace_back(it->second.getlastcandles(0));
      candles.push_back(it->second.getlastbtccandles(0));
    }
  }
};

TEST_F(RunFixture, FullPriceWindowsLineUpWithTheMatrixOverMissingCandles) {
  // The index of a name here is also its column group in the matrix and its position in the pairs,
  // so the loops below may use one index for all three.
  const std::vector<std::string> names{"BTC/USDT", "ETH/BTC"};
  // BTC misses rows 3 and 4, ETH starts at row 2 and misses row 6.
  const std::vector<std::vector<std::int64_t>> present{{0, 1, 2, 5, 6, 7, 8, 9, 10, 11},
                                                       {2, 3, 4, 5, 7, 8, 9, 10, 11}};
  const double base[] = {16000.0, 0.05};
  BacktestSettings settings;
  PriceData data;
  data.list_coinnames = names;
  data.create_matrix(12, kHour);
  qz_createtimestamps(data, static_cast<double>(kT0), 12, kHour);
  PairDict pairs;
  std::vector<CandleRows> raw_full(2);
  for (std::size_t i = 0; i < 2; ++i) {
    CandleRows short_rows;
    for (const std::int64_t r : present[i]) {
      // The close rises by 1 % of the base per row, so no two rows share a price and a window
      // shifted by one row cannot pass the comparison.
      const double c = base[i] * (1.0 + 0.01 * static_cast<double>(r));
      const double t = static_cast<double>(candle(r));
      short_rows.push_back({t, c, 10.0 + static_cast<double>(r)});
      // Open, high and low differ from the close, which separates a pair's own candle from a
      // filled one, where all four prices are equal.
      raw_full[i].push_back({t, c * 0.99, c * 1.02, c * 0.97, c, 10.0 + static_cast<double>(r)});
    }
    data.candledata.insert_or_assign(names[i], short_rows);
    data.candledata_btc.insert_or_assign(names[i], raw_full[i]);
    qz::testing::CapturedStdout quiet;
    qz_addprices(data, names[i], i, data.candledata.at(names[i]));
    pairs.insert_or_assign(names[i], QZPair(names[i], 0));
  }

  FullPriceCapture s;
  s.strat_loadconfigdict(strategy_config());  // 4 candles of look-back
  qz::testing::CapturedStdout cap;
  dobacktest(settings, data, s, params, pairs, args(5, 11, 0), clock);
  // An error that the run catches and prints instead of passing on would otherwise stay unnoticed
  // here.
  EXPECT_THAT(cap.take(), Not(HasSubstr("Exception caught")));

  // Rows 1 .. 10 of the matrix.
  ASSERT_EQ(s.windows.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    // Four rows of look-back before row 5 and the candles 5 to 10 make ten rows; the end row 11 is
    // not part of the window.
    ASSERT_EQ(s.windows[i].rows(), 10);
    const auto k = static_cast<Eigen::Index>(i);
    for (Eigen::Index w = 0; w < 10; ++w) {
      const Eigen::Index r = w + 1;
      SCOPED_TRACE(r);
      EXPECT_EQ(s.windows[i](w, 0), data.coinprices(r, 0));
      // After the time in column 0 the matrix has three columns per pair: price in BTC, price in
      // USDT and volume. For ETH, k = 1, these are columns 4, 5 and 6.
      EXPECT_EQ(s.windows[i](w, 1), data.coinprices(r, 3 * k + 1));
      EXPECT_DOUBLE_EQ(s.windows[i](w, 2), data.coinprices(r, 3 * k + 2));
      EXPECT_EQ(s.windows[i](w, 3), data.coinprices(r, 3 * k + 3));
      // Its own candle where the pair has one, else a flat candle at the
      // close the matrix carries (0.0 before the pair's first candle).
      Eigen::RowVectorXd want(6);
      const auto own = std::find(present[i].begin(), present[i].end(), r);
      if (own != present[i].end()) {
        const FlatRow v = raw_full[i][static_cast<std::size_t>(own - present[i].begin())];
        want << v[0], v[1], v[2], v[3], v[4], v[5];
      } else {
        // BTC/USDT candles are priced in USDT, so their fill value comes from column 2; the other
        // pair is priced in BTC and uses its first column.
        const double c = data.coinprices(r, i == 0 ? 2 : 3 * k + 1);
        want << data.coinprices(r, 0), c, c, c, c, 0.0;
      }
      EXPECT_EQ(Eigen::RowVectorXd(s.candles[i].row(w)), want);
    }
  }
  // The gap rows carry the close before them; ETH's row 1 lies before its data.
  EXPECT_EQ(s.candles[0](2, 4), s.candles[0](1, 4));
  EXPECT_EQ(s.candles[1](0, 4), 0.0);
  // Window row w is matrix row w + 1, so this compares ETH's missing row 6 with row 5 before it.
  EXPECT_EQ(s.candles[1](5, 4), s.candles[1](4, 4));
}

}  // namespace
}  // namespace qz::backtest
