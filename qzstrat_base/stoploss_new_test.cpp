/*
 * Runs strat_checkstoploss_new on small hand-made price series and checks the orders, log text,
 * counters, cache entries and exceptions that come back. The fixture holds one strategy and a
 * dictionary of pairs: SetUp loads a complete set of settings and a rising BTC pair, add() stores
 * or replaces a pair, and check() hands pointers to the stored pairs to the strategy. Settings,
 * market range and pairs stay as a test leaves them until that test ends, so the order of
 * statements inside a test matters. Prices are chosen to fall just on one side of a stop, so a
 * small change in the arithmetic shows.
 */
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"
#include "testsupport/setting_errors.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

using testing::CapturedStdout;
using testing::expect_setting_errors;
using testing::MinimalStrategy;
using testing::missing_setting;
using testing::PairBuilder;

// The text is taken while the capture object still lives, so f must do its printing before it
// returns.
template <class F>
std::string printed_by(F&& f) {
  CapturedStdout out;
  f();
  return out.take();
}

// Settings of the per-coin trend check: stop 4 % below the high, scaled by
// 1.5 per trend range (moon from a trend of 2 %, bull from 1 %), trends over
// the newest 4 candles, average move over 3, take-profit at 10 %.
class StopLossNew : public ::testing::Test {
 protected:
  void SetUp() override {
    strat.strat_loadconfigdict({{"sl_usage", "yes"},
                                {"dustlimit_usdt", "10"},
                                {"trend_short_drop_limit", "-0.5"},
                                {"sl_side_tp", "10"},
                                {"len_short_min", "4"},
                                {"sl_trendcheckcandles", "4"},
                                {"sl_trendcheck_moon", "2"},
                                {"sl_trendcheck_bull", "1"},
                                {"sl_loss", "-4%"},
                                {"sl_candlecount", "3"},
                                {"sl_factor", "1.5"}});
    // Market range 0 makes the check sell BTC on a trend of 0 or less; the rising pair below has a
    // slope of 100 USDT a candle, a trend figure of 10000, and stays clear of that.
    strat.strat_setrange(0, "side", std::nullopt);
    // 0.01 BTC at 30400 is worth 304 USDT, well over the dust limit of 10, and the price equals
    // the high. BTC therefore gives no reason of its own to sell, and a BTC order in a test that
    // keeps this pair follows from a coin's sale.
    add("BTC/USDT", {30000, 30100, 30200, 30300, 30400}, 0.01, 30400);
  }

  QZPair& add(const std::string& name, std::vector<double> usdt, double amount, double ath,
              double buyprice = 0.0, int buyrange = 1, const std::string& buyinfo = "") {
    // A BTC price of 1 lets the closes of a coin quoted in BTC be read directly as USDT prices.
    QZPair p = name == "BTC/USDT" ? PairBuilder(name).prices(std::move(usdt)).build()
                                  : PairBuilder(name).btc_usdt(1.0).prices(std::move(usdt)).build();
    p.setamount(amount);
    p.setath(ath);
    p.setbuyprice(buyprice);
    p.setbuyrange(buyrange);
    p.setbuyinfo(buyinfo);
    // Replaces a pair of the same name, so a test can call add() again to try other prices or
    // another high.
    pairs.insert_or_assign(name, std::move(p));
    return pairs.at(name);
  }

  // BTC/USDT has to be among the pairs, because the check dereferences its BTC pointer when it
  // finishes; SetUp sees to that.
  OrderList check(const std::string& mode = "stoploss/bot", std::ostream* log = nullptr) {
    PairList owned;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) owned.push_back(&it.value());
    return strat.strat_checkstoploss_new(owned, mode, log);
  }

  static std::vector<std::string> names(const OrderList& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.orderpairname);
    return out;
  }

  // The trend figure the check printed for a pair at debug level 6.
  static double printed_trend(const std::string& text, const std::string& pair) {
    // The "- range " part picks out the line with the trend and passes over other debug lines that
    // name the pair.
    const std::string head = "\nDBG  " + pair + " - range ";
    const auto at = text.find(head);
    // A value no expected trend comes near, so a line that was not printed fails the comparison.
    if (at == std::string::npos) return -1e300;
    const auto t = text.find("trend ", at);
    // Skips the six characters of "trend "; std::stod then stops at the comma after the number.
    return std::stod(text.substr(t + 6));
  }

  MinimalStrategy strat;
  PairDict pairs;
};

