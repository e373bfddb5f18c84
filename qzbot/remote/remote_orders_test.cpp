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

// An open-order listing that cannot be read is no empty one: a pair's reply
// says the read failed and why; a coin's listing shows what it could read
// and names each pair it could not.
TEST_F(RemoteOrdersTest, AListingThatCannotBeReadIsSaidPairByPair) {
  const sim::LoopbackAnswer busy{503, R"({"code":-1000,"msg":"busy"})"};
  r.f.exchange.add_open_order("ETH/BTC", "sell", "0.05", "2");
  const std::string buy = r.f.exchange.add_open_order("LTC/BTC", "buy", "0.0019", "3.5");
  r.f.exchange.fail_next("/api/v3/openOrders", busy);
  auto got = r.replies([&] { r.bot->remote_orders({"eth/btc"}); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(starts_with(got[0], r.name + "  -  [WARN]\nThe open orders of 'eth/btc' could not be read from "
                                           "the exchange: "))
      << got[0];
  // ETH/BTC, BTC/USDT, LTC/BTC and XRP/BTCB are asked in turn; ETH/BTC's fails.
  r.f.exchange.fail_next("/api/v3/openOrders", busy);
  got = r.replies([&] { r.bot->remote_orders({"btc"}); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find("<pre>ID: " + buy + "</pre>"), std::string::npos) << got[1];
  EXPECT_NE(got[1].find("\n\nNot read - the list may lack their orders: ETH/BTC ("), std::string::npos)
      << got[1];
  EXPECT_EQ(got[1].find("Pair:     ETH/BTC"), std::string::npos) << got[1];
  // Nothing read at all: no listing, the reason.
  for (int i = 0; i < 4; ++i) r.f.exchange.fail_next("/api/v3/openOrders", busy);
  got = r.replies([&] { r.bot->remote_orders({"btc"}); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(starts_with(got[1], r.name + "  -  [WARN]\nThe open orders of 'btc' could not be read from the "
                                           "exchange: ETH/BTC ("))
      << got[1];
  EXPECT_EQ(got[1].find("No open orders found"), std::string::npos) << got[1];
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
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_delorder({"<9>", "eth/btc"});
  }),
            std::vector<std::string>{
                r.name + "  -  [WARN]\nThere was an error cancelling order '&lt;9&gt;' - check log for "
                         "more info"});
}

}  // namespace
}  // namespace qz
