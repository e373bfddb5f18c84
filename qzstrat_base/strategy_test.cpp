/*
 * Checks the state a strategy object keeps between calls: settings, info store, pair data, trend
 * cache, range coins and debug level. Each test builds its own strategy, so nothing carries over
 * from one to the next. The tests work on a MinimalStrategy, except the stop-loss test, whose
 * subclass records the arguments that reach its override.
 */
#include "qzstrat_base/strategy.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/convert.h"
#include "testsupport/pair_builder.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

using testing::MinimalStrategy;

TEST(Strategy, NewObjectState) {
  MinimalStrategy s;
  EXPECT_EQ(s.strat_getrange(), (MarketRange{0, "none", std::nullopt}));
  EXPECT_TRUE(s.strat_getallpairdata().empty());
  EXPECT_TRUE(s.config.empty());
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_EQ(s.getdebug(), 0);
  EXPECT_EQ(s.cache_enabled, 0);
  EXPECT_TRUE(s.cache.empty());
  EXPECT_FALSE(s.rangecoins.has_value());
}

TEST(Strategy, DebugLevelFromNumberOrText) {
  MinimalStrategy s;
  s.setdebug(5);
  EXPECT_EQ(s.getdebug(), 5);
  s.setdebug("5");
  EXPECT_EQ(s.getdebug(), 5);
  // A text that is no number throws and also drops the level to 0; the 5 set before is not kept.
  EXPECT_THROW(s.setdebug("x"), ConversionError);
  EXPECT_EQ(s.getdebug(), 0);
  // Beyond int the level clamps instead of wrapping around.
  const int hi = std::numeric_limits<int>::max(), lo = std::numeric_limits<int>::min();
  // 4294967300 is 2^32 + 4, so a plain cut to 32 bits would give 4 instead of the limit.
  // 2147483648 and -2147483649 lie one step outside a 32-bit int on either side, and 1e18 takes
  // the path of a number instead of a text.
  for (const auto& [value, level] : std::vector<std::pair<Value, int>>{{"4294967300", hi},
                                                                       {"2147483648", hi},
                                                                       {Value(1e18), hi},
                                                                       {"-2147483649", lo},
                                                                       {"-99999999999", lo}}) {
    s.setdebug(value);
    EXPECT_EQ(s.getdebug(), level) << value.to_text();
  }
}

TEST(Strategy, InfoStore) {
  MinimalStrategy s;
  // Reading an absent type stores "no value" under it.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.strat_getoneinfo("buysell")));
  ASSERT_TRUE(s.stratinfo.contains("buysell"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.stratinfo.at("buysell")));

  s.strat_addinfo("show_prices", std::string("first"));
  s.strat_addinfo("show_prices", std::string("second"));
  EXPECT_EQ(std::get<std::string>(s.strat_getoneinfo("show_prices")), "second");
  s.strat_addinfo("buysell", BuySellCounts{{"a,sell_sl", 2}});
  EXPECT_EQ(std::get<BuySellCounts>(s.strat_getoneinfo("buysell")).at("a,sell_sl"), 2);
  // Two entries remain: the counts fill the "buysell" entry that the first read created, and the
  // second "show_prices" text replaced the first.
  EXPECT_EQ(s.stratinfo.size(), 2u);

  s.strat_clearinfo();
  EXPECT_TRUE(s.stratinfo.empty());
}

TEST(Strategy, PairDataIsStoredWhole) {
  MinimalStrategy s;
  // Unlike strat_getoneinfo, asking for an unknown pair adds no entry, which the next check
  // confirms.
  EXPECT_FALSE(s.strat_getpairdata("ETH/BTC").has_value());
  EXPECT_TRUE(s.strat_getallpairdata().empty());

  StratPairData d;
  d.trend_q = TrendQuad{0.5, 0.9, 24, 0.6, -1.0};
  d.trend_l = TrendLin{0.1, 0.8, 12};
  s.strat_setpairdata("ETH/BTC", d);
  // trend_l stays empty here, so a store that merged would still show the 0.1 trend of d
  // afterwards.
  StratPairData e;
  e.trend_q = TrendQuad{1.5, 0.7, 28, 1.6, 2.0};
  s.strat_setpairdata("ETH/BTC", e);
  const auto got = s.strat_getpairdata("ETH/BTC");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->trend_q, e.trend_q);
  EXPECT_FALSE(got->trend_l.has_value());  // replaced, not merged
  EXPECT_EQ(s.strat_getallpairdata().size(), 1u);
}

TEST(Strategy, RangeCoinsAreUpperCasedAsTheyAre) {
  MinimalStrategy s;
  // The two spaces in the text are deliberate: only letters may change, not the spacing.
  s.strat_setrangecoins("eth/btc  xrp/btc");
  EXPECT_EQ(s.rangecoins, "ETH/BTC  XRP/BTC");
}

