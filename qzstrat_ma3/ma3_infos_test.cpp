#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "qzsim/clock.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/ma3_config.h"
#include "testsupport/pair_builder.h"

namespace {

using qz::testing::PairBuilder;

constexpr int kRows = 50;
constexpr std::int64_t kNewest = PairBuilder::kStart + (kRows - 1) * PairBuilder::kPeriod;
// 2023-11-16 01:15:30 UTC: the current 1h candle started at 01:00.
constexpr double kNow = kNewest + std::int64_t{15} * 60 + 30;

struct InfoTest : ::testing::Test {
  qz::TradeMA3Strategy strat;
  qz::PairDict pairs;
  qz::sim::ManualClock clock{kNow};

  void SetUp() override {
    pairs.insert_or_assign("BTC/USDT",
                           PairBuilder("BTC/USDT").prices(std::vector<double>(kRows, 30000.0)).build());
    std::vector<double> eth(kRows, 0.01);
    eth[49] = 0.0123456, eth[48] = 0.012, eth[43] = 0.0125, eth[25] = 0.01;
    pairs.insert_or_assign("ETH/BTC", PairBuilder("ETH/BTC").prices(eth).build());
    std::vector<double> xrp(kRows, 0.00004567);
    xrp[25] = 0.0;  // no price a day ago: the change is infinite
    pairs.insert_or_assign("XRP/BTC", PairBuilder("XRP/BTC").prices(xrp).build());
    pairs.insert_or_assign("LTC/BTC",
                           PairBuilder("LTC/BTC").prices(std::vector<double>(kRows, 0.004)).build());
    pairs.at("ETH/BTC").setamount(12.5);

    qz::StratConfig cfg = qz::testing::ma3_config();
    cfg.insert_or_assign("cache_enable", "yes");
    cfg.insert_or_assign("show_prices", "eth/usdt xrp/btc BTC/USDT xyz/usdt");
    strat.strat_loadconfigdict(cfg);
    strat.strat_getcrontab();
    strat.strat_setrangecoins("ETH/BTC XRP/BTC");
    strat.set_clock(&clock);

    // Linear trends as this candle's refresh left them.
    strat.last_trendcheck_lin = kNewest;
    lin("ETH/BTC", {0.3, 0.9, 40, 1.0}, {-0.2, 0.8, 16, 1.0});
    lin("XRP/BTC", {0.1, 0.5, 20, 1.0}, {0.4, 0.6, 8, 1.0});
    // Quadratic searches answered by their cache entries (long 20..40, short 4..8).
    quad("BTC/USDT", "0.95,0.5,0.5,40,1.0", "0.9,0.3,0.3,8,0.5");
    quad("ETH/BTC", "0.9,0.8,0.8,24,0.5", "0.9,0.1,0.1,8,0.1");
    quad("XRP/BTC", "0.8,0.25,0.2,40,0.1", "0.9,0.1,0.1,8,0.1");
    quad("LTC/BTC", "0.85,0.0,0.0,20,0.0", "0.9,0.0,0.02,8,0.0");
  }
  void lin(const std::string& name, qz::TrendLin l, qz::TrendLin s) {
    strat.pairdata[name].trend_l = l;
    strat.pairdata[name].trend_s = s;
  }
  void quad(const std::string& name, const std::string& long_entry, const std::string& short_entry) {
    const std::string t = std::to_string(kNewest);
    strat.get_cache()[name].insert_or_assign("qs_" + t + "_20_40", long_entry);
    strat.get_cache()[name].insert_or_assign("qs_" + t + "_4_8", short_entry);
  }
  std::string create() {
    return qz::testing::stdout_of([&] {
      strat.strat_clearinfo();
      strat.strat_createinfos(pairs);
    });
  }
  std::string info(const std::string& type) const { return std::get<std::string>(strat.stratinfo.at(type)); }
};

TEST_F(InfoTest, AllThreeTexts) {
  EXPECT_EQ(create(),
            "\nstrat_createinfos:\n- create info for: show_commontrend\n- create info for: show_bestpairs\n"
            "- create info for: show_prices\n\n\n");
  EXPECT_EQ(info("show_commontrend"),
            "INFO MESSAGE\n\n<pre>Current Market Trend (20231116_01:00)</pre>\n\n"
            "<pre>Common trend (longterm)   0.200</pre>\n<pre>Common trend (shortterm)  0.100</pre>\n"
            "<pre>Range:        bull</pre>");
  EXPECT_EQ(
      info("show_bestpairs"),
      "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231116_01:00)</pre>\n"
      "\n<pre>ETH/BTC   :  amount 12.500000</pre>\n<pre>   -   long trend 0.800, len  24, r2 0.900</pre>"
      "\n<pre>BTC/USDT  :  amount 0.000000</pre>\n<pre>   -   long trend 0.500, len  40, r2 0.950</pre>"
      "\n<pre>LTC/BTC   :  amount 0.000000</pre>\n<pre>   -   long trend 0.000, len  20, r2 0.850</pre>");
  EXPECT_EQ(info("show_prices"),
            "INFO MESSAGE\n\n<pre>Price Changes (20231116_01:00)</pre>\n\n"
            "<pre>ETH      : $123.46</pre>\n<pre>+2.9% (1h), -1.2% (6h), +23.5% (24h)</pre>\n"
            "<pre>XRP      : 0.00004567btc</pre>\n<pre>+0.0% (1h), +0.0% (6h), +inf% (24h)</pre>\n"
            "<pre>BTC      : $30000.00</pre>\n<pre>+0.0% (1h), +0.0% (6h), +0.0% (24h)</pre>\n"
            "<pre>XYZ/BTC  : --- (coin pair not in used pairs)</pre>\n"
            "<pre>Range:      bull</pre>");
}

TEST_F(InfoTest, RangeNameFollowsTheChosenTrend) {
  struct Case {
    qz::TrendLin eth_s;
    const char* range;
  } cases[] = {
      // The short mean (0.1) fits better than the long one: side.
      {{-0.2, 0.95, 16, 1.0}, "side"},
      // The short mean drops below the limit: badbear.
      {{-2.6, 0.1, 16, 1.0}, "badbear"},
  };
  for (const Case& c : cases) {
    lin("ETH/BTC", {0.3, 0.9, 40, 1.0}, c.eth_s);
    create();
    EXPECT_NE(info("show_commontrend").find(std::string("Range:        ") + c.range), std::string::npos)
        << info("show_commontrend");
  }
}

TEST_F(InfoTest, SwitchesAndSettingValues) {
  strat.strat_loadconfigdict({{"show_commontrend", "Yes"}, {"show_prices", "NONE"}});
  strat.config.erase("show_bestpairs");
  EXPECT_EQ(
      create(),
      "\nstrat_createinfos:\n- setting for show_commontrend: Yes\n- setting for show_prices: NONE\n\n\n");
  EXPECT_TRUE(strat.stratinfo.empty());
}

TEST_F(InfoTest, NoQualifyingPair) {
  strat.strat_loadconfigdict({{"coin_bull_trend", "5.0"}});
  create();
  EXPECT_EQ(info("show_bestpairs"),
            "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231116_01:00)</pre>\n"
            "\n<pre>--- (no pair above the min_r2 limit)</pre>");
}

// A text that fails costs only itself; names from the settings are escaped.
TEST_F(InfoTest, EachTextOnItsOwn) {
  strat.config.erase("candle_length");
  strat.strat_loadconfigdict({{"show_prices", "a<b>/btc eth/btc"}});
  const std::string out = create();
  EXPECT_NE(out.find("Error - strat_createinfos(): text show_prices not built (pair 'ETH/BTC')"),
            std::string::npos);
  EXPECT_TRUE(strat.stratinfo.contains("show_commontrend"));
  EXPECT_TRUE(strat.stratinfo.contains("show_bestpairs"));
  EXPECT_FALSE(strat.stratinfo.contains("show_prices"));

  strat.strat_loadconfigdict({{"candle_length", "1h"}});
  create();
  EXPECT_NE(info("show_prices").find("<pre>A&lt;B&gt;/BTC : --- (coin pair"), std::string::npos)
      << info("show_prices");
}

TEST_F(InfoTest, MissingSettingOrTimeTableFailsBeforeAnyText) {
  strat.config.erase("coin_bull_trend");
  EXPECT_THROW(create(), std::out_of_range);
  EXPECT_TRUE(strat.stratinfo.empty());
  qz::TradeMA3Strategy fresh;
  fresh.strat_loadconfigdict(qz::testing::ma3_config());
  EXPECT_THROW(fresh.strat_createinfos(pairs), std::logic_error);
}

}  // namespace
