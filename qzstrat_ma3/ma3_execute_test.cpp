// The MA3 check driver on pairs whose trends and indicator records the tests
// set (the linear refresh is marked done for the newest candle, so the stored
// trends count). The newest candle is T + 2h; the sell interval is 1h, the
// buy interval 4h; the range coins are "BTC/USDT" alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <variant>

#include "qzhelper/strings.h"
#include "testsupport/capture.h"
#include "testsupport/logged_lines.h"
#include "testsupport/ma3_check_fixture.h"

namespace qz {
namespace {

using testing::ma3_record;
using testing::Ma3Market;

constexpr std::int64_t kNow = Ma3Market::kNewest;
constexpr double kPrice = 0.0078125;  // 100 USDT at 12800

// BTC with the given long trend (the market trend), one held coin that the
// sell pass sells when `bear_coin`.
template <class M = Ma3Market>
void fill(M& m, double btc_trend, bool bear_coin = false) {
  // As BTC is the one range coin, its long trend is also the mean that decides the market range.
  m.add("BTC/USDT", 12800.0, 0.5);
  m.trends("BTC/USDT", btc_trend, 0.9, 0.0);
  m.records("BTC/USDT", ma3_record(0.5));
  m.add("ETH/BTC", kPrice, 2.0);
  // -1.0 lies below the bear limit, so the sell pass gives the coin up even when the market itself
  // is not bear.
  m.trends("ETH/BTC", bear_coin ? -1.0 : 0.5, 0.9, 0.5);
  m.records("ETH/BTC", ma3_record(0.5));
  m.strat.last_trendcheck_lin = kNow;
}

TEST(Ma3Execute, DueTestCountsFromTheLastPassOfEachSide) {
  Ma3Market m;
  fill(m, 0.0625, true);
  // One second short of the 1h sell interval, while the buy side has waited one of its four hours:
  // neither is due.
  m.strat.lastcheck_sell = kNow - 3599;
  m.strat.lastcheck_buy = kNow - 3600;
  EXPECT_FALSE(m.strat.strat_execute(m.pairs, "sell/buy").has_value());
  // The three records are the ones set by fill; a check that had gone on would have reached
  // calc_indis and changed their number.
  EXPECT_EQ(m.strat.pairdata.at("ETH/BTC").indicators->size(), 3u);  // nothing computed

  // Exactly one interval has passed. The due test uses "<", so the equal time counts as due.
  m.strat.lastcheck_sell = kNow - 3600;
  const std::optional<OrderList> orders = m.strat.strat_execute(m.pairs, "sell");
  ASSERT_TRUE(orders.has_value());
  // The one order is the ETH sale. A market trend of 0.0625 means side, and the BTC is kept.
  EXPECT_EQ(orders->size(), 1u);
  EXPECT_EQ(m.strat.lastcheck_sell, kNow);
  // The buy time must not move in a check that ran no buy pass.
  EXPECT_EQ(m.strat.lastcheck_buy, kNow - 3600);

  // Only the sell side due, mode "buy": the check goes on, no pass runs.
  m.strat.lastcheck_sell = kNow - 3600;
  m.strat.lastcheck_buy = kNow;
  const std::optional<OrderList> none = m.strat.strat_execute(m.pairs, "buy");
  // The result holds a list, though an empty one: the due test does not look at the mode, so the
  // check ran to its end.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(m.strat.lastcheck_sell, kNow - 3600);
  EXPECT_EQ(m.strat.lastcheck_buy, kNow);

  // Both due, "sell/buy": both passes run.
  m.strat.lastcheck_sell = 0;
  // With both times at 0 the next due times are 1h and 4h after the epoch, long before the newest
  // candle.
  m.strat.lastcheck_buy = 0;
  ASSERT_TRUE(m.strat.strat_execute(m.pairs, "sell/buy").has_value());
  EXPECT_EQ(m.strat.lastcheck_sell, kNow);
  EXPECT_EQ(m.strat.lastcheck_buy, kNow);
}

TEST(Ma3Execute, IntervalTexts) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"15m", 900}, {"2h", 7200}, {"1d", 86400}, {"3d", 259200}};
  for (const auto& [text, seconds] : cases) {
    Ma3Market m;
    fill(m, 0.0625);
    m.strat.config.insert_or_assign("check_every4sell", text);
    // Keeps the buy side from being due, so that the result hangs on the sell interval alone.
    m.strat.lastcheck_buy = kNow;
    // For "15m" this is kNow - 899: the next due time is kNow + 1 and the check returns nullopt.
    // One second earlier, below, it is due.
    m.strat.lastcheck_sell = kNow - seconds + 1;
    EXPECT_FALSE(m.strat.strat_execute(m.pairs, "sell").has_value()) << text;
    m.strat.lastcheck_sell = kNow - seconds;
    EXPECT_TRUE(m.strat.strat_execute(m.pairs, "sell").has_value()) << text;
  }
  // "90" has no unit and "1.5h" leaves "1.5", which is no whole number. The lastcheck times need
  // no setup, because the intervals are read before the due test.
  for (const char* bad : {"90", "1.5h", ""}) {
    Ma3Market m;
    fill(m, 0.0625);
    m.strat.config.insert_or_assign("check_every4sell", bad);
    EXPECT_ANY_THROW(m.strat.strat_execute(m.pairs, "sell")) << bad;
  }
}

