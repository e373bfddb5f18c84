// Listing open orders, looking one up, cancelling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "qzexchange/qzexchange.h"
#include "qzhelper/localtime.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/logged_lines.h"
#include "testsupport/scripted_exchange_client.h"

namespace {

using qz::testing::stdout_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A real-mode Binance account whose client answers as the test scripts it.
struct ScriptedAccount {
  qz::testing::ScriptedExchangeClient* client = nullptr;
  std::unique_ptr<qz::QZExchange> ex;
  ScriptedAccount() {
    qz::IniConfig config;
    config["common"]["trademode"] = "real";
    config["exchange"] = {{"exchange", "binance"}, {"market", "BTC"}, {"apikey", "k"}, {"apisecret", "s"}};
    stdout_of([&] {
      ex = std::make_unique<qz::QZExchange>(
          config, 1.0, qz::ExchangeClientSettings{},
          [&](const std::string&, const qz::ExchangeCredentials&, const qz::ExchangeClientSettings&) {
            auto c = std::make_unique<qz::testing::ScriptedExchangeClient>();
            client = c.get();
            return c;
          });
    });
  }
};

// The debug lines tell the time of the account's clock (the bot's
// environment's), never the computer's.
TEST(OpenOrders, DebugLinesTellTheAccountsClock) {
  qz::testing::ExchangeAccount acc(/*real=*/true);
  acc.account().setdebug(2);
  const std::string out = stdout_of([&] { acc.account().fetchOpenOrders("ETH/BTC"); });
  const std::string at = qz::format_localtime(std::int64_t{1'700'000'000}, "%Y%m%d_%H:%M:%S");
  EXPECT_THAT(out, HasSubstr("fetchOpenOrders: startup at " + at));
  EXPECT_THAT(out, HasSubstr("fetchOpenOrders: finshed at " + at));
}

TEST(OpenOrders, PairFormAsksOnceAndCancelWorksOnTheFake) {
  qz::testing::ExchangeAccount acc(/*real=*/true);
  const std::string id = acc.fake.add_open_order("ETH/BTC", "buy", "0.03", "1.5");
  qz::QZExchange& ex = acc.account();
  std::vector<qz::OrderRecord> orders;
  EXPECT_EQ(stdout_of([&] { orders = ex.fetchOpenOrders("eth/btc"); }), "");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["id"], id);
  EXPECT_EQ(orders[0]["symbol"], "ETH/BTC");
  EXPECT_EQ(orders[0]["side"], "buy");
  EXPECT_EQ(acc.fake.server().requests("/api/v3/openOrders").at(0).param("symbol"), "ETHBTC");

  std::optional<qz::OrderRecord> cancelled;
  stdout_of([&] { cancelled = ex.cancelOrder(id, "ETH/BTC"); });
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ((*cancelled)["status"], "canceled");
  std::string out;
  out = stdout_of([&] { cancelled = ex.cancelOrder(id, "ETH/BTC"); });  // already gone
  EXPECT_FALSE(cancelled.has_value());
  EXPECT_THAT(out, HasSubstr("\nERROR - couldn't cancel order for ETH/BTC on exchange\nthe exchange knows no "
                             "such order (OrderNotFound)\n"));

  // Binance needs the pair to find an order: the look-up without it fails, reported.
  std::optional<qz::OrderRecord> one;
  out = stdout_of([&] { one = ex.fetchOneOrder(id); });
  EXPECT_FALSE(one.has_value());
  EXPECT_THAT(out, HasSubstr("\nERROR - couldn't fetch order for " + id + " from exchange\n"));
}

// A coin's open orders come from one listing of the account, never one
// request a market (minutes under the rate limit, with no stop-loss run),
// in the markets' order; a failed listing gives no orders and the error.
TEST(OpenOrders, CoinFormIsOneListingOfTheAccount) {
  ScriptedAccount acc;
  qz::testing::ScriptedExchangeClient* client = acc.client;
  qz::QZExchange* ex = acc.ex.get();
  for (const char* s : {"ETH/BTC", "XRP/BTC", "ETH/USDT", "BNB/ETH", "METH/BTC"}) {
    qz::Market m;
    m.symbol = s;
    client->market_map[s] = m;
  }
  auto order = [](const std::string& id, const std::string& symbol) {
    return qz::OrderRecord{{"id", id}, {"symbol", symbol}};
  };
  // The account's listing in the exchange's order, not the markets'.
  client->all_open_orders = [&] {
    return std::vector<qz::OrderRecord>{order("1", "BNB/ETH"), order("2", "XRP/BTC"), order("3", "ETH/BTC"),
                                        order("4", "ETH/USDT"), order("5", "ETH/BTC")};
  };
  ex->setdebug(2);
  std::vector<qz::OrderRecord> orders;
  const std::string out = stdout_of([&] { orders = ex->fetchOpenOrders("eth"); });
  std::vector<std::string> ids(orders.size());
  std::transform(orders.begin(), orders.end(), ids.begin(), [](const qz::OrderRecord& o) { return o["id"]; });
  EXPECT_THAT(ids, ElementsAre("3", "5", "4", "1"));
  EXPECT_THAT(client->calls, ElementsAre("fetch_all_open_orders"));
  EXPECT_THAT(out, ::testing::StartsWith("\nDBG  fetchOpenOrders: startup at "));
  EXPECT_THAT(out, HasSubstr("\nDBG  fetchOpenOrders: finshed at "));

  client->all_open_orders = []() -> std::vector<qz::OrderRecord> {
    throw qz::NetworkError("connection reset");
  };
  qz::testing::LoggedLines log;
  const std::string failed = stdout_of([&] { orders = ex->fetchOpenOrders("eth"); });
  EXPECT_TRUE(orders.empty());
  EXPECT_THAT(
      failed,
      HasSubstr(
          "\nERROR - couldn't fetch open orders for ETH from exchange\nthe exchange could not be reached "
          "(NetworkError)\nconnection reset\n"));
  EXPECT_EQ(log.take().size(), 3u);

  client->calls.clear();
  client->all_open_orders = nullptr;
  EXPECT_TRUE(ex->fetchOpenOrders("DOGE").empty());
  EXPECT_THAT(client->calls, ElementsAre("fetch_all_open_orders"));

  client->cancel_replies.push_back(qz::OrderRecord{{"id", "9"}});
  stdout_of([&] { ex->cancelOrder("9"); });
  client->cancel_replies.push_back(qz::OrderRecord{{"id", "9"}});
  stdout_of([&] { ex->cancelOrder("9", " "); });
  EXPECT_THAT(client->calls, ElementsAre("fetch_all_open_orders", "cancel_order 9", "cancel_order 9  "));
}

// An order the listing shows and the bot does not know is followed as its
// record reads (figures given as decimal texts too); one whose id is null
// names no order to look up and is not followed.
TEST(OpenOrders, AListedOrderIsFollowedAsItsRecordReads) {
  ScriptedAccount acc;
  qz::testing::ScriptedExchangeClient* client = acc.client;
  qz::QZExchange* ex = acc.ex.get();
  client->all_open_orders = [] {
    return std::vector<qz::OrderRecord>{
        {{"id", "11"},
         {"clientOrderId", "web1"},
         {"symbol", "ETH/BTC"},
         {"side", "sell"},
         {"status", "open"},
         {"amount", "1.0"},
         {"filled", "0.25"},
         {"price", "0.032"},
         {"timestamp", "1700000000000"}},
        {{"id", nullptr}, {"symbol", "ETH/BTC"}, {"side", "buy"}, {"status", "open"}, {"amount", 1.0}}};
  };
  ex->follow_pairs({"ETH/BTC"});
  qz::testing::LoggedLines log;
  const std::string out = stdout_of([&] { ex->followup_orders(); });
  EXPECT_THAT(out,
              HasSubstr("- following the sell order 11 for ETH/BTC, open on the exchange (placed outside "
                        "the bot)\n"));
  const std::vector<qz::TrackedOrder> active = ex->journal().active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, "11");
  EXPECT_EQ(active[0].price, 0.032);
  EXPECT_EQ(active[0].amount, 1.0);
  EXPECT_EQ(active[0].filled, 0.25);
  EXPECT_EQ(active[0].state, qz::OrderState::partly_filled);
  EXPECT_EQ(active[0].sent_at, 1'700'000'000.0);
  EXPECT_THAT(log.take(), ::testing::Contains(HasSubstr("an open order of ETH/BTC cannot be followed: ")));
}

}  // namespace