// Stops of a coin at 97 USDT for each trend range, just above and below.
TEST_F(StopLossNew, TrendRangeScalesTheStop) {
  struct Case {
    const char* range;
    std::vector<double> closes;
    double ath_kept, ath_sold;  // stop = ath * (1 + distance)
  };
  // The trend covers the newest four closes, so the leading 80 has no part in it. For the first
  // case the slope is 2, or 2.06 % of 97, which passes the mark of 2; the distance becomes -4 % *
  // 1.5 * 1.5 = -9 %. The falling case divides instead: -4 % / 1.5 = -2.67 %.
  const std::vector<Case> cases{
      {"2: rising 2 a candle", {80, 91, 93, 95, 97}, 106.0, 107.0},  // distance -9 %: 96.46 / 97.37
      {"1: rising 1 a candle", {80, 94, 95, 96, 97}, 103.0, 104.0},  // -6 %: 96.82 / 97.76
      {"0: flat", {80, 97, 97, 97, 97}, 101.0, 102.0},               // -4 %: 96.96 / 97.92
      {"-1: falling", {80, 100, 99, 98, 97}, 99.6, 99.7},            // -2.67 %: 96.94 / 97.04
  };
  for (const char* loss : {"-4%", "-4"}) {
    strat.config["sl_loss"] = loss;
    for (const auto& c : cases) {
      add("ETH/BTC", c.closes, 1.0, c.ath_kept);
      EXPECT_TRUE(check().empty()) << c.range << " " << loss;
      add("ETH/BTC", c.closes, 1.0, c.ath_sold);
      // BTC is examined first, yet its order comes last, since it is added only after the loop
      // over the pairs.
      EXPECT_EQ(names(check()), (std::vector<std::string>{"ETH/BTC", "BTC/USDT"})) << c.range << " " << loss;
    }
  }
}

// The parabola passes exactly through BTC's closes 1, 2, 4, 7, and its slope at x = 3 is 2 * 0.5 *
// 3 + 0.5 = 3.5, printed times 100. BTC's amount of 0 does not keep it from being judged.
TEST_F(StopLossNew, TrendFigures) {
  add("BTC/USDT", {0, 1, 2, 4, 7}, 0.0, 7);
  add("ETH/BTC", {9, 1, 2, 4, 7}, 10.0, 7);  // the window's oldest row (9) is left out
  strat.dbg_module = 6;
  const std::string text = printed_by([&] { check(); });
  // Slope of the parabola 0.5 x^2 + 0.5 x + 1 at the newest candle, in USDT.
  EXPECT_NEAR(printed_trend(text, "BTC/USDT"), 350.0, 1e-9) << text;
  // A coin's trend: slope 2 per candle in percent of the newest price 7.
  EXPECT_NEAR(printed_trend(text, "ETH/BTC"), 100.0 * 2.0 / 7.0, 1e-9) << text;
  EXPECT_NE(text.find("\nDBG  btc trend "), std::string::npos);
}

TEST_F(StopLossNew, AverageMoveMode) {
  strat.config["sl_useatr"] = "yes";
  strat.config["sl_loss"] = "-2";
  // The closes below rise by 0.4 a candle, 3.5 % of 11.5, which would count as range 2 under the
  // fixture's marks. The raised marks keep the coin in range 0, so sl_factor leaves the distance
  // alone.
  strat.config["sl_trendcheck_moon"] = "100";
  strat.config["sl_trendcheck_bull"] = "50";
  // Average move (1 + 0.5 + 1) / 3; trend range 0: stop = ath - 2 * 0.8333.
  add("ETH/BTC", {10, 11, 10.5, 11.5}, 1.0, 13.0);  // stop 11.33
  EXPECT_TRUE(check().empty());
  add("ETH/BTC", {10, 11, 10.5, 11.5}, 1.0, 13.4);  // stop 11.73
  std::ostringstream log;
  strat.dbg_module = 4;
  const std::string text = printed_by([&] { EXPECT_EQ(check("stoploss/backtest", &log).size(), 2u); });
  EXPECT_NE(log.str().find("- sl'ing ETH/BTC: ATH 13.4, SL 11.733333333333"), std::string::npos) << log.str();
}

