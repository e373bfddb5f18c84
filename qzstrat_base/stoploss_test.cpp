#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/logging.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"
#include "testsupport/setting_errors.h"
#include "testsupport/tempdir.h"
#include "testsupport/test_strategy.h"
#include "testsupport/time_zone.h"

namespace qz {
namespace {

using testing::CapturedStdout;
using testing::expect_setting_errors;
using testing::MinimalStrategy;
using testing::missing_setting;
using testing::PairBuilder;

constexpr std::int64_t kHour = 3600;

// Runs `f` with standard output captured and returns what it printed; test
// failures reported afterwards stay visible.
template <class F>
std::string printed_by(F&& f) {
  CapturedStdout out;
  f();
  return out.take();
}

struct Position {
  Position(double amount = 1.0, double ath = 100.0, double buyprice = 0.0, int buyrange = -99,
           std::string buyinfo = "")
      : amount(amount), ath(ath), buyprice(buyprice), buyrange(buyrange), buyinfo(std::move(buyinfo)) {}
  double amount, ath, buyprice;
  int buyrange;
  std::string buyinfo;
};

// A strategy with the usual stop-loss settings (percent mode: stop 5 % below
// the high, side stop 10 %, take-profit 3 %, average move over 3 candles) and
// a pair map holding "BTC/USDT" on a gentle rise.
class StopLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    strat.candleseconds = kHour;
    strat.strat_loadconfigdict({{"sl_usage", "yes"},
                                {"dustlimit_usdt", "10"},
                                {"trend_short_drop_limit", "-0.5"},
                                {"sl_candlecount", "3"},
                                {"sl_side_tp", "3"},
                                {"sl_loss", "-5"},
                                {"sl_side_sl", "-10"}});
    add_btc({30000, 30100, 30200, 30300}, Position{0.01, 30300});
  }

  QZPair& add(const std::string& name, std::vector<double> usdt, const Position& pos = {}) {
    QZPair p = name == "BTC/USDT" ? PairBuilder(name).prices(std::move(usdt)).build()
                                  : PairBuilder(name).btc_usdt(1.0).prices(std::move(usdt)).build();
    p.setamount(pos.amount);
    p.setath(pos.ath);
    p.setbuyprice(pos.buyprice);
    p.setbuyrange(pos.buyrange);
    p.setbuyinfo(pos.buyinfo);
    pairs.insert_or_assign(name, std::move(p));
    return pairs.at(name);
  }
  QZPair& add_btc(std::vector<double> usdt, const Position& pos) {
    return add("BTC/USDT", std::move(usdt), pos);
  }

  PairList owned(const std::vector<std::string>& names) {
    PairList l;
    for (const auto& n : names) l.push_back(&pairs.at(n));
    return l;
  }

  static std::vector<std::string> names(const OrderList& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.orderpairname);
    return out;
  }

  OrderList check(const std::vector<std::string>& list, const std::string& mode = "stoploss/bot",
                  std::ostream* log = nullptr) {
    return strat.strat_checkstoploss(owned(list), mode, log);
  }

  MinimalStrategy strat;
  PairDict pairs;
};

TEST_F(StopLoss, OnlyTheExactYesSwitchesTheCheckOn) {
  add("ETH/BTC", {100, 100, 100, 50});
  for (const Value& v : {Value("Yes"), Value("yes "), Value("no"), Value(1)}) {
    strat.config["sl_usage"] = v;
    OrderList orders;
    EXPECT_EQ(printed_by([&] { orders = check({"BTC/USDT", "ETH/BTC"}); }), "");
    EXPECT_TRUE(orders.empty()) << v.to_text();
  }
  strat.config.erase("sl_usage");
  EXPECT_THROW(check({"BTC/USDT", "ETH/BTC"}), std::out_of_range);
}

TEST_F(StopLoss, MissingOrMalformedSettingsFail) {
  add("ETH/BTC", {100, 100, 100, 50});
  StratConfig saved = strat.config;
  strat.config.erase("sl_side_tp");
  EXPECT_THROW(check({"BTC/USDT", "ETH/BTC"}), std::out_of_range);
  strat.config = saved;
  strat.config["sl_candlecount"] = "3.0";
  EXPECT_THROW(check({"BTC/USDT", "ETH/BTC"}), ConversionError);
  // A parabola through two closes is not determined: its curvature would be
  // rounding noise of either sign.
  for (const char* n : {"0", "2"}) {
    strat.config["sl_candlecount"] = n;
    EXPECT_THROW(check({"BTC/USDT", "ETH/BTC"}), std::invalid_argument) << n;
  }
}