TEST(Strategy, RangeCoinNamesFollowTheText) {
  MinimalStrategy s;
  s.strat_setrangecoins("btc/usdt  eth/btc");
  // Each single space separates, so two in a row enclose an empty name. The call is repeated to
  // show that an unchanged text gives the same names again.
  EXPECT_EQ(s.strat_rangecoin_names(), (std::vector<std::string>{"BTC/USDT", "", "ETH/BTC"}));
  EXPECT_EQ(s.strat_rangecoin_names(), (std::vector<std::string>{"BTC/USDT", "", "ETH/BTC"}));
  // A text set again, or written directly, is split anew.
  s.strat_setrangecoins("ltc/btc");
  EXPECT_EQ(s.strat_rangecoin_names(), (std::vector<std::string>{"LTC/BTC"}));
  // This write bypasses strat_setrangecoins, so the names have to follow the text itself and not
  // rely on the setter being called.
  s.rangecoins = "xrp/btc ada/btc";
  EXPECT_EQ(s.strat_rangecoin_names(), (std::vector<std::string>{"XRP/BTC", "ADA/BTC"}));
  // An empty text is still a text and gives one empty name, not an empty list.
  s.rangecoins = "";
  EXPECT_EQ(s.strat_rangecoin_names(), (std::vector<std::string>{""}));
}

TEST(Strategy, ClearStratStartsTheRangeAnewAndKeepsSettingsAndCache) {
  MinimalStrategy s;
  // Every kind of state is filled before the clearing, so that each check below tells a kept value
  // from a default one. Loading "cache_enable" as "yes" is what turns cache_enabled to 1.
  s.strat_loadconfigdict({{"len_min", "12"}, {"cache_enable", "yes"}});
  s.strat_setrange(1, "bull", RangeTrends{0.1, 0.9, 0.2, 0.8});
  s.strat_setpairdata("ETH/BTC", StratPairData{});
  s.strat_addinfo("show_prices", std::string("x"));
  s.cache["ETH/BTC"]["q_1_4"] = "1,2,3,4";
  s.strat_setrangecoins("eth/btc");
  s.setdebug(3);

  s.strat_clearstrat();
  EXPECT_TRUE(s.strat_getallpairdata().empty());
  EXPECT_TRUE(s.stratinfo.empty());
  EXPECT_EQ(s.config.at("len_min"), Value("12"));
  EXPECT_EQ(s.strat_getrange(), (MarketRange{0, "none", std::nullopt}));
  EXPECT_EQ(s.cache.size(), 1u);
  EXPECT_EQ(s.cache_enabled, 1);
  EXPECT_EQ(s.rangecoins, "ETH/BTC");
  EXPECT_EQ(s.getdebug(), 3);
}

TEST(Strategy, SetCacheThenGetCacheIsTheSameMap) {
  MinimalStrategy s;
  TrendCache m;
  m["ETH/BTC"]["l_100_4"] = "0.5,0.9";
  s.set_cache(std::move(m));
  TrendCache& c = s.get_cache();
  // The addresses must match: get_cache hands out the member itself, so the pair written through c
  // below counts in s.cache.
  EXPECT_EQ(&c, &s.cache);
  c["XRP/BTC"]["l_100_4"] = "1,1";
  EXPECT_EQ(s.cache.size(), 2u);
  s.set_cache(TrendCache());
  EXPECT_TRUE(s.get_cache().empty());
}

// The check the programs call hands over to the one in use, arguments as given.
class RecordingStrategy : public MinimalStrategy {
 public:
  OrderList strat_checkstoploss_old(const PairList& ownedpairs, const std::string& strattype,
                                    std::ostream* logfile) override {
    seen_pairs = ownedpairs.size();
    seen_type = strattype;
    seen_log = logfile;
    // One order is returned so that the test can see the answer travel back through the caller.
    return {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1, TradeOrder::IMMEDIATELY)};
  }
  std::size_t seen_pairs = 0;
  std::string seen_type;
  // Starts as a non-null marker that is never dereferenced. With nullptr as the start value, the
  // test could not tell a null log that was passed on from one that never arrived.
  std::ostream* seen_log = reinterpret_cast<std::ostream*>(1);
};

TEST(Strategy, CheckStopLossCallsTheCheckInUse) {
  RecordingStrategy s;
  QZPair btc = testing::PairBuilder("BTC/USDT").prices({1, 2}).build();
  // No log stream is given, so the override has to receive a null pointer.
  const OrderList orders = s.strat_checkstoploss({&btc}, "stoploss/bot");
  EXPECT_EQ(orders.size(), 1u);
  EXPECT_EQ(s.seen_pairs, 1u);
  EXPECT_EQ(s.seen_type, "stoploss/bot");
  EXPECT_EQ(s.seen_log, nullptr);
}

}  // namespace
}  // namespace qz
