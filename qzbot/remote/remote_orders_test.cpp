#include <gtest/gtest.h>

#include "qzhelper/strings.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override { r.start({{"common", "trademode", "real"}}); }
  testing::RemoteFixture r;
};

TEST_F(RemoteOrdersTest, NoOpenOrdersOfAPairNamesTheWordAsTyped) {
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_orders({"eth/btc", "usdt"});
  }),
            std::vector<std::string>{r.name + "  -  [INFO]\nNo open orders found for 'eth/btc'"});
  EXPECT_EQ(
      r.replies([&] { r.bot->remote_orders({"<x>"}); }),
      (std::vector<std::string>{r.name + "  -  [INFO]\nPlease be patient, this may take a little bit ...",
                                r.name + "  -  [INFO]\nNo open orders found for '&lt;x&gt;'"}));
}

TEST_F(RemoteOrdersTest, OrdersOfAMarketCoinInOneMessage) {
  const std::string sell = r.f.exchange.add_open_order("ETH/BTC", "sell", "0.05", "2");
  const std::string buy = r.f.exchange.add_open_order("LTC/BTC", "buy", "0.0019", "3.5");
  const auto got = r.replies([&] { r.bot->remote_orders({"btc"}); });
  ASSERT_EQ(got.size(), 2u);
  const std::string& m = got[1];
  EXPECT_TRUE(starts_with(m, r.name + "  -  [INFO]\n\nOpen Orders for 'btc'\n\n<pre>ID: " + sell + "</pre>"))
      << m;
  EXPECT_NE(
      m.find("\n<pre>- Pair:     ETH/BTC</pre>\n<pre>- sell:     limit</pre>\n<pre>- Price:    0.05</pre>"
             "\n<pre>- Amount:   2.0</pre>\n<pre>- Filled:   0.0</pre>\n<pre>- Time:     "),
      std::string::npos)
      << m;
  EXPECT_NE(m.find("</pre>\n\n<pre>ID: " + buy +
                   "</pre>\n<pre>- Pair:     LTC/BTC</pre>\n<pre>- buy:      limit</pre>"),
            std::string::npos)
      << m;
  EXPECT_TRUE(ends_with(m, "</pre>\n"));
}

// An open-order listing that cannot be read is no empty one: the reply says
// the read failed and why. A coin's orders are one listing of the account,
// so a failure leaves no part of a list to show.
TEST_F(RemoteOrdersTest, AListingThatCannotBeReadIsSaid) {
  const sim::LoopbackAnswer busy{503, R"({"code":-1000,"msg":"busy"})"};
  r.f.exchange.add_open_order("ETH/BTC", "sell", "0.05", "2");
  r.f.exchange.add_open_order("LTC/BTC", "buy", "0.0019", "3.5");
  for (const std::string word : {"eth/btc", "btc"}) {
    r.f.exchange.fail_next("/api/v3/openOrders", busy);
    const auto got = r.replies([&] { r.bot->remote_orders({word}); });
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(starts_with(got.back(), r.name + "  -  [WARN]\nThe open orders of '" + word +
                                            "' could not be read from the exchange: "))
        << got.back();
    EXPECT_NE(got.back().find("busy"), std::string::npos) << got.back();
  }
}

TEST_F(RemoteOrdersTest, DelorderUsageAndOutcomes) {
  const std::string usage = r.name + "  -  [WARN]\nUsage: /delorder &lt;orderid&gt; &lt;pairname&gt;";
  EXPECT_EQ(r.replies([&] { r.bot->remote_delorder({"206666220"}); }), std::vector<std::string>{usage});
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_delorder({"206666220", "ltc/usdt", "x"});
  }),
            std::vector<std::string>{usage});
  const std::string id = r.f.exchange.add_open_order("ETH/BTC", "sell", "0.05", "2");
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_delorder({id, "eth/btc"});
  }),
            std::vector<std::string>{r.name + "  -  [INFO]\nOrder '" + id + "' was cancelled."});
  EXPECT_EQ(r.f.exchange.orders().back().status, "canceled");
  // An order the bot does not follow: the cancel's answer tells its fill.
  const std::string part = r.f.exchange.add_open_order("ETH/BTC", "sell", "0.05", "2");
  r.f.exchange.fill_order(part, 0.5, "ETH/BTC");
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_delorder({part, "eth/btc"});
  }),
            std::vector<std::string>{r.name + "  -  [INFO]\nOrder '" + part +
                                     "' was cancelled after 0.5000 of 2.0000 filled."});
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_delorder({"<9>", "eth/btc"});
  }),
            std::vector<std::string>{
                r.name + "  -  [WARN]\nThere was an error cancelling order '&lt;9&gt;' - check log for "
                         "more info"});
}

