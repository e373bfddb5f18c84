#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "testsupport/loop_fixture.h"

namespace qz {
namespace {

using sim::TelegramServer;
using testing::LoopFixture;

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

}  // namespace
}  // namespace qz
