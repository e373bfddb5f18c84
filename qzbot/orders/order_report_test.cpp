#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/sqlite_query.h"

namespace qz {
namespace {

using sim::TelegramServer;
using testing::count_with;
using testing::LoopFixture;
using testing::query;

// A buy whose fill the bot learns only after the placement (the follow-up of
// a later run) sets the pair's buy price as a fill at once does: at the
// fill's own price in USDT, so the side take-profit has a price to go by.
// The buy of the strategy and the chat's /buy alike, on both exchanges.
TEST(OrderReport, ABuyFilledLateSetsTheBuyPriceLikeOneFilledAtOnce) {
  struct Case {
    const char* name;
    bool chat;  // a /buy from the chat, else the strategy's buy
    sim::FillMode at_placement;
  };
  const Case cases[] = {
      {"strategy buy filled later", false, sim::FillMode::open},
      {"chat /buy filled at once", true, sim::FillMode::fill},
      {"chat /buy filled later", true, sim::FillMode::open},
  };
  for (const char* venue : {"binance", "kucoin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(venue) + ": " + c.name);
      LoopFixture lf({{"common", "trademode", "real"}, {"telegram", "remotecontrol", "1"}}, nullptr, nullptr,
                     venue);
      lf.f.exchange.set_balance("BTC", 1.0);
      lf.f.exchange.set_fill_mode(c.at_placement);
      if (!c.chat) lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
      // The buy price while the order is still open, just before it fills.
      double before_fill = -1.0;
      bool sent = false;
      bool filled = false;
      lf.on_wake = [&](double now) {
        if (c.chat && !sent && now >= static_cast<double>(lf.hour(1)) + 600.0) {
          sent = true;
          ASSERT_TRUE(lf.f.telegram.wait_listening());
          const auto id = lf.f.telegram.push_message(TelegramServer::kChatId, "/buy ETH/BTC 1 limit 0.05");
          ASSERT_TRUE(lf.f.telegram.wait_confirmed(id));
        }
        if (!filled && now >= static_cast<double>(lf.hour(2)) - 600.0) {
          filled = true;
          before_fill = lf.bot().pairs.at("ETH/BTC").getbuyprice();
          for (const sim::Order& o : lf.f.exchange.orders()) {
            if (o.status == "open") lf.f.exchange.fill_order(o.id, to_float(o.amount), o.symbol);
          }
        }
      };
      lf.random.ints = {40, 40, 40, 40, 40, 40};
      ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
      const auto orders = lf.f.exchange.orders();
      ASSERT_EQ(orders.size(), 1u) << join(lf.messages(), "\n----\n");
      EXPECT_EQ(orders[0].status, "closed");
      if (c.at_placement == sim::FillMode::open) {
        EXPECT_EQ(before_fill, 0.0);
      }
      // The simulated exchange fills at the order's price; in USDT over the
      // middle of BTC's bid and ask.
      const Ticker btc = lf.bot().exchange->getoneticker("BTC/USDT");
      const double expected = to_float(orders[0].price) * (btc.bid + btc.ask) * 0.5;
      EXPECT_NEAR(lf.bot().pairs.at("ETH/BTC").getbuyprice(), expected, expected * 1e-9)
          << join(lf.messages(), "\n----\n");
    }
  }
}

// Two buys fill while the chat service is down; once it is up again it
// refuses one report for good, or every message of the bot. The refused
// report stays pending in the journal and holds back none after it; the
// chat's answer is said once over the runs, not once per report and run (in
// the chat too when the chat refused only that one message), and a group
// that became a supergroup is told with its new id.
TEST(OrderReport, AReportTheChatRefusesHoldsBackNoneAfterItAndItsAnswerIsSaidOnce) {
  struct Case {
    const char* name;
    sim::SendRefusal refusal;
    const char* told;    // the console's line about it (the chat's copy is escaped)
    bool ltc_delivered;  // the later report went out
  };
  const std::string parse = "Bad Request: can't parse entities: unsupported start tag \"x\" at byte offset 0";
  const Case cases[] = {
      {"one report refused",
       {"ETH/BTC", 400, parse, {}},
       "telegram refuses an order report: Bad Request: can't parse entities: unsupported start tag \"x\"",
       true},
      {"bot blocked", sim::SendRefusal::blocked_by_the_user(),
       "telegram refuses an order report: Forbidden: bot was blocked by the user;", false},
      {"group upgraded", sim::SendRefusal::upgraded_to_supergroup(-1001234567890),
       "set telegram.chatid = -1001234567890 in the settings", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture lf({{"common", "trademode", "real"}});
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.script().answer(lf.hour(1), "sell",
                       {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0),
                        TradeOrder("LTC/BTC", "buy", -1.0, 0.0, 0.002, 0)});
    lf.on_wake = testing::chat_down_between(lf.f, static_cast<double>(lf.hour(1)) - 60.0,
                                            static_cast<double>(lf.hour(1)) + 1800.0,
                                            [&] { lf.f.telegram.refuse_sends(c.refusal); });
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 1800.0), State::STOPPED);
    const std::vector<std::string> messages = lf.messages();
    const std::string all = join(messages, "\n----\n");
    ASSERT_EQ(lf.f.exchange.orders().size(), 2u);
    EXPECT_EQ(count_with(messages, "ETH/BTC"), 0) << all;
    EXPECT_EQ(count_with(messages, "<b>bought</b>"), c.ltc_delivered ? 1 : 0) << all;
    const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
    EXPECT_EQ(query(dbfile, "SELECT pairname, delivered FROM orders ORDER BY pairname"),
              (std::vector<std::string>{"ETH/BTC|0", c.ltc_delivered ? "LTC/BTC|1" : "LTC/BTC|0"}));
    EXPECT_EQ(count_with(split(lf.printed, "\n"), c.told), 1) << lf.printed;
    // Only a chat that takes messages hears it.
    EXPECT_EQ(count_with(messages, "telegram refuses an order report"), c.ltc_delivered ? 1 : 0) << all;
  }
}