// The errors name the check and the key (an absent key) or key and value (a
// value without a number reading), so a user knows which setting to mend.
TEST_F(StopLoss, SettingErrorsNameTheCheckTheKeyAndTheValue) {
  add("ETH/BTC", {100, 100, 100, 50});
  const auto missing = [](const char* key) { return missing_setting("strat_checkstoploss", key); };
  const auto run = [&] { check({"BTC/USDT", "ETH/BTC"}); };
  expect_setting_errors(
      strat.config, run,
      {
          {"sl_usage", std::nullopt, missing("sl_usage")},
          {"dustlimit_usdt", std::nullopt, missing("dustlimit_usdt")},
          {"trend_short_drop_limit", std::nullopt, missing("trend_short_drop_limit")},
          {"sl_candlecount", std::nullopt, missing("sl_candlecount")},
          {"sl_side_tp", std::nullopt, missing("sl_side_tp")},
          {"sl_loss", std::nullopt, missing("sl_loss")},
          {"sl_side_sl", std::nullopt, missing("sl_side_sl")},
          {"sl_side_tp", Value("x"), "could not convert string to float: 'x' (setting 'sl_side_tp')"},
          {"sl_candlecount", Value("3.0"),
           "invalid literal for int() with base 10: '3.0' (setting 'sl_candlecount')"},
          {"sl_skipcandles", Value("two"),
           "invalid literal for int() with base 10: 'two' (setting 'sl_skipcandles')"},
          {"sl_factor", Value("1,5"), "could not convert string to float: '1,5' (setting 'sl_factor')"},
      });
}

// Stops below a high of 100 USDT: 95 (side), 92.5 (bull), 90 (bull, sl_factor 2).
TEST_F(StopLoss, PercentStopAndBullDistance) {
  struct Case {
    int range;
    std::optional<const char*> sl_factor;
    double price;
    bool sold;
  };
  const std::vector<Case> cases{
      {0, {}, 95.01, false}, {0, {}, 94.99, true},   {-1, {}, 94.99, true},
      {1, {}, 92.51, false}, {1, {}, 92.49, true},   {1, "2", 90.01, false},
      {1, "2", 89.99, true}, {-2, "2", 94.99, true},  // the factor only applies in a bull market
  };
  for (const auto& c : cases) {
    strat.config.erase("sl_factor");
    if (c.sl_factor) strat.config["sl_factor"] = *c.sl_factor;
    strat.strat_setrange(c.range, "any", std::nullopt);
    add("ETH/BTC", {100, 100, 100, c.price},
        Position{1.0, 100.0, 0.0, 1});  // bought in a bull market: no side stop
    const OrderList orders = check({"BTC/USDT", "ETH/BTC"});
    EXPECT_EQ(names(orders),
              c.sold ? std::vector<std::string>({"ETH/BTC", "BTC/USDT"}) : std::vector<std::string>{})
        << "range " << c.range << " price " << c.price;
  }
}

TEST_F(StopLoss, AverageMoveStopWithItsProtocolLine) {
  strat.config["sl_useatr"] = "yes";
  strat.config["sl_loss"] = "-3";
  strat.dbg_module = 4;
  add("ETH/BTC", {10, 11, 9, 10}, Position{5.0, 100.0, 0.0, 1});
  std::ostringstream log;
  OrderList orders;
  const std::string text = printed_by([&] {
    orders = check({"BTC/USDT", "ETH/BTC"}, "stoploss/backtest", &log);
  });
  ASSERT_EQ(names(orders), (std::vector<std::string>{"ETH/BTC", "BTC/USDT"}));
  EXPECT_EQ(orders[0].orderprice, 10.0);
  EXPECT_EQ(orders[0].orderamount, 0.0);
  EXPECT_EQ(orders[0].ordercosts, -1.0);
  EXPECT_EQ(orders[0].flags, TradeOrder::IMMEDIATELY);
  EXPECT_EQ(log.str(),
            "- ETH/BTC   : market range 0, coin range 1\n"
            "- sl'ing ETH/BTC: ATH 100.0, SL 96.0 (ATR 1.3333333333333333, sl -3.0), price 10.0\n");
  EXPECT_EQ(text,
            "\nDBG  strat_checkstoploss: startup\n"
            "\n20231114_03:00:00 - check stoploss\n"
            "\nDBG  20231114_03:00:00 - coin ETH/BTC   :\n"
            "- price 10.00000 below price_sl 96.00000 (sl limit -3.00, ath 100.00000)\n"
            "DBG  strat_checkstoploss: order queue has 2 entries\n"
            "DBG  strat_checkstoploss: finished\n");
}

