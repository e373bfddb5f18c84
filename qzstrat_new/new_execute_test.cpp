/*
 * Runs whole checks of the new strategy on small scripted markets and compares the range index,
 * market range, buy budget, balances and printed lines with worked figures. The first tests use
 * the real range calculation; the later ones use `Scripted`, which replaces it with preset trends
 * and records what the sell and buy passes receive before calling the real passes. State such as
 * the range index and the current range lives in the strategy object, so tests that follow a
 * sequence keep one object and feed it new pair maps, while table tests build a fresh one for each
 * case.
 */
#include "qzstrat_new/new_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_new/new_lib.h"
#include "testsupport/capture.h"
#include "testsupport/new_config.h"
#include "testsupport/pair_builder.h"

namespace {

using qz::testing::PairBuilder;
using qz::testing::stdout_of;

// The flat rows come before the scripted closes, so price changes begin only with the second
// scripted row, or the first if it differs from the lead-in.
constexpr int kLeadIn = 20;

// "BTC/USDT" and ETH/BTC with a flat lead-in (BTC 100, ETH 40 USDT), then
// the given USDT closes, one row each.
qz::PairDict market(std::vector<double> btc, std::vector<double> eth) {
  // Both series get the same lead-in and stay aligned by index. `btc` must be at least as long as
  // `eth`, since the loop below reads btc[i] for each ETH row.
  btc.insert(btc.begin(), kLeadIn, 100.0);
  eth.insert(eth.begin(), kLeadIn, 40.0);
  std::vector<double> eth_btc;
  // The ETH/BTC close is the quotient of the USDT closes, 40 / 100 = 0.4 in the lead-in. A BTC
  // close of zero gives 0.0 instead of a division by zero.
  for (std::size_t i = 0; i < eth.size(); ++i) eth_btc.push_back(btc[i] > 0.0 ? eth[i] / btc[i] : 0.0);
  qz::PairDict pairs;
  pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(btc).build());
  pairs.insert_or_assign("ETH/BTC", PairBuilder("ETH/BTC").prices(eth_btc).btc_usdt(btc).build());
  return pairs;
}