TEST(Ma3Execute, ReinvestTexts) {
  // The percent sign is optional, values are held between 0 and 50 percent, and "0.5%" means half
  // a percent, not one half. With nullptr the fixture's own configuration is used.
  const std::pair<const char*, const char*> cases[] = {{"25%", "25.0%"}, {"25", "25.0%"},  {"80%", "50.0%"},
                                                       {"-10%", "0.0%"}, {"0.5%", "0.5%"}, {nullptr, "0.0%"}};
  for (const auto& [setting, shown] : cases) {
    Ma3Market m;
    fill(m, 0.0625);
    if (setting != nullptr) m.strat.config.insert_or_assign("reinvest", setting);
    m.strat.setdebug(4);
    const std::string out = testing::stdout_of([&] { m.strat.strat_execute(m.pairs, "sell"); });
    EXPECT_NE(out.find(std::string("      reinvest factor:    ") + shown + "\n"), std::string::npos) << out;
  }
}

TEST(Ma3Execute, ReinvestScalesTheBudgetAndNeedsPositiveFigures) {
  Ma3Market m;
  fill(m, 0.0625);
  m.strat.config.insert_or_assign("reinvest", "50%");
  // Equity is four times the start balance of 1000. At a factor of 50 percent the budget of 0.25 *
  // 1000 = 250 grows to 500.
  m.strat.config.insert_or_assign("equity", 4000.0);
  m.strat.setdebug(4);
  std::string out = testing::stdout_of([&] { m.strat.strat_execute(m.pairs, "sell"); });
  EXPECT_NE(out.find("Reinvest: factor 50, buybalance 250.0, new buybalance 500.0\n"), std::string::npos)
      << out;

  for (const char* key : {"equity", "startbalance_usdt"}) {
    Ma3Market bad;
    fill(bad, 0.0625);
    // A factor above zero makes the two figures matter; each is then set to 0.0 in turn, and the
    // error has to name the one at fault.
    bad.strat.config.insert_or_assign("reinvest", "10");
    bad.strat.config.insert_or_assign(key, 0.0);
    try {
      testing::stdout_of([&] { bad.strat.strat_execute(bad.pairs, "sell"); });
      // Without this line a run that does not throw would pass unnoticed.
      ADD_FAILURE() << "no error for " << key;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(key) + " is 0.0"), std::string::npos) << e.what();
    }
  }
}

// A market trend with the range code and name it must lead to.
struct RangeCase {
  double trend;
  std::int64_t code;
  const char* name;
};

TEST(Ma3Execute, MarketRangeAtItsThresholds) {
  // Each limit belongs to the better range: 0.5 is still bull, 0.0 side and -0.5 bear, and only a
  // value just below -0.5 is badbear. The limits are exact in binary, so the comparisons are not
  // blurred by rounding.
  const RangeCase cases[] = {
      {0.5, 1, "bull"}, {0.0, 0, "side"}, {-0.5, -1, "bear"}, {-0.5000001, -2, "badbear"}, {0.25, 0, "side"}};
  for (const RangeCase& c : cases) {
    Ma3Market m;
    fill(m, c.trend);
    m.strat.setdebug(2);
    const std::string out = testing::stdout_of([&] { m.strat.strat_execute(m.pairs, "buy"); });
    const MarketRange r = m.strat.strat_getrange();
    EXPECT_EQ(r.i_range, c.code) << c.trend;
    EXPECT_EQ(r.s_range, c.name);
    ASSERT_TRUE(r.o_range.has_value());
    // Exact equality holds because the mean over a single range coin is that coin's trend.
    EXPECT_EQ(r.o_range->trend_all_long, c.trend);
    const std::string line = std::string("Switching range from 0 to ") + c.name + "\n";
    // A new strategy starts in range 0, so the side cases switch nothing and must print no line.
    EXPECT_EQ(out.find(line) != std::string::npos, c.code != 0) << out;
  }
  // The same range again: no line, but the base gets the new trends.
  Ma3Market m;
  fill(m, 0.5);
  m.strat.strat_execute(m.pairs, "buy");
  m.trends("BTC/USDT", 0.75, 0.9, 0.0);
  // The first check moved this time to kNow; the reset makes the buy pass due again on the same
  // candle.
  m.strat.lastcheck_buy = 0;
  // Level 2 is where the cases above saw the switching line, so its absence below means that no
  // switch took place.
  m.strat.setdebug(2);
  const std::string out = testing::stdout_of([&] { m.strat.strat_execute(m.pairs, "buy"); });
  EXPECT_EQ(out.find("Switching range"), std::string::npos);
  EXPECT_EQ(m.strat.strat_getrange().o_range->trend_all_long, 0.75);
}