TEST_F(StopLoss, BullMarketChecksOnlyEveryFewCandles) {
  struct Case {
    int range;
    std::optional<const char*> skip;
    int rows;  // the newest candle is hour rows - 1 of a day that starts a multiple of 3 hours
    bool runs;
  };
  const std::vector<Case> cases{
      {1, "2", 4, true}, {1, "2", 5, false}, {1, "2", 6, false}, {1, "1", 5, true}, {1, {}, 5, true},
      {0, "2", 5, true}, {-1, "2", 6, true}, {1, "-2", 5, true},  // a factor of -1 still thins by whole
                                                                  // candles
  };
  strat.dbg_module = 4;
  for (const auto& c : cases) {
    strat.config.erase("sl_skipcandles");
    if (c.skip) strat.config["sl_skipcandles"] = *c.skip;
    strat.strat_setrange(c.range, "any", std::nullopt);
    std::vector<double> eth(static_cast<std::size_t>(c.rows), 100.0),
        btc(static_cast<std::size_t>(c.rows), 30000.0);
    eth.back() = 50.0;
    add("ETH/BTC", eth, Position{1.0, 100.0, 0.0, 1});
    add_btc(btc, Position{0.01, 30000});
    OrderList orders;
    const std::string text = printed_by([&] { orders = check({"ETH/BTC", "BTC/USDT"}); });
    EXPECT_EQ(!orders.empty(), c.runs) << "rows " << c.rows << " skip " << c.skip.value_or("-");
    EXPECT_EQ(text.find("DBG  strat_checkstoploss: skip sl check because of range bull\n"
                        "DBG  strat_checkstoploss: finished\n") != std::string::npos,
              !c.runs);
  }
}

TEST_F(StopLoss, BullMarketWithoutCheckIntervalIsAnError) {
  strat.strat_setrange(1, "bull", std::nullopt);
  add("ETH/BTC", {100, 100, 100, 50});
  strat.candleseconds = 0;
  EXPECT_THROW(check({"BTC/USDT", "ETH/BTC"}), std::logic_error);
  strat.candleseconds = kHour;
  strat.config["sl_skipcandles"] = "-1";  // thinning factor 0
  EXPECT_THROW(check({"BTC/USDT", "ETH/BTC"}), std::logic_error);
}

