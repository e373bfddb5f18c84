#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzhelper/logging.h"
#include "qzsim/clock.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/pair_builder.h"
#include "testsupport/quadreg_config.h"
#include "testsupport/tempdir.h"

namespace {

using qz::testing::CapturedStdout;
using qz::testing::PairBuilder;

constexpr int kRows = 50;
// 2023-11-16 01:15:30 UTC: the current 1h candle started at 01:00.
constexpr double kNow = PairBuilder::kStart + std::int64_t{49} * 3600 + std::int64_t{15} * 60 + 30;

std::vector<double> line(double first, double step, int rows = kRows) {
  std::vector<double> p;
  p.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) p.push_back(first + step * i);
  return p;
}

struct InfoTest : ::testing::Test {
  qz::TradeQuadRegStrategy strat;
  qz::PairDict pairs;
  qz::sim::ManualClock clock{kNow};

  void SetUp() override {
    // USDT prices: BTC 30000 + 50 i, ETH 500 + 2 i, XRP 0.2 - 0.0001 i, LTC 40.
    add("BTC/USDT", line(30000.0, 50.0));
    add("ETH/BTC", line(0.05, 0.0002));
    add("XRP/BTC", line(0.00002, -1e-8));
    add("LTC/BTC", std::vector<double>(kRows, 0.004));
    configure(qz::testing::quadreg_config());
    strat.strat_setrangecoins("ETH/BTC");
    strat.set_clock(&clock);

    // Trends as a refresh in this candle left them; the refresh then has nothing to do.
    strat.last_trendcheck_quad = pairs.begin()->second.getlastprices().time;
    set_trend("BTC/USDT", {0.5, 0.95, 40, 0.5, 1.0});
    set_trend("ETH/BTC", {0.8, 0.9, 24, 0.8, 0.5});
    set_trend("XRP/BTC", {0.25, 0.8, 40, 0.2, 0.1});
    set_trend("LTC/BTC", {0.0, 0.85, 8, 0.0, 0.0});
    pairs.at("ETH/BTC").setamount(12.5);
    pairs.at("XRP/BTC").setamount(100.0);
  }
  void add(const std::string& name, std::vector<double> prices) {
    pairs.insert_or_assign(name, PairBuilder(name).prices(std::move(prices)).build());
  }
  void configure(const qz::StratConfig& config) {
    strat.strat_loadconfigdict(config);
    strat.strat_getcrontab();
  }
  void set_trend(const std::string& name, qz::TrendQuad q) {
    qz::StratPairData d = strat.strat_getpairdata(name).value_or(qz::StratPairData{});
    d.trend_q = q;
    strat.strat_setpairdata(name, d);
  }
  // Runs the information step; returns the console output.
  std::string create() {
    CapturedStdout out;
    strat.strat_clearinfo();
    strat.strat_createinfos(pairs);
    return out.take();
  }
  std::string info(const std::string& type) const { return std::get<std::string>(strat.stratinfo.at(type)); }
};

// ETH/BTC alone is the market: its straight line rises 2 USDT a candle, and the
// fitted windows end at 596 USDT, so both market trends are 200 / 596 = 0.3356.
TEST_F(InfoTest, MarketTrendText) {
  const std::string console = create();
  EXPECT_EQ(info("show_commontrend"),
            "INFO MESSAGE\n\n<pre>Current Market Trend (20231116_01:00)</pre>\n\n"
            "<pre>Common trend (longterm)   0.336</pre>\n"
            "<pre>Common trend (shortterm)  0.336</pre>\n"
            "<pre>Range:        bull</pre>");
  EXPECT_EQ(console,
            "- create info for: show_commontrend\n"
            "- create info for: show_bestpairs\n"
            "- create info for: show_prices\n");
}

TEST_F(InfoTest, BestPairsText) {
  create();
  // XRP/BTC has r2 exactly 0.8 and is left out; LTC/BTC's trend of exactly
  // 0.0 and window of exactly len_min are still good enough.
  EXPECT_EQ(info("show_bestpairs"),
            "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231116_01:00)</pre>\n"
            "\n<pre>ETH/BTC   :  amount 12.500000</pre>"
            "\n<pre>   -   long trend 0.800, len  24, r2 0.900</pre>"
            "\n<pre>BTC/USDT  :  amount 0.000000</pre>"
            "\n<pre>   -   long trend 0.500, len  40, r2 0.950</pre>"
            "\n<pre>LTC/BTC   :  amount 0.000000</pre>"
            "\n<pre>   -   long trend 0.000, len   8, r2 0.850</pre>");
}