// A real bot whose chat sale of 1 ETH at 0.06 stands open; its id.
std::string open_chat_sale(testing::RemoteFixture& r) {
  r.start({{"common", "trademode", "real"}});
  r.f.exchange.set_balance("ETH", 2.0);
  r.f.exchange.set_fill_mode(sim::FillMode::open);
  std::string id;
  testing::stdout_of([&] {
    id = r.bot->exchange->place_manual_order("ETH/BTC", "limit", qz::Side::sell, 1.0, 0.06).order.id;
  });
  return id;
}

// /delorder of an order the journal follows cancels it as the stop-loss
// cancels one, each answer through the journal: the reply, then the order's
// final report, which no follow-up tells again.
TEST(RemoteDelorder, AnOrderTheJournalFollowsIsCancelledThroughIt) {
  for (const char* venue : {"binance", "kucoin"}) {
    SCOPED_TRACE(venue);
    testing::RemoteFixture r(venue);
    const std::string id = open_chat_sale(r);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(
        r.replies([&] {
          r.bot->remote_delorder({id, "eth/btc"});
        }),
        (std::vector<std::string>{
            r.name + "  -  [INFO]\nOrder '" + id + "' was cancelled.",
            r.name + "  -  [EURO]\nsell order for ETH/BTC: 0.0000 of 1.0000 filled, order cancelled, id " +
                id}));
    const TrackedOrder* o = r.bot->exchange->journal().find("ETH/BTC", id, "");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, OrderState::cancelled);
    EXPECT_TRUE(o->delivered);
    testing::stdout_of([&] { EXPECT_TRUE(r.bot->exchange->followup_orders().lines.empty()); });
  }
}

// /delorder tells the order's real end: cancelled, cancelled after a part
// filled (with the fill), or filled before the cancel came.
TEST(RemoteDelorder, TheReplyTellsTheOrdersRealEnd) {
  struct Case {
    const char* what;
    double filled_before;  // of 1.0, before the cancel
    const char* reply;
  };
  for (const char* venue : {"binance", "kucoin"}) {
    for (const Case& c :
         {Case{"part filled", 0.4, "' was cancelled after 0.4000 of 1.0000 filled."},
          Case{"filled meanwhile", 1.0, "' was not cancelled: it filled meanwhile (1.0000 of 1.0000)."}}) {
      SCOPED_TRACE(std::string(venue) + ": " + c.what);
      testing::RemoteFixture r(venue);
      const std::string id = open_chat_sale(r);
      ASSERT_FALSE(id.empty());
      r.f.exchange.fill_order(id, c.filled_before, "ETH/BTC");
      const std::vector<std::string> replies = r.replies([&] { r.bot->remote_delorder({id, "eth/btc"}); });
      ASSERT_FALSE(replies.empty());
      EXPECT_EQ(replies[0], r.name + "  -  [INFO]\nOrder '" + id + c.reply);
    }
  }
}

// /delorder of an order the journal follows, which ended before the cancel
// came, says that end as the journal has it, not the word of a status: an
// order refused, rejected or given up on was never cancelled.
TEST(RemoteDelorder, TheReplySaysTheEndTheJournalHas) {
  struct Case {
    OrderState state;
    double filled;  // of 1.0
    const char* reply;
  };
  const Case cases[] = {
      {OrderState::cancelled, 0.0, "' was cancelled."},
      {OrderState::cancelled, 0.4, "' was cancelled after 0.4000 of 1.0000 filled."},
      {OrderState::filled, 1.0, "' was not cancelled: it filled meanwhile (1.0000 of 1.0000)."},
      {OrderState::expired, 0.4, "' was not cancelled: it had expired (0.4000 of 1.0000 filled)."},
      {OrderState::not_taken, 0.0,
       "' was not cancelled: the exchange rejected it (0.0000 of 1.0000 filled)."},
      {OrderState::not_placed, 0.0, "' was not cancelled: the exchange refused it when it was sent."},
      {OrderState::never_found, 0.0,
       "' was not cancelled: the exchange never showed it - it is still looked up at every run."},
      {OrderState::no_longer_known, 0.4,
       "' was not cancelled: the exchange no longer knows it (0.4000 of 1.0000 filled when last read) - it "
       "is still looked up at every run."},
  };
  for (const char* venue : {"binance", "kucoin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(venue) + ": " + state_text(c.state));
      testing::RemoteFixture r(venue);
      r.start({{"common", "trademode", "real"}});
      TrackedOrder o;
      o.id = "7001";
      o.client_id = "qz7001";
      o.pairname = "ETH/BTC";
      o.side = Side::sell;
      o.origin = Origin::chat;
      o.state = c.state;
      o.amount = 1.0;
      o.filled = c.filled;
      o.price = 0.06;
      o.report = "its final report";
      o.delivered = true;
      testing::stdout_of([&] { r.bot->exchange->journal().take_in({o}); });
      EXPECT_EQ(r.replies([&] {
        r.bot->remote_delorder({"7001", "eth/btc"});
      }),
                std::vector<std::string>{r.name + "  -  [INFO]\nOrder '7001" + c.reply});
    }
  }
}

}  // namespace
}  // namespace qz
