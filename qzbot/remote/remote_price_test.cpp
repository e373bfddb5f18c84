/*
 * Sends /price commands to a running bot and compares the complete chat replies, along with parts
 * of the console output. The fixture starts the bot first and then gives its exchange two tickers,
 * one in dollars and one in bitcoin, so that both number formats are met. A pair without a ticker,
 * or with a zero price, has to end in the warning.
 */
#include <gtest/gtest.h>

#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemotePriceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.start();
    // The bid comes before the ask here, while the reply shows the ask first.
    r.f.exchange.set_ticker("BTC/USDT", 6543.2, 6543.21);
    r.f.exchange.set_ticker("ETH/BTC", 0.034567, 0.0346);
  }
  testing::RemoteFixture r;
};

TEST_F(RemotePriceTest, PriceFormatsByMarket) {
  const std::string head = r.name + "  -  [INFO]\n";
  EXPECT_EQ(r.replies([&] { r.bot->remote_price({"btc/usdt"}); }),
            std::vector<std::string>{head + "\nCoin price for 'BTC/USDT':\n\n<code>- ask: $6543.210000</code>"
                                            "\n<code>- bid: $6543.200000</code>"});
  EXPECT_EQ(r.out.find("Got exception"), std::string::npos);
  EXPECT_EQ(
      r.replies([&] {
        // The second pair must leave no trace in the reply.
        r.bot->remote_price({"eth/btc", "ltc/btc"});
      }),
      std::vector<std::string>{head + "\nCoin price for 'ETH/BTC':\n\n<code>- ask: 0.03460000 btc</code>"
                                      "\n<code>- bid: 0.03456700 btc</code>"});
}

TEST_F(RemotePriceTest, UnknownPairOrMissingPriceWarns) {
  auto warn = [&](const std::string& pair) {
    return std::vector<std::string>{r.name + "  -  [WARN]\n\nError getting price for '" + pair +
                                    "' - typing error?\nOr non existing coin pair on exchange?"};
  };
  EXPECT_EQ(r.replies([&] { r.bot->remote_price({"eth"}); }), warn("ETH"));
  // The line break directly after ETH pins the console text to its exact end.
  EXPECT_NE(r.out.find("\nGot exception asking for price of 'ETH\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.replies([&] { r.bot->remote_price({"<b>/btc"}); }), warn("&lt;B&gt;/BTC"));
  // One bad side is enough: the bid of 0.0 refuses the ticker though the ask of 0.002 is fine.
  r.f.exchange.set_ticker("LTC/BTC", 0.0, 0.002);
  EXPECT_EQ(r.replies([&] { r.bot->remote_price({"ltc/btc"}); }), warn("LTC/BTC"));
}

}  // namespace
}  // namespace qz