TEST_F(InfoTest, BestPairsFilters) {
  struct Case {
    const char* what;
    qz::TrendQuad q;
    bool allowbuy;
    std::optional<qz::TrendQuad> short_trend;
    bool listed;
  } cases[] = {
      {"good", {0.8, 0.9, 24, 0.8, 0.5}, true, std::nullopt, true},
      {"falling", {-0.001, 0.9, 24, 0.8, 0.5}, true, std::nullopt, false},
      {"r2 at 0.8", {0.8, 0.8, 24, 0.8, 0.5}, true, std::nullopt, false},
      {"short window", {0.8, 0.9, 7, 0.8, 0.5}, true, std::nullopt, false},
      {"bending down", {0.8, 0.9, 24, 0.8, -0.01}, true, std::nullopt, false},
      {"not allowed", {0.8, 0.9, 24, 0.8, 0.5}, false, std::nullopt, false},
      {"short trend weak", {0.8, 0.9, 24, 0.8, 0.5}, true, qz::TrendQuad{0.3, 0.9, 8, 0.19, 0.1}, false},
      {"short bending down", {0.8, 0.9, 24, 0.8, 0.5}, true, qz::TrendQuad{0.3, 0.9, 8, 0.2, -0.1}, false},
      {"short trend good", {0.8, 0.9, 24, 0.8, 0.5}, true, qz::TrendQuad{0.3, 0.9, 8, 0.2, 0.0}, true},
  };
  for (const auto& c : cases) {
    for (const char* other : {"BTC/USDT", "XRP/BTC", "LTC/BTC"}) set_trend(other, {-1.0, 0.9, 24, 0.0, 0.0});
    set_trend("ETH/BTC", c.q);
    auto data = *strat.strat_getpairdata("ETH/BTC");
    data.trend_qs = c.short_trend;
    strat.strat_setpairdata("ETH/BTC", data);
    pairs.at("ETH/BTC").allowbuy = c.allowbuy;
    create();
    const std::string text = info("show_bestpairs");
    EXPECT_EQ(text.find("ETH/BTC") != std::string::npos, c.listed) << c.what;
    if (!c.listed) {
      EXPECT_TRUE(text.ends_with(")</pre>\n\n<pre>--- (no pair above the min_r2 limit)</pre>")) << c.what;
    }
  }
}

TEST_F(InfoTest, BestPairsListAtMostTenPairs) {
  for (int i = 0; i < 12; ++i) {
    const std::string name = "C" + std::to_string(10 + i) + "/BTC";
    add(name, line(0.01, 0.0));
    set_trend(name, {1.0 + i, 0.9, 24, 0.0, 0.0});
  }
  create();
  const std::string text = info("show_bestpairs");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 2 * 10);
  EXPECT_NE(text.find("C21/BTC"), std::string::npos);  // highest trend first
  EXPECT_EQ(text.find("C11/BTC"), std::string::npos);  // 11th and 12th left out
}

TEST_F(InfoTest, PriceChangesText) {
  create();
  // ETH/BTC: 0.0598 now, 0.0596 one candle, 0.0586 six and 0.055 24 candles before.
  // BTC/USDT: 32450 now, 32400, 32150 and 31250 before.
  EXPECT_EQ(info("show_prices"),
            "INFO MESSAGE\n\n<pre>Price Changes (20231116_01:00)</pre>\n\n"
            "<pre>ETH      : 0.05980btc</pre>\n<pre>+0.3% (1h), +2.0% (6h), +8.7% (24h)</pre>\n"
            "<pre>BTC      : $32450.00</pre>\n<pre>+0.2% (1h), +0.9% (6h), +3.8% (24h)</pre>\n"
            "<pre>Range:      bull</pre>");
}