// The rising trend gives range 2 and a stop of 2.4 * 0.91 = 2.184, below the price of 2.4. The
// sale therefore comes from the take-profit: 2.4 is 20 % above the buy price of 2.0, past the 10 %
// setting, and the helper lifts the stop above the price.
TEST_F(StopLossNew, SidewaysTakeProfit) {
  QZPair& coin = add("ETH/BTC", {2.0, 2.1, 2.2, 2.3, 2.4}, 100.0, 2.4, 2.0, 0, "buy_trend");
  std::ostringstream log;
  const OrderList orders = check("stoploss/backtest", &log);
  ASSERT_EQ(names(orders), (std::vector<std::string>{"ETH/BTC", "BTC/USDT"}));
  EXPECT_EQ(orders[0].orderprice, 2.4);
  EXPECT_EQ(coin.getbuysellinfo().second, "sell_side_tp");
  EXPECT_EQ(std::get<BuySellCounts>(strat.stratinfo.at("buysell")),
            (BuySellCounts{{"buy_trend,sell_side_tp", 1}}));
  EXPECT_EQ(log.str(),
            "- ETH/BTC   : market range 0, coin range 0\n"
            "-           : buyprice 2.000000, coinprice 2.400000, sl 2.184000\n");

  strat.strat_setrange(1, "bull", std::nullopt);  // only the trend stop
  add("ETH/BTC", {2.0, 2.1, 2.2, 2.3, 2.4}, 100.0, 2.4, 2.0, 0);
  EXPECT_TRUE(check().empty());
}

// Separates BTC's own reasons to sell from a sale that follows a coin's. A coin at 97 has a flat
// trend and a stop near 93, so it stays; at 50 it is sold.
TEST_F(StopLossNew, BtcOrder) {
  struct Case {
    const char* what;
    int range;
    std::vector<double> btc;
    double btc_amount, btc_ath;
    double coin_price;  // 50 sells the coin
    std::vector<std::string> orders;
    double btc_price;
  };
  const std::vector<double> rising{30000, 30100, 30200, 30300, 30400}, flat(5, 30000.0),
      falling{30400, 30300, 30200, 30100, 30000};
  // The dust case holds 0.0003 * 30400 = 9.12 USDT, under the limit of 10, so no order comes
  // although the price is below the stop of 36400. In the falling bull case the stop is about
  // 29589, below the price of 30000, so the trend alone sells.
  const std::vector<Case> cases{
      {"coin sold, no BTC held", 0, rising, 0.0, 30400, 50, {"ETH/BTC", "BTC/USDT"}, 0.0},
      {"BTC below its stop, dust", 0, rising, 0.0003, 40000, 97, {}, 0.0},
      {"BTC below its stop", 0, rising, 0.01, 40000, 97, {"BTC/USDT"}, 30400.0},
      {"side market, BTC trend exactly 0", 0, flat, 0.01, 30000, 97, {"BTC/USDT"}, 30000.0},
      {"bear market, BTC rising", -1, rising, 0.01, 30400, 97, {}, 0.0},
      {"bull market, trend below the drop limit", 1, falling, 0.01, 30400, 97, {"BTC/USDT"}, 30000.0},
      {"bull market, rising", 1, rising, 0.01, 30400, 97, {}, 0.0},
  };
  for (const auto& c : cases) {
    strat.strat_setrange(c.range, "any", std::nullopt);
    add("BTC/USDT", c.btc, c.btc_amount, c.btc_ath);
    add("ETH/BTC", {97, 97, 97, 97, c.coin_price}, 1.0, 97);
    const OrderList orders = check();
    EXPECT_EQ(names(orders), c.orders) << c.what;
    if (!orders.empty()) {
      // The price is 0 when BTC is ordered only because a coin was sold: the check records BTC's
      // price just when BTC meets its own stop or trend condition.
      EXPECT_EQ(orders.back().orderprice, c.btc_price) << c.what;
    }
  }
}