TEST(Ma3Execute, DustTexts) {
  // The budget is 0.25 x 1000 = 250.
  const std::pair<const char*, const char*> cases[] = {
      {"250", "ERROR/DUSTLIMIT"}, {"200", "Warning/DUSTLIMIT"}, {"199.99", nullptr}};
  // 199.99 is the first step outside the warning: 1.25 * 199.99 is 249.9875, just under the budget
  // of 250.
  for (const auto& [dust, info] : cases) {
    testing::LoggedLines logged;
    Ma3Market m;
    fill(m, 0.0625);
    m.strat.config.insert_or_assign("dustlimit_usdt", dust);
    const std::string out = testing::stdout_of([&] { m.strat.strat_execute(m.pairs, "buy"); });
    const std::vector<std::string> lines = logged.take();
    // The first letter of the expected key, 'E' or 'W', picks the text. Both keys are checked in
    // every case, so an error must not bring a warning along.
    EXPECT_EQ(m.strat.stratinfo.contains("ERROR/DUSTLIMIT"), info != nullptr && std::string(info)[0] == 'E');
    EXPECT_EQ(m.strat.stratinfo.contains("Warning/DUSTLIMIT"),
              info != nullptr && std::string(info)[0] == 'W');
    // The case without a text ends here, since the lines below use info as a key and must not get
    // a null pointer.
    if (info == nullptr) {
      EXPECT_EQ(out, "");
      continue;
    }
    const std::string stored = std::get<std::string>(m.strat.stratinfo.at(info));
    if (info[0] == 'E') {
      // The text ends with a line break of its own and print adds another, hence two. The warning
      // further down has none of its own and ends with one.
      EXPECT_EQ(out,
                "\nERROR: <startbalance_usdt> is too small for <maxcoins> - order would be below "
                "<dustlimit_usdt>!\n\n");
      // The info store keeps the text's line breaks and escapes only the mark-up characters.
      EXPECT_EQ(stored,
                "\nERROR: &lt;startbalance_usdt&gt; is too small for &lt;maxcoins&gt; - order would be below "
                "&lt;dustlimit_usdt&gt;!\n");
      // The first "ERROR: " is the logged line's level, the second belongs to the text, whose
      // outer line breaks are gone.
      EXPECT_NE(
          std::find(lines.begin(), lines.end(),
                    "ERROR: ERROR: <startbalance_usdt> is too small for <maxcoins> - order would be below "
                    "<dustlimit_usdt>!"),
          lines.end());
    } else {
      EXPECT_EQ(out,
                "Warning: <startbalance_usdt> is small for <maxcoins> - order is near <dustlimit_usdt>!\n");
      EXPECT_EQ(stored,
                "Warning: &lt;startbalance_usdt&gt; is small for &lt;maxcoins&gt; - order is near "
                "&lt;dustlimit_usdt&gt;!");
    }
  }
  // The "badbear" range has no budget and so no dust text.
  Ma3Market m;
  fill(m, -1.0);
  // A limit of 1000 is far above the budget of 250, so the error would show up if the budget were
  // worked out in this range.
  m.strat.config.insert_or_assign("dustlimit_usdt", "1000");
  EXPECT_EQ(testing::stdout_of([&] { m.strat.strat_execute(m.pairs, "buy"); }), "");
  EXPECT_FALSE(m.strat.stratinfo.contains("ERROR/DUSTLIMIT"));
}

TEST(Ma3Execute, ResultBalanceCountersAndBtcAmount) {
  testing::LoggedLines logged;
  Ma3Market m;
  fill(m, -0.5, true);  // bear market: ETH and then the BTC are sold
  const std::optional<OrderList> orders = m.strat.strat_execute(m.pairs, "sell/backtest");
  ASSERT_TRUE(orders.has_value());
  // The coin sale comes first, because its BTC proceeds are part of the BTC order that follows.
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[1].orderpairname, "BTC/USDT");
  // The held 0.5 BTC plus 2 ETH at 0.0078125 make 0.515625 BTC.
  const double btc = 0.5 + 2.0 * kPrice;
  EXPECT_EQ((*orders)[1].orderamount, btc);
  const Value& balance = m.strat.config.at("balance_usdt");
  ASSERT_TRUE(balance.is_float());
  // 0.515625 BTC at 12800 is 6600, which brings the balance from 1000 to 7600 USDT. All figures
  // are exact in binary, so no tolerance is needed.
  EXPECT_EQ(balance.as_float(), 1000.0 + btc * 12800.0);
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.5);  // the sale is planned, not done
  // Two orders but a single count: the BTC order adds none.
  const BuySellCounts expected{{",sell_bear", 1}};
  EXPECT_EQ(std::get<BuySellCounts>(m.strat.stratinfo.at("buysell")), expected);
  const std::vector<std::string> lines = logged.take();
  EXPECT_EQ(lines.front(), "INFO: strat_execute: startup");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: strat_execute: finished with 2 orders"),
            lines.end());

  // Outside backtests the counts are not stored: "buysell" holds no value.
  Ma3Market bot;
  // The same market as above, with a mode that lacks "/backtest", so only the storing of the
  // counts can differ.
  fill(bot, -0.5, true);
  bot.strat.strat_execute(bot.pairs, "sell");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bot.strat.stratinfo.at("buysell")));
}