TEST_F(InfoTest, PriceChangeEntries) {
  strat.config.insert_or_assign("show_prices", "ETH/USDT  ADA/USDT eth A<b xrp/btc");
  create();
  EXPECT_EQ(info("show_prices"),
            "INFO MESSAGE\n\n<pre>Price Changes (20231116_01:00)</pre>\n\n"
            "<pre>ETH      : $598.00</pre>\n<pre>+0.3% (1h), +2.0% (6h), +8.7% (24h)</pre>\n"
            "<pre>         : --- (coin pair not in used pairs)</pre>\n"
            "<pre>ADA/BTC  : --- (coin pair not in used pairs)</pre>\n"
            "<pre>ETH      : --- (coin pair not in used pairs)</pre>\n"
            "<pre>A&lt;B      : --- (coin pair not in used pairs)</pre>\n"
            "<pre>XRP      : 0.00001951btc</pre>\n<pre>-0.1% (1h), -0.3% (6h), -1.2% (24h)</pre>\n"
            "<pre>Range:      bull</pre>");
}

TEST_F(InfoTest, PriceChangesSwitchedOff) {
  for (const char* value : {"none", "NONE", "None"}) {
    strat.config.insert_or_assign("show_prices", value);
    const std::string console = create();
    EXPECT_FALSE(strat.stratinfo.contains("show_prices")) << value;
    EXPECT_NE(console.find(std::string("- setting for show_prices: ") + value + "\n"), std::string::npos);
  }
  strat.config.erase("show_prices");
  EXPECT_EQ(create().find("show_prices"), std::string::npos);
}

TEST_F(InfoTest, PriceChangesLeaveOutWhatTheCandlesCannotGive) {
  // One row: no change at all; three rows: the candle change only.
  add("ADA/BTC", {0.6});
  add("DOT/BTC", {0.5, 0.5, 0.6});
  add("SOL/BTC", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                  0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0});
  for (const char* p : {"ADA/BTC", "DOT/BTC", "SOL/BTC"}) set_trend(p, {0.0, 0.0, 0, 0.0, 0.0});
  strat.config.insert_or_assign("show_prices", "ada/btc dot/btc sol/btc");
  create();
  EXPECT_EQ(info("show_prices"),
            "INFO MESSAGE\n\n<pre>Price Changes (20231116_01:00)</pre>\n\n"
            "<pre>ADA      : 0.6000btc</pre>\n<pre></pre>\n"
            "<pre>DOT      : 0.6000btc</pre>\n<pre>+20.0% (1h)</pre>\n"
            "<pre>SOL      : 0.00000000btc</pre>\n<pre>-100.0% (1h), nan% (6h), nan% (24h)</pre>\n"
            "<pre>Range:      bull</pre>");
}

TEST_F(InfoTest, PriceChangesFollowTheCandleLength) {
  struct Case {
    const char* candle;
    const char* changes;
  } cases[] = {
      {"1d", "<pre>+0.3% (1d)</pre>"},
      {"4h", "<pre>+0.3% (4h), +2.0% (24h)</pre>"},
      {"2h", "<pre>+0.3% (2h), +1.0% (6h), +4.2% (24h)</pre>"},
  };
  for (const auto& c : cases) {
    qz::StratConfig config = strat.config;
    config.insert_or_assign("candle_length", c.candle);
    config.insert_or_assign("check_every4buy", "1d");
    config.insert_or_assign("check_every4sell", "1d");
    config.insert_or_assign("show_prices", "eth/btc");
    configure(config);
    create();
    EXPECT_NE(info("show_prices").find(c.changes), std::string::npos) << c.candle << "\n"
                                                                      << info("show_prices");
    // 01:15 lies in the candle that started at midnight for all three lengths.
    EXPECT_NE(info("show_prices").find("(20231116_00:00)"), std::string::npos) << c.candle;
  }
}

TEST_F(InfoTest, PairSwitchText) {
  create();
  // Bull limits: buy 0.3, sell 0.05, r2 0.81. XRP/BTC is held between them.
  EXPECT_EQ(info("show_pairswitch"),
            "INFO MESSAGE\n\n<pre>Pairs Switch (20231116_01:00)</pre>\n\n"
            "<pre>Best suitable of unowned pairs:   BTC/USDT</pre>\n"
            "<pre>Best suitable of owned pairs:     XRP/BTC</pre>\n"
            "<pre>Range:               bull</pre>");
}

