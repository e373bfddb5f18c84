#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qzbot/qzbot.h"
#include "qzhelper/ini.h"
#include "qzhelper/strings.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/refusing_transport.h"

namespace qz {
namespace {

using testing::BotFixture;
using testing::count_with;
using testing::LoopFixture;

// The stop-loss, the sell passes and the buy passes take a coin worth no more
// than the dust limit for one not held: it is not sold, and it is bought
// again. Its high and buy price are those of a position that ended; kept,
// they would measure the next position's stop and take-profit.
TEST(PositionHigh, ACoinWorthNoMoreThanTheDustLimitKeepsNoHighAndNoBuyPrice) {
  struct Case {
    const char* what;
    const char* pair;
    double amount;
    bool priced;
    bool kept;
  };
  // ETH is worth about 1500 USDT, BTC about 30000; the dust limit is 5 USDT.
  const std::vector<Case> cases = {
      {"a sale rounded down to the exchange's step left 0.0004 ETH (0.6 USDT)", "ETH/BTC", 0.0004, true,
       false},
      {"0.0001 BTC (3 USDT) left after a sale", "BTC/USDT", 0.0001, true, false},
      {"nothing held", "ETH/BTC", 0.0, true, false},
      {"2 ETH held", "ETH/BTC", 2.0, true, true},
      {"a coin without any price yet cannot be valued: kept until it can", "ETH/BTC", 0.0004, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BotFixture f;
    setenv("TZ", "UTC", 1);
    if (!c.priced) f.exchange.set_candles(c.pair, {});
    IniConfig config = read_ini_string(f.ini_text());
    std::unique_ptr<QZBot> bot;
    testing::stdout_of([&] {
      bot = std::make_unique<QZBot>(config, "qzbot.ini", f.env());
      bot->getpairs();
      bot->createcandlearrays(bot->pairs, *bot->timetable);
      bot->getpairscandles(bot->pairs, *bot->timetable);
    });
    QZPair& pair = bot->pairs.at(c.pair);
    pair.setamount(c.amount);
    pair.setath(90000.0);
    pair.setbuyprice(1400.0);
    bot->check_aths(bot->pairs);
    EXPECT_EQ(pair.getath(), c.kept ? 90000.0 : 0.0);
    EXPECT_EQ(pair.getbuyprice(), c.kept ? 1400.0 : 0.0);
  }
}

// The cycle a sale that leaves dust started. ETH's high of 2000 USDT comes
// back from the store, today's price is about 1500: the stop-loss sells ETH
// at hour 1; rounded down to the exchange's step of 0.001, the sale leaves
// 0.0004 ETH (0.6 USDT, below the dust limit of 5), and the strategy, which
// takes such dust for nothing held, buys ETH again. Measured from the old
// high, the re-buy stood below its stop at once and was sold at the next
// check, and so after every re-buy. The re-buy comes in the run after the
// sale, or in the sale's own run (the strategy's check follows the
// stop-loss's).
TEST(PositionHigh, AReBuyAfterASaleThatLeftDustTrailsFromItsOwnPrice) {
  struct Case {
    const char* what;
    int rebuy_hour;
  };
  for (const Case& c :
       {Case{"re-bought in the run after the sale", 2}, Case{"re-bought in the sale's run", 1}}) {
    SCOPED_TRACE(c.what);
    LoopFixture lf({{"common", "trademode", "real"}});
    lf.f.exchange.set_balance("USDT", 100.0);
    lf.f.exchange.set_balance("BTC", 0.1);
    lf.f.exchange.set_balance("ETH", 2.0004);
    lf.bot().db->storeCoinData({{"pairname", "ETH/BTC"},
                                {"ath", "2000.0"},
                                {"buyprice", "1400.0"},
                                {"buyinfo", ""},
                                {"sellinfo", ""}},
                               lf.f.clock.now() - 7200.0);
    // The strategies' own stop-loss from the run at hour 1 on.
    lf.on_wake = [&](double now) {
      lf.script().inherited_stoploss = now >= static_cast<double>(lf.hour(1)) - 600.0;
    };
    lf.script().answer(lf.hour(c.rebuy_hour), "sell",
                       {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 1000.0, 0),
                        TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.02, 0)});
    lf.random.ints = {40, 40, 40, 40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
    const auto msgs = lf.messages();
    EXPECT_EQ(count_with(msgs, "checked stoplosses (sells: ETH"), 1) << join(msgs, "\n----\n");
    const QZPair& eth = lf.bot().pairs.at("ETH/BTC");
    EXPECT_GT(eth.getamount(), 0.3);
    // The high trails from the re-buy's price (about 1500), and the buy price
    // is the re-buy's.
    EXPECT_GT(eth.getbuyprice(), 1300.0);
    EXPECT_LT(eth.getbuyprice(), 1700.0);
    EXPECT_LT(eth.getath(), 1700.0);
  }
}

// ETH's price peaks at 1875 USDT at hour 2, while the bot reads no candle
// from hour 1 to hour 4: it never sees the peak as its newest candle. The
// fetch that fills the three hours at last raises the high to the peak, as
// the backtester raises it at every candle; the stop trails from there.
TEST(PositionHigh, CandlesThatCameLateRaiseTheHigh) {
  auto outage = std::make_shared<testing::RefusingTransport>("/api/v3/klines");
  LoopFixture lf({{"common", "trademode", "real"}}, outage);
  lf.f.exchange.set_balance("USDT", 100.0);
  lf.f.exchange.set_balance("BTC", 0.1);
  lf.f.exchange.set_balance("ETH", 2.0);
  const std::int64_t peak = lf.hour(2);
  lf.shape_candles = [&](const std::string& symbol, std::vector<Ohlcv>& candles) {
    if (symbol != "ETH/BTC") return;
    for (Ohlcv& c : candles) {
      if (c[0] == static_cast<double>(peak) * 1000.0) c = {c[0], 0.05, 0.0626, 0.05, 0.0625, c[5]};
    }
  };
  lf.on_wake = [&](double now) {
    outage->refused = now >= static_cast<double>(lf.hour(1)) && now < static_cast<double>(lf.hour(4));
  };
  lf.random.ints = {40, 40, 40, 40, 40, 40};
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 600.0), State::STOPPED);
  const QZPair& eth = lf.bot().pairs.at("ETH/BTC");
  const double peak_usdt = testing::usdt_close_at(eth, peak);
  ASSERT_GT(peak_usdt, 1800.0) << lf.printed;
  EXPECT_EQ(eth.getath(), peak_usdt);
}

}  // namespace
}  // namespace qz