// A stop-loss sale while the chat asks to wait: its report and the
// account's message after it wait in the order the run made them and go out
// after the wait so, each once - what the chat gets without the wait - and
// the journal has the report delivered.
TEST(OrderReport, AReportGivenDuringAFloodWaitKeepsItsPlaceBeforeTheAccountMessage) {
  auto run = [](bool flood) {
    auto lf = std::make_unique<LoopFixture>(
        std::vector<testing::BotFixture::Change>{{"common", "trademode", "real"}});
    lf->f.exchange.set_balance("BTC", 1.0);
    lf->f.exchange.set_balance("ETH", 2.0);
    lf->script().answer(lf->hour(1), "stoploss",
                        {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    LoopFixture* f = lf.get();
    // The run's first message is refused for flooding: all after it wait.
    lf->on_wake = [f, flood, armed = false](double now) mutable {
      if (flood && !armed && now >= static_cast<double>(f->hour(1)) - 60.0) {
        armed = true;
        f->f.telegram.flood_sends(1, 35);
      }
    };
    EXPECT_EQ(lf->run_until(static_cast<double>(lf->hour(1)) + 1800.0), State::STOPPED);
    return lf;
  };
  const auto calm = run(false);
  const auto flooded = run(true);
  ASSERT_EQ(flooded->f.telegram.refusals(), (std::vector<std::string>{"Too Many Requests: retry after 35"}));
  const std::vector<std::string> messages = flooded->messages();
  const std::string all = join(messages, "\n----\n");
  ASSERT_EQ(count_with(messages, "<b>sold</b>"), 1) << all;
  const auto sold = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("<b>sold</b>") != std::string::npos;
  });
  ASSERT_NE(sold + 1, messages.end()) << all;
  EXPECT_NE((sold + 1)->find("[MONEY]"), std::string::npos) << all;
  EXPECT_EQ(messages, calm->messages());
  const std::string dbfile = (flooded->f.dir.path() / "candles.db").string();
  EXPECT_EQ(query(dbfile, "SELECT state, delivered FROM orders"), std::vector<std::string>{"filled|1"});
}

}  // namespace
}  // namespace qz