TEST_F(InfoTest, NoSwitchIsProposedInABearMarket) {
  strat.strat_setrangecoins("XRP/BTC");  // a falling market: the mild bear row
  create();
  EXPECT_EQ(info("show_pairswitch"),
            "INFO MESSAGE\n\n<pre>Pairs Switch (20231116_01:00)</pre>\n\n"
            "<pre>Best suitable of unowned pairs:   None</pre>\n"
            "<pre>Best suitable of owned pairs:     None</pre>\n"
            "<pre>Range:               bear</pre>");
  EXPECT_NE(info("show_commontrend").find("<pre>Range:        bear</pre>"), std::string::npos);
}

TEST_F(InfoTest, PairNamesAreEscapedAfterPadding) {
  add("X<Y/BTC", line(0.01, 0.0001));
  set_trend("X<Y/BTC", {2.0, 0.9, 24, 2.0, 0.5});
  strat.config.insert_or_assign("show_prices", "x<y/btc");
  create();
  EXPECT_NE(info("show_bestpairs").find("\n<pre>X&lt;Y/BTC   :  amount 0.000000</pre>"), std::string::npos);
  EXPECT_NE(info("show_prices").find("<pre>X&lt;Y      : 0.01490btc</pre>"), std::string::npos);
  EXPECT_NE(info("show_pairswitch").find("<pre>Best suitable of unowned pairs:   X&lt;Y/BTC</pre>"),
            std::string::npos);
}

TEST_F(InfoTest, OnlyExactlyYesSwitchesATextOn) {
  strat.config.insert_or_assign("show_commontrend", "Yes");
  strat.config.insert_or_assign("show_bestpairs", "yes ");
  strat.config.insert_or_assign("show_pairswitch", "YES");
  strat.config.erase("show_prices");
  const std::string console = create();
  EXPECT_EQ(console, "- setting for show_commontrend: Yes\n- setting for show_bestpairs: yes \n");
  EXPECT_TRUE(strat.stratinfo.empty());

  for (const char* key : {"show_commontrend", "show_bestpairs", "show_pairswitch"}) strat.config.erase(key);
  EXPECT_EQ(create(), "");
  EXPECT_TRUE(strat.stratinfo.empty());
}

TEST_F(InfoTest, AFailingTextIsReportedAndTheOthersAreStillBuilt) {
  strat.pairdata.erase("LTC/BTC");  // no trend: the ranking cannot be made
  const std::string console = create();
  EXPECT_TRUE(strat.stratinfo.contains("show_commontrend"));
  EXPECT_TRUE(strat.stratinfo.contains("show_prices"));
  EXPECT_FALSE(strat.stratinfo.contains("show_bestpairs"));
  EXPECT_FALSE(strat.stratinfo.contains("show_pairswitch"));
  EXPECT_NE(console.find("Error - strat_createinfos(): text show_bestpairs not built"), std::string::npos);
  EXPECT_NE(console.find("Error - strat_createinfos(): text show_pairswitch not built"), std::string::npos);
  EXPECT_NE(console.find("LTC/BTC"), std::string::npos);
}

TEST_F(InfoTest, APriceFailureNamesThePair) {
  strat.config.erase("candle_length");  // needed once a pair is found
  qz::testing::TempDir dir;
  const auto log = dir.path() / "qzbot.log";
  qz::setup_file_logging(log.string(), qz::LogLevel::info);
  const std::string console = create();
  qz::shutdown_logging();
  EXPECT_NE(qz::testing::TempDir::read(log).find(
                "WARNING: Error - strat_createinfos(): text show_prices not built (pair 'ETH/BTC'): "),
            std::string::npos);
  EXPECT_FALSE(strat.stratinfo.contains("show_prices"));
  EXPECT_TRUE(strat.stratinfo.contains("show_pairswitch"));
  EXPECT_NE(console.find("text show_prices not built (pair 'ETH/BTC'): setting 'candle_length'"),
            std::string::npos);
}

TEST_F(InfoTest, SetUpNeedsTheTimeTableAndTheMarketSettings) {
  qz::TradeQuadRegStrategy fresh;
  fresh.strat_loadconfigdict(qz::testing::quadreg_config());
  fresh.strat_setrangecoins("ETH/BTC");
  EXPECT_THROW(fresh.strat_createinfos(pairs), std::logic_error);
  strat.config.erase("side_trend");
  EXPECT_THROW(strat.strat_createinfos(pairs), std::out_of_range);
}

}  // namespace