// The default mode is the bot's: the "buysell" entry appears but holds no counts, unlike in the
// backtest mode used for the take-profit.
TEST_F(StopLossNew, BotModeCountsButStoresNothing) {
  add("ETH/BTC", {97, 97, 97, 97, 50}, 1.0, 97);
  EXPECT_EQ(check().size(), 2u);
  ASSERT_TRUE(strat.stratinfo.contains("buysell"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(strat.stratinfo.at("buysell")));
}

TEST_F(StopLossNew, CacheEntryForEveryPairPastTheDustTest) {
  // Adds to the settings from SetUp; were they replaced, the check would throw for the absent
  // sl_usage.
  strat.strat_loadconfigdict({{"cache_enable", "yes"}});
  add("ETH/BTC", {97, 97, 97, 97, 97}, 1.0, 97);
  // Worth 1 USDT against a limit of 10, so the loop moves on before it reaches the cache
  // insertion.
  add("XRP/BTC", {97, 97, 97, 97, 1}, 1.0, 97);  // dust
  check();
  EXPECT_TRUE(strat.cache.contains("BTC/USDT"));
  EXPECT_TRUE(strat.cache.contains("ETH/BTC"));
  EXPECT_FALSE(strat.cache.contains("XRP/BTC"));
}

// Only the exact text "yes" switches the check on. This strategy has no other setting, so reading
// a further one would throw instead of returning an empty list.
TEST_F(StopLossNew, SwitchedOffReadsNothingElse) {
  MinimalStrategy s;
  s.strat_loadconfigdict({{"sl_usage", "Yes"}});
  QZPair& btc = pairs.at("BTC/USDT");
  EXPECT_TRUE(s.strat_checkstoploss_new({&btc}, "stoploss/bot").empty());
  s.config.erase("sl_usage");
  EXPECT_THROW(s.strat_checkstoploss_new({&btc}, "stoploss/bot"), std::out_of_range);
}

TEST_F(StopLossNew, Failures) {
  add("ETH/BTC", {100, 99, 98, 97, 96}, 1.0, 97);  // trend range -1
  strat.config["sl_loss"] = -4.0;                  // a number has no percent sign to remove
  EXPECT_THROW(check(), ConversionError);
  strat.config["sl_loss"] = "-4%";
  // Only a negative trend divides by the factor. BTC comes first but rises, so it multiplies and
  // passes; the falling coin raises the error.
  strat.config["sl_factor"] = "0";
  EXPECT_THROW(check(), std::domain_error);
  strat.config["sl_factor"] = "1.5";
  add("ETH/BTC", {99, 98, 97}, 1.0, 97);  // three rows for a trend of four
  EXPECT_THROW(check(), std::out_of_range);
}

// The errors name the check and the key (an absent key) or key and value (a
// value without a number reading), in both modes of `sl_loss`.
TEST_F(StopLossNew, SettingErrorsNameTheCheckTheKeyAndTheValue) {
  add("ETH/BTC", {97, 97, 97, 97, 50}, 1.0, 97);
  const auto missing = [](const char* key) { return missing_setting("strat_checkstoploss", key); };
  const auto run = [&] { check(); };
  // The percent sign is removed from sl_loss before conversion, hence 'four' in its message, while
  // sl_trendcheck_moon is converted as it stands and keeps '2%'.
  expect_setting_errors(
      strat.config, run,
      {
          {"sl_usage", std::nullopt, missing("sl_usage")},
          {"dustlimit_usdt", std::nullopt, missing("dustlimit_usdt")},
          {"trend_short_drop_limit", std::nullopt, missing("trend_short_drop_limit")},
          {"sl_side_tp", std::nullopt, missing("sl_side_tp")},
          {"len_short_min", std::nullopt, missing("len_short_min")},
          {"sl_trendcheckcandles", std::nullopt, missing("sl_trendcheckcandles")},
          {"sl_trendcheck_moon", std::nullopt, missing("sl_trendcheck_moon")},
          {"sl_trendcheck_bull", std::nullopt, missing("sl_trendcheck_bull")},
          {"sl_loss", std::nullopt, missing("sl_loss")},
          {"sl_candlecount", std::nullopt, missing("sl_candlecount")},
          {"sl_factor", std::nullopt, missing("sl_factor")},
          {"len_short_min", Value("4.0"),
           "invalid literal for int() with base 10: '4.0' (setting 'len_short_min')"},
          {"sl_trendcheck_moon", Value("2%"),
           "could not convert string to float: '2%' (setting 'sl_trendcheck_moon')"},
          {"sl_loss", Value("four%"), "could not convert string to float: 'four' (setting 'sl_loss')"},
      });
  // In average-move mode `sl_loss` is a plain number.
  strat.config["sl_useatr"] = "yes";
  expect_setting_errors(
      strat.config, run,
      {
          {"sl_loss", std::nullopt, missing("sl_loss")},
          {"sl_loss", Value("-4%"), "could not convert string to float: '-4%' (setting 'sl_loss')"},
      });
}

// The distance becomes -4 % * 0 * 0 = 0, so the stop equals the high, and a sale needs a price
// strictly below it. BTC, also in range 2, sits exactly at its high of 30400 and is not sold on
// its own account.
TEST_F(StopLossNew, ZeroFactorPutsRisingCoinsStopsAtTheHigh) {
  strat.config["sl_factor"] = "0";
  add("ETH/BTC", {80, 91, 93, 95, 97}, 1.0, 97.0);  // range 2: stop at 97, price 97 is not below
  EXPECT_TRUE(check().empty());
  add("ETH/BTC", {80, 91, 93, 95, 97}, 1.0, 97.5);
  EXPECT_EQ(check().size(), 2u);
}

}  // namespace
}  // namespace qz