// A strategy with the real sell pass and a buy pass that changes the BTC amount and then throws.
// The odd amount of 99.0 would be left in the pair if nothing put it back.
struct FailingBuy : TradeMA3Strategy {
  double strat_execute_buy(PairDict& pairdict, double, double, double, OrderList&, std::ostream*) override {
    pairdict.find("BTC/USDT").value().setamount(99.0);
    throw std::runtime_error("buy pass failed");
  }
};

TEST(Ma3Execute, BtcAmountIsRestoredWhenAPassFails) {
  testing::BasicMa3Market<FailingBuy> m;
  fill(m, 0.5, true);  // ETH sold, BTC kept: the sell pass books the BTC
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "sell/buy"), std::runtime_error);
  EXPECT_EQ(m.pair("BTC/USDT").getamount(), 0.5);
  // The sell pass had finished, so its time stands. The buy time was not reached and stays 0,
  // which leaves that side due.
  EXPECT_EQ(m.strat.lastcheck_sell, kNow);
  EXPECT_EQ(m.strat.lastcheck_buy, 0);
}

TEST(Ma3Execute, SettingsErrors) {
  Ma3Market m;
  fill(m, 0.0625);
  m.strat.config.erase("equity");
  EXPECT_THROW(m.strat.strat_execute(m.pairs, "sell"), std::out_of_range);
  // A market without pairs: the look-up of BTC/USDT fails before a setting is read.
  Ma3Market no_btc;
  EXPECT_THROW(no_btc.strat.strat_execute(no_btc.pairs, "sell"), std::out_of_range);
}

// Each step names itself in the error of a missing "BTC/USDT" pair or
// strategy data.
TEST(Ma3Execute, MissingBtcIsAnErrorNamingTheStep) {
  // Gives back the message of an out_of_range error. Other exception types pass through and fail
  // the test, and "no error" makes a run without an exception fail with a readable text.
  const auto error_of = [](auto&& run) -> std::string {
    try {
      run();
    } catch (const std::out_of_range& e) {
      return e.what();
    }
    return "no error";
  };
  OrderList orders;
  BuySellCounts counts;
  Ma3Market empty;
  EXPECT_EQ(error_of([&] { empty.strat.strat_execute(empty.pairs, "sell"); }),
            "strat_execute: the pair map has no \"BTC/USDT\" pair");
  // The passes are called directly, because in a full check the driver's own look-up would fail
  // first and they would not be reached.
  EXPECT_EQ(
      error_of([&] { empty.strat.strat_execute_buy(empty.pairs, 1000.0, 0.0, 100.0, orders, nullptr); }),
      "strat_execute_buy: the pair map has no \"BTC/USDT\" pair");
  EXPECT_EQ(error_of([&] { empty.strat.strat_execute_sell(empty.pairs, 0.0, 0.0, orders, counts, nullptr); }),
            "strat_execute_sell: the pair map has no \"BTC/USDT\" pair");

  Ma3Market m;
  fill(m, 0.5);
  // The buy pass also rejects a range without trends, so they are set here to leave the erased
  // data as the only fault.
  m.range(1, 0.5);
  // The pair stays in the pair map and only its strategy data goes, which calls for the other
  // message.
  m.strat.pairdata.erase("BTC/USDT");
  EXPECT_EQ(error_of([&] { m.strat.strat_execute_buy(m.pairs, 1000.0, 0.0, 100.0, orders, nullptr); }),
            "strat_execute_buy: no strategy data for pair 'BTC/USDT'");
  EXPECT_EQ(error_of([&] { m.strat.strat_execute_sell(m.pairs, 0.0, 0.0, orders, counts, nullptr); }),
            "strat_execute_sell: no strategy data for pair 'BTC/USDT'");
  // All the failing calls shared this list, so none of them may have added an order before
  // throwing.
  EXPECT_TRUE(orders.empty());
}

}  // namespace
}  // namespace qz
