/*
 * Runs /balance against a scripted exchange account and checks the text of the chat replies. SetUp
 * fixes the tickers and balances from which the expected dollar figures follow: BTC at 30000 makes
 * ETH worth 300 and LTC worth 60. One test covers the total and locked modes with their marks, the
 * other an account request that fails.
 */
#include <gtest/gtest.h>

#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteBalanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.start({{"common", "trademode", "real"}});
    r.f.exchange.set_ticker("BTC/USDT", 30000.0, 30000.0);
    r.f.exchange.set_ticker("ETH/BTC", 0.01, 0.01);
    r.f.exchange.set_ticker("LTC/BTC", 0.002, 0.002);
    // The amounts are free, then locked: USDT is wholly locked, ETH wholly free and LTC half and
    // half, one coin for each mark.
    r.f.exchange.set_balance("USDT", 0.0, 1234.56789);
    r.f.exchange.set_balance("ETH", 0.5, 0.0);
    r.f.exchange.set_balance("LTC", 1.0, 1.0);
  }
  testing::RemoteFixture r;
};

TEST_F(RemoteBalanceTest, ModesAndMarks) {
  // No known mode, so the reply falls back to total.
  const auto total = r.replies([&] { r.bot->remote_balance({"xyz"}); });
  ASSERT_EQ(total.size(), 1u);
  const std::string& m = total[0];
  EXPECT_EQ(m.rfind(r.name + "  -   [MONEY]\n\n<pre>Current coins (total amounts)</pre>\n", 0), 0u) << m;
  EXPECT_NE(m.find("\n<pre>   1234.5679L   USDT  ($1234.57)</pre>"), std::string::npos) << m;
  EXPECT_NE(m.find("\n<pre>      0.5000     ETH  ($150.00)</pre>"), std::string::npos) << m;
  EXPECT_NE(m.find("\n<pre>      2.0000l    LTC  ($120.00)</pre>"), std::string::npos) << m;
  // The total is 1234.57 + 150 + 120 = 1504.57. Free are 150 in ETH and 60 in LTC, and 1504.57 -
  // 210 = 1294.57.
  EXPECT_NE(m.find("\n\n<pre>Account balance: $1504.57</pre>\n<pre>(locked or dust: $1294.57)</pre>"
                   "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>"),
            std::string::npos)
      << m;
  // ETH has nothing locked and gets no row; LTC keeps its l, as the mark does not depend on the
  // mode.
  const auto locked = r.replies([&] { r.bot->remote_balance({"locked"}); });
  EXPECT_EQ(locked[0].find("ETH"), std::string::npos) << locked[0];
  EXPECT_NE(locked[0].find("\n<pre>      1.0000l    LTC  ($60.00)</pre>"), std::string::npos) << locked[0];
}

// A real account whose balances cannot be read is no empty account: the
// reply says the read failed and why, and shows no account.
TEST_F(RemoteBalanceTest, BalancesThatCannotBeReadAreSaid) {
  r.f.exchange.fail_next("/api/v3/account", {503, R"({"code":-1000,"msg":"busy"})"});
  const auto replies = r.replies([&] { r.bot->remote_balance({}); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].rfind(r.name + "  -  [WARN]\nThe balances could not be read from the exchange: ", 0),
            0u)
      << replies[0];
  EXPECT_EQ(replies[0].find("Current coins"), std::string::npos) << replies[0];
}

}  // namespace
}  // namespace qz