// The first n closes; n must not exceed the size of `v`.
std::vector<double> first(const std::vector<double>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A strategy ready to run: settings first, then the schedule and range coins, and last the reset
// that starts a run from the side range.
struct Strategy : qz::TradeNewStrategy {
  Strategy() {
    strat_loadconfigdict(qz::testing::new_config());
    strat_getcrontab();
    strat_setrangecoins("btc/usdt eth/btc");
    strat_clearstrat();
  }
};

// ---- range index over a scripted market ----

TEST(NewRangeIndex, BuyChecksChainTheMeanChangeOfTheRangeCoins) {
  // The levels come from changes measured against the newer price. Check 2: both coins give 25 /
  // 125 and 10 / 50, so 100 * 1.2 = 120. Check 3: BTC 0, ETH -10 / 40, mean -0.125, so 120 * 0.875
  // = 105. Check 4: BTC -25 / 100, ETH 0, so 105 * 0.875 = 91.875.
  const std::vector<double> btc = {100, 125, 125, 100}, eth = {40, 50, 40, 40};
  const double levels[] = {100.0, 120.0, 105.0, 91.875};
  // Each average moves a third of the way to the new level: 100 + (120 - 100) / 3 = 106.67, then
  // 106.67 + (105 - 106.67) / 3 = 106.11.
  const double averages[] = {100.0, 106.66666666666666, 106.11111111111111, 101.36574074074073};
  Strategy s;
  for (std::size_t k = 1; k <= btc.size(); ++k) {
    // Each round passes a new map with one more candle; the chain of levels survives only in `s`.
    qz::PairDict pairs = market(first(btc, k), first(eth, k));
    const auto orders = s.strat_execute(pairs, "buy/backtest");
    ASSERT_TRUE(orders);
    EXPECT_TRUE(orders->empty());
    ASSERT_EQ(s.range_index.rangeidx.size(), k);
    const qz::RangeIndexEntry& e = s.range_index.rangeidx.back();
    EXPECT_DOUBLE_EQ(e.idx_new, levels[k - 1]) << k;
    EXPECT_NEAR(e.ema_new, averages[k - 1], 1e-9) << k;
    EXPECT_EQ(e.ts_now, static_cast<double>(pairs.at("BTC/USDT").getlastprices().time));
    // Every pair has its quadratic trend; the range coins their linear one.
    EXPECT_TRUE(s.strat_getpairdata("ETH/BTC")->trend_q);
    EXPECT_TRUE(s.strat_getpairdata("ETH/BTC")->trend_l);
  }
}

TEST(NewRangeIndex, ACoinWithoutAPreviousPriceAddsNothing) {
  Strategy s;
  qz::PairDict start = market({100}, {40});
  s.strat_execute(start, "buy/backtest");
  // ETH has no price in the row before the newest. It is left out of the mean, not counted as zero
  // change, which would give 110 and not 120.
  qz::PairDict pairs = market({100, 125}, {0.0, 50});
  s.strat_execute(pairs, "buy/backtest");
  EXPECT_DOUBLE_EQ(s.range_index.rangeidx.back().idx_new, 120.0);  // BTC's +25 % alone
}

TEST(NewRangeIndex, SellAndBuyCheckOfOneCandleAddTwoEntriesAndOneQuadRefresh) {
  Strategy s;
  qz::PairDict pairs = market({100, 125}, {40, 50});
  s.strat_execute(pairs, "sell/backtest");
  const std::int64_t refreshed = s.last_trendcheck_quad;
  qz::StratPairData eth = *s.strat_getpairdata("ETH/BTC");
  // The removed trend serves as a marker: if the buy check refreshed the quadratic trends again,
  // it would be back at the end.
  eth.trend_q.reset();
  s.strat_setpairdata("ETH/BTC", eth);
  s.strat_execute(pairs, "buy/backtest");
  ASSERT_EQ(s.range_index.rangeidx.size(), 2u);
  // 120 is a single step of 20 percent from 100; two steps in a row would give 144.
  EXPECT_DOUBLE_EQ(s.range_index.rangeidx[1].idx_new, 120.0);  // the candle's change counts twice
  EXPECT_EQ(s.last_trendcheck_quad, refreshed);
  EXPECT_FALSE(s.strat_getpairdata("ETH/BTC")->trend_q);
}

TEST(NewRangeIndex, ACoinWithoutANewestPriceAddsNothingAndNoRangeCoinAddsNoEntry) {
  Strategy s;
  qz::PairDict start = market({100}, {40});
  s.strat_execute(start, "buy/backtest");
  // Here the newest ETH close is the one missing, and BTC alone again gives 100 * 1.2.
  qz::PairDict pairs = market({100, 125}, {40, 0.0});
  s.strat_execute(pairs, "buy/backtest");
  EXPECT_DOUBLE_EQ(s.range_index.rangeidx.back().idx_new, 120.0);

  // No pair matches, so the result is all zeros and the index keeps the two entries of the checks
  // above.
  s.strat_setrangecoins("doge/btc");
  qz::RangeTrends t;
  const std::string out = stdout_of([&] { t = s.calc_rangetrends(pairs); });
  EXPECT_EQ(out, "warning in calc_rangetrends(): rangecoin 'DOGE/BTC' not found in exchange coin pairs!\n");
  EXPECT_EQ(t, qz::RangeTrends{});
  EXPECT_EQ(s.range_index.rangeidx.size(), 2u);
}

TEST(NewRangeTrends, ShortTrendWinsByItsWindowLengthBelowTheDropLimit) {
  // A straight line: every window fits perfectly (r2 1.0), so the r2 rule
  // never prefers the short window (8 candles) over the long one (12).
  std::vector<double> line;
  line.reserve(30);
  for (int i = 0; i < 30; ++i) line.push_back(100.0 + i);
  // The limit is compared with the window length, exclusively: 8 is below 9, so the short window
  // wins, but 8 is not below 8, so the long window of 12 stays. A comparison with the trend of
  // about 0.77 would pick the short window at limit 8 too.
  struct Case {
    const char* drop_limit;
    std::int64_t len;
  } cases[] = {{"9", 8}, {"8", 12}, {"-1.0", 12}};
  for (const auto& c : cases) {
    Strategy s;
    s.strat_loadconfigdict({{"trend_short_drop_limit", c.drop_limit}});
    s.strat_setrangecoins("btc/usdt");
    qz::PairDict pairs;
    pairs.insert_or_assign("BTC/USDT", PairBuilder("BTC/USDT").prices(line).build());
    const qz::RangeTrends t = s.calc_rangetrends(pairs);
    const qz::TrendLin chosen = *s.strat_getpairdata("BTC/USDT")->trend_l;
    EXPECT_EQ(chosen.len, c.len) << c.drop_limit;  // the short trend (about 0.77) is below every limit
    EXPECT_EQ(t.trend_all_long_r2, 1.0);
    EXPECT_GT(t.trend_all_long, 0.0);
  }
}

// ---- market range, budget, passes ----

// Scripted range figures, and what the passes were handed.
struct Scripted : Strategy {
  qz::RangeTrends next;
  // -1 here and in the budget means that the buy pass has not been reached; the checks expect
  // limits and budgets from 0 upwards.
  std::int64_t maxcoins = -1;
  double buybalance = -1.0;
  int sells = 0, buys = 0;
  bool sell_throws = false;

  // Leaves the range index alone and makes the market range depend only on `next`.
  qz::RangeTrends calc_rangetrends(qz::PairDict& /*pairdict*/) override { return next; }
  double strat_execute_sell(qz::PairDict& pairdict, double balance_usdt, double balance_btc,
                            qz::OrderList& orderlist, qz::BuySellCounts& info_buysell,
                            std::ostream* logfile) override {
    ++sells;
    // A pass may book planned BTC on the pair; the check puts it back.
    pairdict.at("BTC/USDT").setamount(balance_btc + 5.0);
    // Thrown after the amount was changed, so the failure test really has something to restore.
    if (sell_throws) throw std::runtime_error("sell pass failed");
    // Taking 100 off makes the sell pass visible in the final balance: 1000 becomes 900.
    return TradeNewStrategy::strat_execute_sell(pairdict, balance_usdt - 100.0, balance_btc, orderlist,
                                                info_buysell, logfile);
  }
  // Records the limit and budget, then runs the real pass with unchanged arguments.
  double strat_execute_buy(qz::PairDict& pairdict, double balance_usdt, double balance_btc, std::int64_t mc,
                           double bb, qz::OrderList& orderlist, qz::BuySellCounts& info_buysell,
                           std::ostream* logfile) override {
    ++buys;
    maxcoins = mc;
    buybalance = bb;
    return TradeNewStrategy::strat_execute_buy(pairdict, balance_usdt, balance_btc, mc, bb, orderlist,
                                               info_buysell, logfile);
  }
  // One buy check with the long trend `t`; what it printed.
  std::string check(double t, const char* mode = "buy/backtest") {
    // Only the long trend varies between calls; the r2 of 0.9 is a recognisable figure that the
    // range test looks for afterwards.
    next = qz::RangeTrends{t, 0.9, 0.0, 0.0};
    qz::PairDict pairs = market({100, 101}, {40, 41});
    return stdout_of([&] { strat_execute(pairs, mode); });
  }
};

// Each threshold belongs to the better range: 0.11 is still bull, -0.12 still side and -0.5 still
// bear. NaN fails every comparison and so ends in the last range, badbear.
TEST(NewMarketRange, ThresholdsAtEqualityAndNotANumber) {
  struct Case {
    double trend;
    std::int64_t code;
    const char* name;
  } cases[] = {{0.11, 1, "bull"},  {0.1099, 0, "side"},      {-0.12, 0, "side"},
               {-0.5, -1, "bear"}, {-0.5001, -2, "badbear"}, {std::nan(""), -2, "badbear"}};
  for (const auto& c : cases) {
    Scripted s;
    s.check(c.trend);
    EXPECT_EQ(s.range_cur, c.code) << c.trend;
    EXPECT_EQ(s.range_cur_name, c.name);
    const qz::MarketRange r = s.strat_getrange();
    EXPECT_EQ(r.i_range, c.code);
    EXPECT_EQ(r.s_range, c.name);
    // The trends are kept even in the side cases, where the range did not switch.
    ASSERT_TRUE(r.o_range);
    EXPECT_EQ(r.o_range->trend_all_long_r2, 0.9);
  }
}

// The limits in play are 3 for bull, 5 for side and 2 for bear. The switch line names the old
// range by its code and the new one by its name, and a range limit holds only for the check that
// switches.
TEST(NewMarketRange, SwitchLinesAndCoinLimits) {
  Scripted s;
  s.setdebug(qz::Value(2));
  // Side at the start: no switch, the largest limit.
  std::string out = s.check(0.0);
  EXPECT_EQ(out.find("Switching"), std::string::npos);
  EXPECT_EQ(s.maxcoins, 5);
  out = s.check(0.2);
  EXPECT_NE(out.find("Switching range from 0 to bull\n"), std::string::npos) << out;
  EXPECT_EQ(s.maxcoins, 3);
  out = s.check(0.3);  // staying: the largest limit again
  EXPECT_EQ(out.find("Switching"), std::string::npos);
  EXPECT_EQ(s.maxcoins, 5);
  out = s.check(-1.0);
  EXPECT_NE(out.find("Switching range from 1 to badbear\n"), std::string::npos) << out;
  EXPECT_EQ(s.maxcoins, 2);
  out = s.check(-0.3);
  // Badbear to bear counts as a switch although both use the bear limit, so the limit is 2 again
  // and not 5.
  EXPECT_NE(out.find("Switching range from -2 to bear\n"), std::string::npos) << out;
  EXPECT_EQ(s.maxcoins, 2);
  // A new run starts from side again.
  s.strat_clearstrat();
  EXPECT_EQ(s.range_cur, 0);
}

TEST(NewBuyBudget, ShareOfTheStartBalanceScaledByReinvest) {
  Scripted s;
  s.check(0.0);
  EXPECT_EQ(s.buybalance, 250.0);
  // The figures fit the share times (equity / start balance) to the power of reinvest, with a
  // start balance of 1000: 250 * (4000 / 1000)^0.5 = 500. Linear scaling would give 625.
  s.strat_loadconfigdict({{"reinvest", "50%"}, {"equity", 4000.0}});
  s.setdebug(qz::Value(4));
  const std::string out = s.check(0.0);
  EXPECT_EQ(s.buybalance, 500.0);
  // The factor 0.5 is printed without decimals and rounds to the even digit 0.
  EXPECT_NE(out.find("Reinvest: factor  0, buybalance 250.0, new buybalance 500.0\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("      reinvest factor:    50.0%\n"), std::string::npos) << out;

  // Equity below the start: the budget before scaling is still the share.
  s.strat_loadconfigdict({{"equity", 250.0}});
  s.check(0.0);
  // Less equity shrinks the budget by the same rule: 250 * (250 / 1000)^0.5 = 125.
  EXPECT_EQ(s.buybalance, 125.0);
}

TEST(NewBuyBudget, NoCoinsNoBudget) {
  Scripted s;
  s.strat_loadconfigdict({{"bull_maxcoins", "0"}, {"reinvest", "50%"}});
  s.setdebug(qz::Value(4));
  // Without the switch the largest limit, 5 from side, would apply and a budget would be worked
  // out.
  const std::string out = s.check(0.2);  // the switch into bull takes its limit 0
  EXPECT_EQ(s.maxcoins, 0);
  EXPECT_EQ(s.buybalance, 0.0);
  EXPECT_EQ(out.find("Reinvest:"), std::string::npos);
}

TEST(NewBuyBudget, ScalingNeedsPositiveMoney) {
  // Setting one amount to zero at a time shows that the error names the setting at fault.
  for (const char* key : {"equity", "startbalance_usdt"}) {
    Scripted s;
    s.strat_loadconfigdict({{"reinvest", "20"}, {key, 0.0}});
    try {
      s.check(0.0);
      FAIL() << key;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
    // Without reinvest there is nothing to scale.
    s.config.erase("reinvest");
    EXPECT_NO_THROW(s.check(0.0)) << key;
  }
}

TEST(NewPasses, ModesWriteBackAndRestore) {
  // `stored` says whether the info store holds the counts after the check. In this table only the
  // two backtest modes store them, yet the key "buysell" exists in all four cases.
  struct Case {
    const char* mode;
    int sells, buys;
    double balance;
    bool stored;
  } cases[] = {{"sell/backtest", 1, 0, 900.0, true},
               {"buy/backtest", 0, 1, 1000.0, true},
               {"sell/buy", 1, 1, 900.0, false},
               {"check", 0, 0, 1000.0, false}};
  for (const auto& c : cases) {
    Scripted s;
    s.next = qz::RangeTrends{};
    qz::PairDict pairs = market({100, 101}, {40, 41});
    pairs.at("BTC/USDT").setamount(0.25);
    const auto orders = s.strat_execute(pairs, c.mode);
    ASSERT_TRUE(orders) << c.mode;
    EXPECT_TRUE(orders->empty());
    EXPECT_EQ(s.sells, c.sells) << c.mode;
    EXPECT_EQ(s.buys, c.buys) << c.mode;
    // Holds for "check" too, where no pass ran and the balance is still written back.
    ASSERT_TRUE(s.config.at("balance_usdt").is_float());
    EXPECT_EQ(s.config.at("balance_usdt").as_float(), c.balance) << c.mode;
    // In the selling modes the pass had set the amount to 5.25, so 0.25 proves the restore.
    EXPECT_EQ(pairs.at("BTC/USDT").getamount(), 0.25) << c.mode;
    auto it = s.stratinfo.find("buysell");
    ASSERT_NE(it, s.stratinfo.end());
    EXPECT_EQ(std::holds_alternative<qz::BuySellCounts>(it->second), c.stored) << c.mode;
  }
}

TEST(NewPasses, AFailingPassStillGetsTheBtcAmountBack) {
  Scripted s;
  s.sell_throws = true;
  qz::PairDict pairs = market({100, 101}, {40, 41});
  pairs.at("BTC/USDT").setamount(0.25);
  // The exception unwinds through the block of strat_execute, whose guard puts the amount back;
  // the line that stores the balance is not reached.
  EXPECT_THROW(s.strat_execute(pairs, "sell/backtest"), std::runtime_error);
  EXPECT_EQ(pairs.at("BTC/USDT").getamount(), 0.25);
  EXPECT_EQ(s.config.at("balance_usdt"), qz::Value(1000.0));  // not written back
}

TEST(NewCheck, DebugLinesAndSettingErrors) {
  Scripted s;
  s.setdebug(qz::Value(3));
  std::string out = s.check(0.0);
  // rfind with position 0 matches only at the start of the text, so the startup line must come
  // first.
  EXPECT_EQ(out.rfind("\nDBG  strat_execute: startup\n\n", 0), 0u) << out;
  EXPECT_NE(out.find(" - check strategy 'new'\n"), std::string::npos);
  EXPECT_NE(out.find("DBG  strat_execute: order queue has 0 entries\nDBG  strat_execute: finished\n"),
            std::string::npos);
  s.setdebug(qz::Value(4));
  s.strat_loadconfigdict({{"reinvest", "7%"}});
  out = s.check(0.0);
  // The percentage is held as the fraction 0.07, and 0.07 * 100 in floating point is not exactly
  // 7.
  EXPECT_NE(out.find("      reinvest factor:    7.000000000000001%\n"), std::string::npos) << out;

  // A coin limit must be whole-number text; "5.0" is refused, not truncated.
  s.strat_loadconfigdict({{"side_maxcoins", "5.0"}});
  EXPECT_THROW(s.check(0.0), qz::ConversionError);
  // The valid limit is put back so that the error can only come from the percent sign without a
  // number.
  s.strat_loadconfigdict({{"side_maxcoins", "5"}, {"reinvest", "%"}});
  EXPECT_THROW(s.check(0.0), qz::ConversionError);

  Scripted nobtc;
  qz::PairDict pairs = market({100}, {40});
  // The pair is looked up by name at the start of the check, so ETH/BTC alone does not suffice.
  pairs.erase("BTC/USDT");
  EXPECT_THROW(nobtc.strat_execute(pairs, "buy/backtest"), std::out_of_range);
}

}  // namespace