TEST_F(StopLoss, DustIsSkippedAtEqualityButBtcNever) {
  add("ETH/BTC", {100, 100, 100, 10}, Position{1.0, 100.0});     // worth exactly 10
  add("XRP/BTC", {100, 100, 100, 10}, Position{1.0001, 100.0});  // worth a little more
  add_btc({30000, 30100, 30150, 30160}, Position{0.0, 30160});   // falling curve, nothing held
  strat.dbg_module = 6;
  OrderList orders;
  const std::string text = printed_by([&] { orders = check({"BTC/USDT", "ETH/BTC", "XRP/BTC"}); });
  EXPECT_EQ(names(orders), (std::vector<std::string>{"XRP/BTC", "BTC/USDT"}));
  EXPECT_NE(text.find("coin BTC/USDT"), std::string::npos);
  // BTC is fitted: slope 100 * (2a * 2 + b) of the parabola through 30100, 30150, 30160.
  const auto at = text.find("\nDBG  btc trend ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NEAR(std::stod(text.substr(at + 16)), -1000.0, 1e-6);
  EXPECT_NE(text.find(", len 3\n", at), std::string::npos);
  EXPECT_EQ(text.find("coin ETH/BTC"), std::string::npos);
}

TEST_F(StopLoss, SideStopHoldsForCoinsBoughtOutsideABullMarket) {
  strat.config["sl_side_sl"] = "-2";  // side stop at 98, main stop at 95 (92.5 in a bull market)
  struct Case {
    int range;
    int buyrange;
    bool sold;
  };
  const std::vector<Case> cases{{0, -99, true}, {0, 0, true},  {0, 1, false},
                                {1, -99, true}, {1, -1, true}, {1, 1, false}};
  for (const auto& c : cases) {
    strat.strat_setrange(c.range, "any", std::nullopt);
    add("ETH/BTC", {100, 100, 100, 97}, Position{1.0, 100.0, 0.0, c.buyrange});
    EXPECT_EQ(!check({"BTC/USDT", "ETH/BTC"}).empty(), c.sold)
        << "range " << c.range << " buyrange " << c.buyrange;
  }
}

TEST_F(StopLoss, SidewaysTakeProfitAtThreePercent) {
  struct Case {
    int range;
    int buyrange;
    double price;
    bool sold;
  };
  const std::vector<Case> cases{{0, 0, 103.0, true},  {-1, 0, 103.5, true},  {0, 0, 102.9, false},
                                {1, 0, 103.0, false}, {0, -99, 103.0, true}, {1, -99, 103.0, false},
                                {-1, 1, 103.0, false}};
  for (const auto& c : cases) {
    strat.strat_setrange(c.range, "any", std::nullopt);
    QZPair& eth =
        add("ETH/BTC", {100, 101, 102, c.price}, Position{1.0, c.price, 100.0, c.buyrange, "buy_trend"});
    const OrderList orders = check({"BTC/USDT", "ETH/BTC"});
    ASSERT_EQ(!orders.empty(), c.sold)
        << "range " << c.range << " buyrange " << c.buyrange << " price " << c.price;
    if (c.sold) {
      EXPECT_EQ(orders[0].orderprice, c.price);
      EXPECT_EQ(eth.getbuysellinfo().second, "sell_side_tp");
    }
  }
}

TEST_F(StopLoss, BtcOrderComesLastAndFollowsCoinSalesOrItsOwnSignals) {
  struct Case {
    const char* what;
    std::vector<double> btc;
    Position btcpos;
    int range;
    const char* drop_limit;
    double coin_price;  // below 95 sells the coin
    std::vector<std::string> orders;
    double btc_price;
  };
  const std::vector<double> rising{30000, 30100, 30200, 30300}, falling{30000, 30100, 30150, 30160},
      curving_up{30000, 30010, 30030, 30060};
  const std::vector<Case> cases{
      {"coin sold, BTC healthy: sold at the ticker",
       rising,
       {0.01, 30300},
       0,
       "-0.5",
       90,
       {"ETH/BTC", "BTC/USDT"},
       0.0},
      {"nothing to do", rising, {0.01, 30300}, 0, "-0.5", 99, {}, 0.0},
      {"BTC below its own stop", rising, {0.01, 40000}, 0, "-0.5", 99, {"BTC/USDT"}, 30300.0},
      {"BTC below its stop but dust", rising, {0.0003, 40000}, 0, "-0.5", 99, {}, 0.0},
      {"falling curve, side market", falling, {0.01, 30160}, 0, "-0.5", 99, {"BTC/USDT"}, 30160.0},
      {"falling curve and a coin sale",
       falling,
       {0.01, 30160},
       -1,
       "-0.5",
       90,
       {"ETH/BTC", "BTC/USDT"},
       30160.0},
      {"curving up never flags", curving_up, {0.01, 30060}, 0, "-0.5", 99, {}, 0.0},
      {"bull: trend below the drop limit", falling, {0.01, 30160}, 1, "-500", 99, {"BTC/USDT"}, 30160.0},
      {"bull: trend above the drop limit", falling, {0.01, 30160}, 1, "-2000", 99, {}, 0.0},
  };
  for (const auto& c : cases) {
    strat.strat_setrange(c.range, "any", std::nullopt);
    strat.config["trend_short_drop_limit"] = c.drop_limit;
    add_btc(c.btc, c.btcpos);
    add("ETH/BTC", {100, 100, 100, c.coin_price}, Position{1.0, 100.0, 0.0, 1});
    const OrderList orders = check({"ETH/BTC", "BTC/USDT"});
    EXPECT_EQ(names(orders), c.orders) << c.what;
    if (!orders.empty()) {
      EXPECT_EQ(orders.back().orderprice, c.btc_price) << c.what;
      EXPECT_EQ(orders.back().ordertype, "sell");
    }
  }
}

TEST_F(StopLoss, BtcIsExaminedFirstWhereverItIsListed) {
  add("ETH/BTC", {100, 100, 100, 90});
  add("XRP/BTC", {100, 100, 100, 80});
  add("ADA/BTC", {100, 100, 100, 99});
  strat.dbg_module = 6;
  OrderList orders;
  const std::string text = printed_by([&] { orders = check({"XRP/BTC", "ADA/BTC", "ETH/BTC", "BTC/USDT"}); });
  EXPECT_EQ(names(orders), (std::vector<std::string>{"XRP/BTC", "ETH/BTC", "BTC/USDT"}));
  EXPECT_LT(text.find("coin BTC/USDT"), text.find("coin XRP/BTC"));
}

TEST_F(StopLoss, SalesAreCountedAndStoredInBacktestsOnly) {
  add("ETH/BTC", {100, 100, 100, 90}, Position{1.0, 100.0, 0.0, -99, "buy_trend"});
  add("XRP/BTC", {100, 100, 100, 90}, Position{1.0, 100.0, 0.0, -99, ""});

  check({"BTC/USDT", "ETH/BTC", "XRP/BTC"});
  ASSERT_TRUE(strat.stratinfo.contains("buysell"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(strat.stratinfo.at("buysell")));
  EXPECT_EQ(pairs.at("ETH/BTC").getbuysellinfo().second, "sell_sl");

  check({"BTC/USDT", "ETH/BTC", "XRP/BTC"}, "stoploss/backtest");
  check({"BTC/USDT", "ETH/BTC"}, "stoploss/backtest");
  EXPECT_EQ(std::get<BuySellCounts>(strat.stratinfo.at("buysell")),
            (BuySellCounts{{"buy_trend,sell_sl", 2}, {",sell_sl", 1}}));

  // A map already in the store is counted in place by the bot too.
  check({"BTC/USDT", "ETH/BTC"});
  EXPECT_EQ(std::get<BuySellCounts>(strat.stratinfo.at("buysell")).at("buy_trend,sell_sl"), 3);
}

TEST_F(StopLoss, ProtocolWithoutTheSaleLineBelowDebugFour) {
  strat.dbg_module = 3;
  add("ETH/BTC", {100, 100, 100, 94}, Position{1.0, 100.0, 100.0, 0});
  std::ostringstream log;
  OrderList orders;
  EXPECT_EQ(printed_by([&] {
              orders = check({"BTC/USDT", "ETH/BTC"}, "stoploss/backtest", &log);
            }),
            "\n20231114_03:00:00 - check stoploss\n");
  EXPECT_EQ(orders.size(), 2u);
  EXPECT_EQ(log.str(),
            "- ETH/BTC   : market range 0, coin range 0\n"
            "-           : buyprice 100.000000, coinprice 94.000000, sl 95.000000\n");
}

TEST_F(StopLoss, WithoutBtcThePogramIsAskedToEnd) {
  add("ETH/BTC", {100, 100, 100, 90});
  std::optional<int> code;
  const std::string text = printed_by([&] {
    try {
      check({"ETH/BTC"});
    } catch (const ExitRequest& e) {
      code = e.code;
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text, "\nInternal error - didn't get BTC/USDT in the list 'ownedpairs'\n\n");
  EXPECT_THROW(check({}), std::out_of_range);
}

TEST_F(StopLoss, TooFewCandlesSkipTheStopOfThatPair) {
  add("ETH/BTC", {100, 100, 50});  // three rows, four needed
  add("XRP/BTC", {100, 100, 100, 50});
  OrderList orders;
  const std::string text = printed_by([&] { orders = check({"BTC/USDT", "ETH/BTC", "XRP/BTC"}); });
  EXPECT_EQ(names(orders), (std::vector<std::string>{"XRP/BTC", "BTC/USDT"}));
  EXPECT_EQ(text,
            "\nError:\n\nstrat_checkstoploss: got only 3 last candles from expected 4 for pair ETH/BTC!\n\n");
}

TEST_F(StopLoss, CacheGetsAnEmptyBtcEntryWhenEnabled) {
  add("ETH/BTC", {100, 100, 100, 90});
  check({"BTC/USDT", "ETH/BTC"});
  EXPECT_TRUE(strat.cache.empty());
  strat.strat_loadconfigdict({{"cache_enable", "yes"}});
  check({"BTC/USDT", "ETH/BTC"});
  ASSERT_EQ(strat.cache.size(), 1u);
  EXPECT_TRUE(strat.cache.at("BTC/USDT").empty());
}

TEST_F(StopLoss, TheCheckStampIsTheNewestCandleInLocalTime) {
  // Central European time as a rule, so no zone database is needed: +1 h in
  // winter, +2 h in summer. The newest candle starts 3 h after the first.
  const testing::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  strat.setdebug(2);
  struct Case {
    std::int64_t start;
    const char* stamp;
  };
  for (const Case& c :
       {Case{PairBuilder::kStart, "20231114_04:00:00"}, Case{1689292800, "20230714_05:00:00"}}) {
    QZPair btc = PairBuilder("BTC/USDT").start(c.start).prices({30000, 30100, 30200, 30300}).build();
    btc.setamount(0.01);
    btc.setath(30300);
    pairs.insert_or_assign("BTC/USDT", std::move(btc));
    const std::string text = printed_by([&] { check({"BTC/USDT"}); });
    EXPECT_EQ(text, std::string("\n") + c.stamp + " - check stoploss\n") << c.start;
  }
}

// ---- missing candles, in both checks and both layouts ----

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// Settings that serve both checks: stops over 12 candles (average move and
// BTC trend), coin trends over 4; ATR mode stops 3 average moves below the
// high, percent mode 5 %.
class StopLossGaps : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    strat.candleseconds = kHour;
    strat.strat_loadconfigdict({{"sl_usage", "yes"},
                                {"dustlimit_usdt", "10"},
                                {"trend_short_drop_limit", "-0.5"},
                                {"sl_candlecount", "12"},
                                {"sl_side_tp", "50"},
                                {"sl_loss", "-5"},
                                {"sl_side_sl", "-50"},
                                {"len_short_min", "12"},
                                {"sl_trendcheckcandles", "4"},
                                {"sl_trendcheck_moon", "2"},
                                {"sl_trendcheck_bull", "1"},
                                {"sl_factor", "1.5"}});
    strat.strat_setrange(0, "side", std::nullopt);
  }
  void atr_mode() { strat.strat_loadconfigdict({{"sl_useatr", "yes"}, {"sl_loss", "-3"}}); }

  // `usdt` in the layout of the test's parameter: the backtester's (a gap is
  // 0.0) or the bot's live one (a gap is a candle that never came, -1.0).
  void add(const std::string& name, std::vector<double> usdt, double amount, double ath) {
    const bool live = GetParam();
    if (!live)
      for (double& p : usdt) p = std::isnan(p) ? 0.0 : p;
    PairBuilder b = name == "BTC/USDT" ? PairBuilder(name) : PairBuilder(name).btc_usdt(1.0);
    b.prices(std::move(usdt));
    QZPair p = live ? b.build_live() : b.build();
    p.setamount(amount);
    p.setath(ath);
    pairs.insert_or_assign(name, std::move(p));
  }

  // Orders of both checks, by pair name ("<pair> <price>" with `priced`).
  std::vector<std::vector<std::string>> orders(bool priced = false) {
    PairList owned;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) owned.push_back(&it.value());
    std::vector<std::vector<std::string>> out;
    for (bool newer : {false, true}) {
      const OrderList l = newer ? strat.strat_checkstoploss_new(owned, "stoploss/bot")
                                : strat.strat_checkstoploss(owned, "stoploss/bot");
      std::vector<std::string> names;
      for (const auto& o : l)
        names.push_back(priced ? o.orderpairname + " " + std::to_string(o.orderprice) : o.orderpairname);
      out.push_back(names);
    }
    return out;
  }

  MinimalStrategy strat;
  PairDict pairs;
};

// BTC rising 10 USDT an hour over 14 candles.
std::vector<double> btc_rising() {
  std::vector<double> y(14);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 30000.0 + 10.0 * static_cast<double>(i);
  return y;
}

TEST_P(StopLossGaps, AGapInTheBtcTrendWindowSellsNothing) {
  // Rows 2 .. 13 are the trend window, the newest row, one back, mid and oldest.
  for (std::size_t row : {13u, 12u, 8u, 2u}) {
    std::vector<double> btc = btc_rising();
    btc[row] = kGap;
    add("BTC/USDT", btc, 1.0, 30130.0);
    using Names = std::vector<std::string>;
    EXPECT_EQ(orders(), (std::vector<Names>{{}, {}})) << "gap in row " << row;
  }
}

TEST_P(StopLossGaps, AGapInTheAverageMoveKeepsTheStop) {
  // A coin 10 % under its high moving 1 USDT a candle: average move 1, stop at
  // 97 in ATR mode, sold. The gap's row: newest, one back, six back, oldest of
  // the 13 rows of the average move.
  atr_mode();
  add("BTC/USDT", btc_rising(), 1.0, 30130.0);
  std::vector<double> coin(16);
  for (std::size_t i = 0; i < coin.size(); ++i) coin[i] = i % 2 == 0 ? 90.0 : 91.0;
  add("ETH/BTC", coin, 1.0, 100.0);
  using Names = std::vector<std::string>;
  const std::vector<Names> sold{{"ETH/BTC", "BTC/USDT"}, {"ETH/BTC", "BTC/USDT"}};
  ASSERT_EQ(orders(), sold);
  for (std::size_t row : {15u, 14u, 9u, 3u}) {
    std::vector<double> gap = coin;
    gap[row] = kGap;
    add("ETH/BTC", gap, 1.0, 100.0);
    EXPECT_EQ(orders(), sold) << "gap in row " << row;
  }
}

TEST_P(StopLossGaps, RowsBeforeThePairsFirstPriceGiveNoAverageMoveAndNoTrend) {
  testing::TempDir dir;
  const auto log = dir.path() / "sl.log";
  setup_file_logging(log.string(), LogLevel::info);
  // Listed 6 candles ago, 10 % under its high: too young for an average move
  // over 12 candles. In ATR mode that leaves no stop; in percent mode the stop
  // holds. BTC, listed as late and falling, is not judged by its trend.
  std::vector<double> btc(14, kGap), coin(14, kGap);
  for (std::size_t i = 8; i < 14; ++i) btc[i] = 30000.0 - 50.0 * static_cast<double>(i * i);
  for (std::size_t i = 8; i < 14; ++i) coin[i] = 90.0;
  add("BTC/USDT", btc, 1.0, 30000.0);
  add("ETH/BTC", coin, 1.0, 100.0);
  using Names = std::vector<std::string>;
  EXPECT_EQ(orders(), (std::vector<Names>{{"ETH/BTC", "BTC/USDT"}, {"ETH/BTC", "BTC/USDT"}}));
  atr_mode();
  EXPECT_EQ(orders(), (std::vector<Names>{{}, {}}));
  shutdown_logging();
  const std::string text = testing::TempDir::read(log);
  EXPECT_NE(text.find("strat_checkstoploss: ETH/BTC has no price in all of its newest 13 candles; no average "
                      "move and no stop this time"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("strat_checkstoploss: BTC/USDT has no price in all of its newest 13 candles; no average "
                "move and no trend test"),
      std::string::npos)
      << text;
}

// A newest close that is no price (0, negative, not finite; a NaN is a
// missing candle) counts as a missing candle: the close before it stands for
// the stops and the order, and no trend is read at it. Over trends of 3
// closes, that close carried over the newest candle bent BTC's parabola down
// and sold BTC.
TEST_P(StopLossGaps, ANewestCloseThatIsNoPriceIsAMissingCandle) {
  strat.strat_loadconfigdict(
      {{"sl_candlecount", "3"}, {"len_short_min", "3"}, {"sl_trendcheckcandles", "3"}});
  const double inf = std::numeric_limits<double>::infinity();
  using Texts = std::vector<std::string>;
  for (double bad : {0.0, -1.0, -5.0, kGap, inf, -inf}) {
    // BTC rising to its high (and on); ETH 10 % below its high of 100 at its
    // last close.
    const std::vector<double> btc{30000, 30100, 30200, 30300}, eth{100, 100, 100, 90};
    for (const char* at : {"BTC/USDT", "ETH/BTC"}) {
      std::vector<double> b = btc, e = eth;
      b.push_back(std::string(at) == "BTC/USDT" ? bad : 30400.0);
      e.push_back(std::string(at) == "ETH/BTC" ? bad : 90.0);
      pairs = PairDict{};
      add("BTC/USDT", b, 1.0, 30300.0);
      EXPECT_EQ(orders(true), (std::vector<Texts>{{}, {}})) << at << " newest " << bad;
      add("ETH/BTC", e, 1.0, 100.0);
      const Texts sold{"ETH/BTC 90.000000", "BTC/USDT 0.000000"};
      EXPECT_EQ(orders(true), (std::vector<Texts>{sold, sold})) << at << " newest " << bad;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StopLossGaps, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Live" : "Backtest"; });

}  // namespace
}  // namespace qz
