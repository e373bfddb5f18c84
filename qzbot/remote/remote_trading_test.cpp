#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/remote_fixture.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/store_lock.h"

namespace qz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A bot over the loopback exchange: ETH/BTC bid 0.05 ask 0.051, BTC/USDT
// bid 2000 ask 2001, 3 ETH and 1 BTC free.
void start_trading_bot(testing::RemoteFixture& r, bool real) {
  if (real) {
    r.start({{"common", "trademode", "real"}});
  } else {
    r.start();
  }
  r.f.exchange.set_book("ETH/BTC", {{0.051, 10.0}}, {{0.05, 10.0}});
  r.f.exchange.set_book("BTC/USDT", {{2001.0, 10.0}}, {{2000.0, 10.0}});
  r.f.exchange.set_balance("ETH", 3.0);
  r.f.exchange.set_balance("BTC", 1.0);
  r.f.exchange.set_balance("USDT", 10000.0);
  // A paper bot trades on its own account: the same holdings.
  if (!real) r.paper_account({{"ETH/BTC", 3.0}, {"BTC/USDT", 1.0}}, 10000.0);
}

class RemoteTradingTest : public ::testing::Test {
 protected:
  void start(bool real) { start_trading_bot(r, real); }
  std::string warn(const std::string& text) const { return r.name + "  -  [WARN]\n" + text; }
  std::string money(const std::string& text) const { return r.name + "  -  [MONEY]\n" + text; }
  testing::RemoteFixture r;
};

class RemoteTradingWords : public RemoteTradingTest, public ::testing::WithParamInterface<bool> {};

// Words that must never reach the exchange: each gets a warning and no order,
// in real and in paper mode.
TEST_P(RemoteTradingWords, BadWordsPlaceNoOrder) {
  start(GetParam());
  r.f.exchange.set_ticker("LTC/BTC", 0.0, 0.002);  // a bid of 0: "$" and "b" amounts would be inf
  const std::string buy_usage =
      "Usage: '/buy &lt;pairname&gt; &lt;amount&gt; market' or '/buy &lt;pairname&gt; &lt;amount&gt; limit "
      "&lt;price&gt;'.";
  struct Case {
    std::vector<std::string> words;
    bool sell;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {{"ETH/BTC", "1"}, false, buy_usage},
      {{"eth/btc", "1", "MARKET"},
       false,
       "Buys must be 'market' or 'limit', not 'MARKET'!\nUse '/help buy' for more infos."},
      {{"eth/btc", "1", "<b>"},
       false,
       "Buys must be 'market' or 'limit', not '&lt;b&gt;'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "1", "limit"}, false, "Need a limit price for buying!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "$100", "market"},
       false,
       "Buy value in $ with calculation of coin amount is only possible for coins to buy against usdt"},
      {{"BTC/USDT", "b0.1", "market"},
       false,
       "Buy value in b(tc) with calculation of coin amount is only possible for coins to buy against btc"},
      {{"ETH/BTC", "0", "market"},
       false,
       "Buy amount must be a positive number, not '0'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "-1", "market"},
       false,
       "Buy amount must be a positive number, not '-1'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "nan", "market"},
       false,
       "Buy amount must be a positive number, not 'nan'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "INF", "limit", "0.05"},
       false,
       "Buy amount must be a positive number, not 'inf'!\nUse '/help buy' for more infos."},
      {{"LTC/BTC", "b0.1", "market"},
       false,
       "Buy amount must be a positive number, not 'b0.1'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "1", "limit", "0"},
       false,
       "Buy price must be a positive number, not '0'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "1", "limit", "-0.05"},
       false,
       "Buy price must be a positive number, not '-0.05'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "1", "limit", "nan"},
       false,
       "Buy price must be a positive number, not 'nan'!\nUse '/help buy' for more infos."},
      {{"ETH/BTC", "abc", "market"}, false, "Something went wrong buying abc ETH/BTC (see log for details)!"},
      {{"ETH/BTC", "1", "limit", "<i>"},
       false,
       "Something went wrong buying 1.0 ETH/BTC (see log for details)!"},
      {{"XYZ/BTC", "1", "market"}, false, "Something went wrong buying 1 XYZ/BTC (see log for details)!"},
      {{"ETH/BTC", "1", "Limit", "0.05"},
       true,
       "Sells must be 'market' or 'limit', not 'Limit'!\nUse '/help sell' for more infos."},
      {{"ETH/BTC", "1", "limit"}, true, "Need a limit price for selling!\nUse '/help sell' for more infos."},
      {{"ETH/BTC", "0%", "market"},
       true,
       "Sell amount must be a positive number, not '0%'!\nUse '/help sell' for more infos."},
      {{"ETH/BTC", "-1", "limit", "0.06"},
       true,
       "Sell amount must be a positive number, not '-1'!\nUse '/help sell' for more infos."},
      {{"ETH/BTC", "1", "limit", "-1"},
       true,
       "Sell price must be a positive number, not '-1'!\nUse '/help sell' for more infos."},
      {{"ETH/BTC", "1", "limit", "NaN"},
       true,
       "Sell price must be a positive number, not 'NaN'!\nUse '/help sell' for more infos."},
      {{"ETH/BTC", "$5", "market"},
       true,
       "Something went wrong selling $5 ETH as ETH/BTC (see log for details)!"},
      {{"XYZ/BTC", "1", "market"},
       true,
       "Something went wrong selling 1 XYZ as XYZ/BTC (see log for details)!"},
      {{"ETH/EUR", "1", "market"},
       true,
       "Something went wrong selling 1 ETH/EUR as ETH/EUR (see log for details)!"},
  };
  for (const Case& c : cases) {
    const auto replies =
        r.replies([&] { c.sell ? r.bot->remote_sell(c.words) : r.bot->remote_buy(c.words); });
    EXPECT_THAT(replies, ElementsAre(warn(c.reply))) << c.words[0] << " " << c.words[1];
  }
  EXPECT_TRUE(r.f.exchange.orders().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RemoteTradingWords, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "real" : "paper"; });

TEST_F(RemoteTradingTest, RealOrderOfUnknownFateIsNeverReportedAsNotPlaced) {
  start(true);
  r.f.exchange.fail_next("/api/v3/order", {500, R"({"code":-1000,"msg":"busy"})"});  // the order
  r.f.exchange.fail_next("/api/v3/order", {500, R"({"code":-1000,"msg":"busy"})"});  // its look-up
  const auto replies = r.replies([&] { r.bot->remote_sell({"ETH/BTC", "1", "limit", "0.06"}); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].rfind(warn("sell order for 1.0 ETH/BTC sent, result unknown - order id qz"), 0), 0u)
      << replies[0];
  EXPECT_THAT(replies[0], HasSubstr("\nCheck '/orders ETH/BTC'."));
  EXPECT_THAT(r.out, HasSubstr("\nwhether the exchange took the order is not known (OrderStateUnknown)\n"));
}

TEST_F(RemoteTradingTest, RealLimitBuyAndSellReachTheExchange) {
  start(true);
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"eth/btc", "0.5", "limit", "0.049"});
  }),
              ElementsAre(r.name + "  -  sending limit buy order for 0.5 ETH/BTC ...",
                          money("bought 0.5 from 0.5 ETH/BTC")));
  EXPECT_THAT(r.out,
              HasSubstr("\n- sending LIMIT buy order for 0.5 ETH/BTC at price 0.049 ...\n   filled: 0.5\n"));
  EXPECT_THAT(r.out, HasSubstr("\nGetting balances from exchange ...\nGetting prices from exchange ...\n"));
  // Sell half of the free ETH (3.5 after the buy) at a limit price, partly filled.
  r.f.exchange.set_fill_mode(sim::FillMode::partial, 0.5);
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_sell({"ETH/BTC", "50%", "limit", "0.06"});
  }),
              ElementsAre(r.name + "  -  sending limit sell order for 1.75 ETH/BTC ...",
                          money("yet sold 0.875 from 1.75 ETH - partial fill")));
  EXPECT_THAT(r.out, HasSubstr("\nHaving 3.5 ETH for selling\nTying to sell 1.75 ETH\n"));
  r.f.exchange.set_fill_mode(sim::FillMode::open);
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/BTC", "b0.1", "limit", "0.04"});
  }),
              ElementsAre(r.name + "  -  sending limit buy order for 2.0 ETH/BTC ...",
                          money("ETH/BTC not bought - created pending order")));
  const auto orders = r.f.exchange.orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].side, "buy");
  EXPECT_EQ(orders[0].price, "0.049");
  EXPECT_EQ(orders[1].side, "sell");
  EXPECT_EQ(orders[1].amount, "1.75");
  EXPECT_EQ(orders[2].amount, "2");
  EXPECT_EQ(orders[2].price, "0.04");
}

// Real market orders reach the exchange without a price and fill at the best
// price; an order the exchange refuses is warned about and the next one goes.
TEST_F(RemoteTradingTest, RealMarketBuyAndSellReachTheExchange) {
  start(true);
  r.f.exchange.fail_next(
      "/api/v3/order",
      {400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"});
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/BTC", "1", "market"});
  }),
              ElementsAre(::testing::StartsWith(
                  warn("buy order for 1.0 ETH/BTC refused by the exchange: binance POST /api/v3/order: -2010 "
                       "Account has insufficient balance for requested action.\nThe exchange may hold an "
                       "earlier copy"))));
  EXPECT_THAT(r.out, HasSubstr("(RefusalInDoubt)\n"));
  EXPECT_TRUE(r.f.exchange.orders().empty());
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/BTC", "1", "market"});
  }),
              ElementsAre(r.name + "  -  sending market buy order for 1.0 ETH/BTC ...",
                          money("bought 1.0 from 1.0 ETH/BTC")));
  EXPECT_THAT(r.out, HasSubstr("\n-  sending MARKET buy order for 1.0 ETH/BTC ...\n   filled: 1.0\n"));
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_sell({"ETH/BTC", "50%", "market"});
  }),
              ElementsAre(r.name + "  -  sending market sell order for 2.0 ETH/BTC ...",
                          money("sold 2.0 from 2.0 ETH")));
  const auto orders = r.f.exchange.orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].type, "market");
  EXPECT_EQ(orders[0].side, "buy");
  EXPECT_EQ(orders[0].price, "0.051");  // filled at the ask
  EXPECT_EQ(orders[1].side, "sell");
  EXPECT_EQ(orders[1].amount, "2");
  EXPECT_EQ(orders[1].price, "0.05");  // at the bid
  // The refusal for the funds was looked up by its client id until the wait
  // (1 s) had passed (a second copy of a placement gets it while the first
  // stands, which the exchange may not know for a moment): none stood.
  int lookups = 0;
  for (const auto& post : r.f.exchange.server().requests("/api/v3/order")) {
    if (post.method == "GET") {
      ++lookups;
      EXPECT_NE(post.param("origClientOrderId"), "");
      continue;
    }
    EXPECT_EQ(post.param("type"), "MARKET");
    EXPECT_EQ(post.param("price"), "");
  }
  EXPECT_EQ(lookups, 2);
  EXPECT_DOUBLE_EQ(r.f.exchange.balance("ETH").free, 2.0);
}

// A paper chat order is in the store at once, the buy price it set with the
// account, so that a start before the next run loses neither; a store that
// cannot take them is said, and the next write is not held back by it.
TEST_F(RemoteTradingTest, APaperOrderIsKeptInTheStoreAtOnce) {
  r.f.store_busy_ms = 10;
  start(false);
  const std::string db = (r.f.dir.path() / "candles.db").string();
  r.replies([&] { r.bot->remote_buy({"BTC/USDT", "$100", "market"}); });
  EXPECT_EQ(testing::query(db, "SELECT amount FROM paper_account WHERE name = 'BTC/USDT'"),
            std::vector<std::string>{"1.05"});
  EXPECT_EQ(testing::query(db,
                           "SELECT fieldvalue > 0 FROM coindata WHERE pairname = 'BTC/USDT' AND fieldname "
                           "= 'buyprice'"),
            std::vector<std::string>{"1"});
  testing::StoreLock other(db);
  other.lock();
  const auto got = r.replies([&] { r.bot->remote_sell({"BTC/USDT", "0.05", "market"}); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], warn("The paper account could not be written to the store (database is locked): a start "
                         "before the next run would not know this order; the next run writes it."));
  other.unlock();
  r.replies([&] { r.bot->remote_sell({"BTC/USDT", "0.05", "market"}); });
  EXPECT_EQ(testing::query(db, "SELECT amount FROM paper_account WHERE name = 'BTC/USDT'"),
            std::vector<std::string>{"0.95"});
}

// A paper bot's chat orders go through its paper account as the strategy's
// do: priced by the walk of the book, booked on the pairs and its USDT, and
// answered with what was booked; a limit the market has not reached is not
// placed and says why; nothing reaches the exchange.
TEST_F(RemoteTradingTest, PaperOrdersAreBookedOnThePaperAccount) {
  start(false);
  QZBot& bot = *r.bot;
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/USDT", "$100", "market"});
  }),
              ElementsAre(warn(
                  "Something went wrong buying $100 ETH/USDT (see log for details)!")));  // no such market
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"BTC/USDT", "$100", "market"});
  }),
              ElementsAre(r.name + "  -  sending market buy order for 0.05 BTC/USDT ...",
                          money("bought 0.05 from 0.05 BTC/USDT")));
  EXPECT_THAT(
      r.out,
      HasSubstr("\n- [Paper Mode]  sending MARKET buy order for 0.05 BTC/USDT ...\n   filled: 0.05\n"));
  EXPECT_DOUBLE_EQ(bot.pairs.at("BTC/USDT").getamount(), 1.05);
  EXPECT_DOUBLE_EQ(bot.balance_usdt, 10000.0 - 0.05 * 2001.0);  // at the ask
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_sell({"ETH/BTC", "1.5", "market"});
  }),
              ElementsAre(r.name + "  -  sending market sell order for 1.5 ETH/BTC ...",
                          money("sold 1.5 from 1.5 ETH")));
  EXPECT_DOUBLE_EQ(bot.pairs.at("ETH/BTC").getamount(), 1.5);
  EXPECT_DOUBLE_EQ(bot.pairs.at("BTC/USDT").getamount(), 1.05 + 1.5 * 0.05);  // at the bid
  // A limit the market has not reached: not placed, and said so.
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/BTC", "1", "limit", "0.025"});
  }),
              ElementsAre(warn("buy order for 1.0 ETH/BTC not placed on paper - the market has not reached "
                               "the limit 0.025 (best ask 0.051)")));
  EXPECT_THAT(
      r.replies([&] {
        r.bot->remote_sell({"btc/usdt", "100%", "limit", "2100"});
      }),
      ElementsAre(warn("sell order for 1.125 BTC/USDT not placed on paper - the market has not reached "
                       "the limit 2100.0 (best bid 2000.0)")));
  EXPECT_DOUBLE_EQ(bot.pairs.at("BTC/USDT").getamount(), 1.125);
  // One it has reached is booked at the book's price.
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_sell({"btc/usdt", "100%", "limit", "1900"});
  }),
              ElementsAre(r.name + "  -  sending limit sell order for 1.125 BTC/USDT ...",
                          money("sold 1.125 from 1.125 BTC")));
  EXPECT_EQ(bot.pairs.at("BTC/USDT").getamount(), 0.0);
  // More than the paper account holds is refused, as the exchange would.
  EXPECT_THAT(
      r.replies([&] {
        r.bot->remote_sell({"ETH/BTC", "2", "market"});
      }),
      ElementsAre(warn("Error 'InsufficientFunds' - you wanted to sell more than you currently have as "
                       "free coin amount!")));
  EXPECT_TRUE(r.f.exchange.orders().empty());
  EXPECT_DOUBLE_EQ(r.f.exchange.balance("ETH").free, 3.0);
}

TEST_F(RemoteTradingTest, SellmarketWordsOneAfterTheOther) {
  start(true);
  r.f.exchange.set_balance("LTC", 0.0);
  // The exchange refuses the ETH order; every word is still handled, the
  // skipped ones are warned about and the BTC order after it is sold.
  r.f.exchange.fail_next(
      "/api/v3/order",
      {400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"});
  EXPECT_THAT(
      r.replies([&] {
        r.bot->remote_sellmarket({"eth", "ltc", "xyz", "<b>/eur", "btc"});
      }),
      ElementsAre(
          ::testing::StartsWith(warn("sell order for 3.0 ETH/BTC refused by the exchange: binance POST "
                                     "/api/v3/order: -2010 Account has insufficient balance")),
          warn("Balance of coin LTC is zero - skipping coin"),
          warn("Coin XYZ XYZ/BTC not found in balances from exchange - skipping coin"),
          warn("Coin &lt;B&gt; &lt;B&gt;/EUR not found in balances from exchange - skipping coin"),
          r.name + "  -  sending MARKET sell order for 1.0 BTC/USDT ...",
          money("sold 1.0 from 1.0 BTC/USDT")));
  EXPECT_THAT(r.out, HasSubstr("\n- sending MARKET sell order for 3.0 ETH/BTC ...\nWarn - the sell order "));
  EXPECT_THAT(
      r.out,
      HasSubstr("\n- exception selling 3.0 ETH as ETH/BTC\nthe exchange refused the order and may hold an "
                "earlier copy of it (RefusalInDoubt)\n"));
  EXPECT_THAT(r.out, HasSubstr("\n- sending MARKET sell order for 1.0 BTC/USDT ...\n   filled: 1.0\n"));
  const auto orders = r.f.exchange.orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].symbol, "BTC/USDT");
  EXPECT_EQ(orders[0].type, "market");
  EXPECT_EQ(orders[0].status, "closed");
  EXPECT_DOUBLE_EQ(r.f.exchange.balance("USDT").free, 12000.0);  // at the bid
}

// A coin whose ticker gives no bid to sell at is skipped with a warning, in
// real and in paper mode, and the next word is still handled.
TEST(RemoteSellmarket, WarnsOfACoinWithoutAPrice) {
  for (const bool real : {true, false}) {
    for (const double bid : {0.0, -1.0}) {
      SCOPED_TRACE(pyfmt("{} at bid {}", real ? "real" : "paper", bid));
      testing::RemoteFixture r;
      start_trading_bot(r, real);
      r.f.exchange.set_ticker("ETH/BTC", bid, 0.051);
      const auto replies = r.replies([&] { r.bot->remote_sellmarket({"eth", "btc"}); });
      const std::string skipped =
          pyfmt("Coin ETH ETH/BTC has no price: the ticker's bid is {} - skipping coin", bid);
      const std::string warned = r.name + "  -  [WARN]\n" + skipped;
      // Paper sells from its paper account, and answers as a real bot does.
      EXPECT_THAT(replies, ElementsAre(warned, r.name + "  -  sending MARKET sell order for 1.0 BTC/USDT ...",
                                       r.name + "  -  [MONEY]\nsold 1.0 from 1.0 BTC/USDT"));
      EXPECT_THAT(r.out, HasSubstr(skipped + "\n"));
      const auto orders = r.f.exchange.orders();
      ASSERT_EQ(orders.size(), real ? 1u : 0u);
      if (real) {
        EXPECT_EQ(orders[0].symbol, "BTC/USDT");
      }
    }
  }
}

// The replies to real manual orders come from the exchange's record of each
// order, on both exchanges: KuCoin's answer to a new order holds only its id,
// so the order is looked up by that id.
class RemoteTradingVenues : public ::testing::TestWithParam<std::string> {
 protected:
  RemoteTradingVenues() : r(GetParam()) {
    r.start({{"common", "trademode", "real"}});
    r.f.exchange.set_book("ETH/BTC", {{0.051, 10.0}}, {{0.05, 10.0}});
    r.f.exchange.set_book("BTC/USDT", {{2001.0, 10.0}}, {{2000.0, 10.0}});
    r.f.exchange.set_balance("ETH", 3.0);
    r.f.exchange.set_balance("BTC", 1.0);
  }
  std::string notice(const std::string& text) const { return r.name + "  -  " + text; }
  std::string money(const std::string& text) const { return r.name + "  -  [MONEY]\n" + text; }
  testing::RemoteFixture r;
};

TEST_P(RemoteTradingVenues, RepliesSayWhatTheOrderRecordSays) {
  struct Case {
    sim::FillMode mode;
    std::vector<std::string> words;  // the command's name first
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {sim::FillMode::fill,
       {"buy", "ETH/BTC", "0.5", "limit", "0.049"},
       {notice("sending limit buy order for 0.5 ETH/BTC ..."), money("bought 0.5 from 0.5 ETH/BTC")}},
      {sim::FillMode::fill,
       {"buy", "ETH/BTC", "1", "market"},
       {notice("sending market buy order for 1.0 ETH/BTC ..."), money("bought 1.0 from 1.0 ETH/BTC")}},
      // The exchange places 0.333 (its lot step): filled as placed.
      {sim::FillMode::fill,
       {"buy", "ETH/BTC", "0.3333", "limit", "0.049"},
       {notice("sending limit buy order for 0.3333 ETH/BTC ..."), money("bought 0.333 from 0.3333 ETH/BTC")}},
      {sim::FillMode::partial,
       {"sell", "ETH/BTC", "1", "limit", "0.06"},
       {notice("sending limit sell order for 1.0 ETH/BTC ..."),
        money("yet sold 0.5 from 1.0 ETH - partial fill")}},
      {sim::FillMode::open,
       {"buy", "ETH/BTC", "2", "limit", "0.04"},
       {notice("sending limit buy order for 2.0 ETH/BTC ..."),
        money("ETH/BTC not bought - created pending order")}},
      {sim::FillMode::open,
       {"sell", "ETH/BTC", "0.5", "limit", "0.07"},
       {notice("sending limit sell order for 0.5 ETH/BTC ..."),
        money("ETH not sold - created pending order")}},
      {sim::FillMode::fill,
       {"sellmarket", "btc"},
       {notice("sending MARKET sell order for 0.858183 BTC/USDT ..."),
        money("sold 0.85818 from 0.858183 BTC/USDT")}},
  };
  for (const Case& c : cases) {
    r.f.exchange.set_fill_mode(c.mode);
    const std::vector<std::string> args(c.words.begin() + 1, c.words.end());
    const auto replies = r.replies([&] {
      if (c.words[0] == "buy") r.bot->remote_buy(args);
      if (c.words[0] == "sell") r.bot->remote_sell(args);
      if (c.words[0] == "sellmarket") r.bot->remote_sellmarket(args);
    });
    EXPECT_EQ(replies, c.replies) << join(c.words, " ") << "\n" << r.out;
  }
  EXPECT_EQ(r.f.exchange.orders().size(), cases.size());
}

// Balances that cannot be read are no empty account: /sell and /sellmarket
// say that the read failed and why, and that nothing was sent (2 ETH are
// held), on both exchanges.
TEST_P(RemoteTradingVenues, BalancesThatCannotBeReadAreSaidAndNothingIsSent) {
  const std::string path = GetParam() == "kucoin" ? "/api/v1/accounts" : "/api/v3/account";
  const std::vector<std::vector<std::string>> cases = {
      {"sellmarket", "ETH"}, {"sell", "ETH/BTC", "1", "market"}, {"sell", "ETH/BTC", "50%", "limit", "0.05"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(join(words, " "));
    r.f.exchange.fail_next(path, {503, R"({"code":"503000","msg":"Service unavailable"})"});
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const auto replies = r.replies([&] {
      if (words[0] == "sell") {
        r.bot->remote_sell(args);
      } else {
        r.bot->remote_sellmarket(args);
      }
    });
    ASSERT_EQ(replies.size(), 1u) << join(replies, "\n----\n");
    EXPECT_THAT(replies[0], ::testing::StartsWith(r.name + "  -  [WARN]\nThe balances could not be read from "
                                                           "the exchange: "));
    EXPECT_THAT(replies[0], ::testing::EndsWith("\nNothing was sent."));
    EXPECT_TRUE(r.f.exchange.orders().empty());
  }
}

// A refusal for the funds may be that of a second copy of the order (the
// request carried twice, the first copy taking the funds): while the
// look-ups find no copy, the reply gives the exchange's reason first, then
// that the exchange may hold an earlier copy and that it is looked up, never
// a flat refusal. /sell says as well that more was asked than is free.
TEST_P(RemoteTradingVenues, AFundsRefusalIsToldWithTheExchangesReasonThenTheDoubt) {
  const bool kucoin = GetParam() == "kucoin";
  const std::string words = kucoin ? "kucoin POST /api/v1/orders: 200004 Balance insufficient!"
                                   : "binance POST /api/v3/order: -2010 Account has insufficient balance for "
                                     "requested action.";
  struct Case {
    std::vector<std::string> words;  // the command's name first
    std::string head;                // the reply before the exchange's words
    std::string tail;                // after them, before the doubt
  };
  const Case cases[] = {
      {{"buy", "ETH/BTC", "100", "limit", "0.05"},
       "buy order for 100.0 ETH/BTC refused by the exchange: ",
       ""},
      {{"sell", "ETH/BTC", "150%", "limit", "0.06"},
       "sell order for 4.5 ETH/BTC refused by the exchange: ",
       "\nError 'InsufficientFunds' - you wanted to sell more than you currently have as free coin amount!"},
      // It sells what the balances said free, which the exchange no longer has.
      {{"sellmarket", "ETH"}, "sell order for 3.0 ETH/BTC refused by the exchange: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.words, " "));
    if (c.words[0] == "sellmarket") {
      r.f.exchange.fail_next(
          kucoin ? "/api/v1/orders" : "/api/v3/order",
          kucoin
              ? sim::LoopbackAnswer(200, R"({"code":"200004","msg":"Balance insufficient!"})")
              : sim::LoopbackAnswer(
                    400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"),
          "POST");
    }
    const std::vector<std::string> args(c.words.begin() + 1, c.words.end());
    const auto replies = r.replies([&] {
      if (c.words[0] == "buy") r.bot->remote_buy(args);
      if (c.words[0] == "sell") r.bot->remote_sell(args);
      if (c.words[0] == "sellmarket") r.bot->remote_sellmarket(args);
    });
    ASSERT_EQ(replies.size(), 1u) << join(replies, "\n----\n");
    EXPECT_THAT(replies[0], ::testing::StartsWith(
                                r.name + "  -  [WARN]\n" + c.head + words + c.tail +
                                "\nThe exchange may hold an earlier copy of it (the request sent twice): "
                                "looked up until it turns up, order id qz"));
    EXPECT_THAT(replies[0], ::testing::EndsWith("\nCheck '/orders ETH/BTC'."));
    EXPECT_THAT(r.out, HasSubstr("(RefusalInDoubt)\n"));
  }
  EXPECT_TRUE(r.f.exchange.orders().empty());
}

// An order the exchange refuses in a documented refusal (an order rule, a
// market closed for now) is told at once in the exchange's words, on the
// console too; nothing of it is looked up. Refused for a rule, asked again
// it goes out; refused as closed, the pair takes no chat order (none is
// sent) until the markets list it trading again.
TEST_P(RemoteTradingVenues, ARefusalIsToldAtOnceInTheExchangesWords) {
  const bool kucoin = GetParam() == "kucoin";
  struct Case {
    sim::LoopbackAnswer answer;
    std::string words;
    const char* closed_words;  // "" for a refusal for a rule
  };
  const std::vector<Case> cases =
      kucoin
          ? std::vector<Case>{{{200,
                                R"({"code":"400100","msg":"Order size below the minimum requirement."})"},
                               "kucoin POST /api/v1/orders: 400100 Order size below the minimum requirement.",
                               ""},
                              {{200,
                                R"({"code":"400600","msg":"validation.createOrder.symbolNotAvailable"})"},
                               "kucoin POST /api/v1/orders: 400600 validation.createOrder.symbolNotAvailable",
                               "400600 validation.createOrder.symbolNotAvailable"}}
          : std::vector<Case>{{{400, R"({"code":-1020,"msg":"This operation is not supported."})"},
                               "binance POST /api/v3/order: -1020 This operation is not supported.",
                               ""},
                              {{400, R"({"code":-1010,"msg":"Market is closed."})"},
                               "binance POST /api/v3/order: -1010 Market is closed.",
                               "-1010 Market is closed."}};
  std::size_t placed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    r.f.exchange.server().clear_requests();
    r.f.exchange.fail_next(kucoin ? "/api/v1/orders" : "/api/v3/order", c.answer, "POST");
    const std::string told =
        std::string(c.closed_words).empty()
            ? "buy order for 1.0 ETH/BTC refused by the exchange: " + c.words
            : "buy order for 1.0 ETH/BTC refused - ETH/BTC is not trading (the exchange said " +
                  std::string(c.closed_words) + ")";
    EXPECT_THAT(r.replies([&] {
      r.bot->remote_buy({"ETH/BTC", "1", "limit", "0.05"});
    }),
                ElementsAre(r.name + "  -  [WARN]\n" + told));
    EXPECT_THAT(r.out, HasSubstr(std::string(c.closed_words).empty() ? "\n- exception buying ETH/BTC\n"
                                                                     : c.closed_words));
    for (const auto& request : r.f.exchange.server().requests()) {
      EXPECT_FALSE(request.method == "GET" && (request.path.rfind("/api/v3/order", 0) == 0 ||
                                               request.path.rfind("/api/v1/order", 0) == 0))
          << request.target;
    }
    EXPECT_EQ(r.f.exchange.orders().size(), placed);
    const auto replies = r.replies([&] { r.bot->remote_buy({"ETH/BTC", "1", "market"}); });
    if (std::string(c.closed_words).empty()) {
      ASSERT_EQ(replies.size(), 2u) << join(replies, "\n----\n");
      EXPECT_EQ(replies[0], notice("sending market buy order for 1.0 ETH/BTC ..."));
      EXPECT_THAT(replies[1], ::testing::StartsWith(money("bought 1.0")));
      ++placed;
    } else {
      EXPECT_THAT(replies, ElementsAre(r.name +
                                       "  -  [WARN]\nbuy order for 1.0 ETH/BTC not sent - ETH/BTC is not "
                                       "trading (the exchange said " +
                                       std::string(c.closed_words) + ")"));
    }
    EXPECT_EQ(r.f.exchange.orders().size(), placed);
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, RemoteTradingVenues, ::testing::Values("binance", "kucoin"),
                         [](const auto& info) { return info.param; });

// A chat order on a market the exchange lists as not trading (Binance's
// BREAK, KuCoin's enableTrading false) is stopped before anything is sent or
// booked, real or paper: the reply names the pair and why. Such a listing is
// read again at each such order: once the market trades, the chat's orders
// go out.
class RemoteTradingNotTrading : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  RemoteTradingNotTrading() : r(std::get<0>(GetParam())) {}
  std::string reply_to(const std::vector<std::string>& words) {  // the command's name first
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const auto replies = r.replies([&] {
      if (words[0] == "buy") r.bot->remote_buy(args);
      if (words[0] == "sell") r.bot->remote_sell(args);
      if (words[0] == "sellmarket") r.bot->remote_sellmarket(args);
    });
    return join(replies, "\n----\n");
  }
  testing::RemoteFixture r;
};

TEST_P(RemoteTradingNotTrading, AChatOrderIsStoppedBeforeItIsSentUntilTheMarketTrades) {
  const bool real = std::get<1>(GetParam());
  r.f.exchange.set_trading("ETH/BTC", false);
  start_trading_bot(r, real);
  const std::string warn = r.name + "  -  [WARN]\n";
  const std::string closed = " ETH/BTC not sent - the exchange lists ETH/BTC as not trading";
  struct Case {
    std::vector<std::string> words;
    std::string reply;
  };
  const Case cases[] = {
      {{"buy", "ETH/BTC", "1", "limit", "0.06"}, warn + "buy order for 1.0" + closed},
      {{"buy", "eth/btc", "b0.05", "market"}, warn + "buy order for 1.0" + closed},
      {{"sell", "ETH/BTC", "1", "limit", "0.04"}, warn + "sell order for 1.0" + closed},
      {{"sell", "ETH/BTC", "50%", "market"}, warn + "sell order for 1.5" + closed},
      {{"sellmarket", "eth"}, warn + "sell order for 3.0" + closed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_to(c.words), c.reply) << join(c.words, " ");
    EXPECT_THAT(r.out, HasSubstr("- " + c.reply.substr(warn.size()) + "\n"));
  }
  // The exchange was asked for no order at all (a refused one leaves none).
  const std::string order_path = std::get<0>(GetParam()) == "kucoin" ? "/api/v1/orders" : "/api/v3/order";
  for (const auto& request : r.f.exchange.server().requests(order_path)) EXPECT_NE(request.method, "POST");
  if (!real) {  // nothing booked on the paper account
    EXPECT_EQ(r.bot->pairs.at("ETH/BTC").getamount(), 3.0);
    EXPECT_EQ(r.bot->pairs.at("BTC/USDT").getamount(), 1.0);
  }
  // Trading again: the listing read again lets the chat's orders out.
  r.f.exchange.set_trading("ETH/BTC", true);
  EXPECT_EQ(reply_to({"buy", "ETH/BTC", "1", "limit", "0.06"}),
            r.name + "  -  sending limit buy order for 1.0 ETH/BTC ...\n----\n" + r.name +
                "  -  [MONEY]\nbought 1.0 from 1.0 ETH/BTC");
  EXPECT_EQ(reply_to({"sell", "ETH/BTC", "1", "market"}),
            r.name + "  -  sending market sell order for 1.0 ETH/BTC ...\n----\n" + r.name +
                "  -  [MONEY]\nsold 1.0 from 1.0 ETH");
  if (real) {
    EXPECT_EQ(r.f.exchange.orders().size(), 2u);
  } else {
    EXPECT_TRUE(r.f.exchange.orders().empty());
    EXPECT_DOUBLE_EQ(r.bot->pairs.at("BTC/USDT").getamount(), 1.0 - 0.051 + 0.05);
  }
}

// A market that stops trading after the start takes no chat order either:
// on paper the markets are read for it (a paper fill there is one the
// exchange would refuse); live the exchange refuses the first in its own
// words, the markets are read again, and the next is stopped before it is
// sent (before, the paper order filled, and every live one was sent).
TEST_P(RemoteTradingNotTrading, AMarketThatClosesAfterTheStartTakesNoChatOrder) {
  const bool real = std::get<1>(GetParam());
  start_trading_bot(r, real);
  r.f.exchange.set_trading("ETH/BTC", false);
  const std::string warn = r.name + "  -  [WARN]\n";
  const std::string first = reply_to({"buy", "ETH/BTC", "1", "limit", "0.06"});
  const std::string second = reply_to({"sellmarket", "eth"});
  const std::string order_path = std::get<0>(GetParam()) == "kucoin" ? "/api/v1/orders" : "/api/v3/order";
  int sent = 0;
  for (const auto& request : r.f.exchange.server().requests(order_path)) sent += request.method == "POST";
  EXPECT_TRUE(r.f.exchange.orders().empty());
  if (real) {
    const std::string words = std::get<0>(GetParam()) == "kucoin"
                                  ? "400600 validation.createOrder.symbolNotAvailable"
                                  : "-2010 Market is closed.";
    EXPECT_EQ(first, warn + "buy order for 1.0 ETH/BTC refused - ETH/BTC is not trading (the exchange said " +
                         words + ")");
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(second, warn +
                          "sell order for 3.0 ETH/BTC not sent - ETH/BTC is not trading (the exchange said " +
                          words + ")");
  } else {
    const std::string closed = " ETH/BTC not sent - the exchange lists ETH/BTC as not trading";
    EXPECT_EQ(first, warn + "buy order for 1.0" + closed);
    EXPECT_EQ(second, warn + "sell order for 3.0" + closed);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(r.bot->pairs.at("ETH/BTC").getamount(), 3.0);
    EXPECT_EQ(r.bot->pairs.at("BTC/USDT").getamount(), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(ExchangesAndModes, RemoteTradingNotTrading,
                         ::testing::Combine(::testing::Values("binance", "kucoin"), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param) + (std::get<1>(info.param) ? "_real" : "_paper");
                         });

// A KuCoin order whose record cannot be had is placed all the same: its id is
// named, never "Something went wrong" (the user would send it again).
class RemoteTradingKucoin : public RemoteTradingVenues {};

TEST_P(RemoteTradingKucoin, AnOrderWhoseRecordCannotBeHadIsOfUnknownResult) {
  // Every look-up within the wait (1 s: now and once more) fails.
  for (int i = 0; i < 2; ++i)
    r.f.exchange.fail_next("/api/v1/orders/1000", {503, R"({"code":"503000","msg":"busy"})"});
  EXPECT_THAT(
      r.replies([&] {
        r.bot->remote_buy({"ETH/BTC", "0.5", "limit", "0.049"});
      }),
      ElementsAre(r.name + "  -  [WARN]\nbuy order for 0.5 ETH/BTC sent, result unknown - order id 1000\n"
                           "Check '/orders ETH/BTC'."));
  EXPECT_THAT(r.out, HasSubstr("   filled: None - result unknown, order id 1000\n"));
  ASSERT_EQ(r.f.exchange.orders().size(), 1u);
  // A look-up that comes through after a failure reads the record.
  r.f.exchange.fail_next("/api/v1/orders/1001", {503, R"({"code":"503000","msg":"busy"})"});
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/BTC", "0.5", "limit", "0.049"});
  }),
              ElementsAre(notice("sending limit buy order for 0.5 ETH/BTC ..."),
                          money("bought 0.5 from 0.5 ETH/BTC")));
}

INSTANTIATE_TEST_SUITE_P(Exchange, RemoteTradingKucoin, ::testing::Values("kucoin"),
                         [](const auto& info) { return info.param; });

// A market order the exchange let expire unfilled is no pending order.
TEST_F(RemoteTradingTest, AnOrderEndedUnfilledSaysHowItEnded) {
  start(true);
  r.f.exchange.lose_answer_next(
      "/api/v3/order",
      {200, R"({"symbol":"ETHBTC","orderId":1000,"transactTime":1700000000000,"price":"0",)"
            R"("origQty":"1","executedQty":"0","cummulativeQuoteQty":"0","status":"EXPIRED","type":"MARKET",)"
            R"("side":"BUY"})"});
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_buy({"ETH/BTC", "1", "market"});
  }),
              ElementsAre(r.name + "  -  sending market buy order for 1.0 ETH/BTC ...",
                          money("ETH/BTC not bought - order expired")));
}

// /sellmarket on paper sells each coin's whole amount from the paper account
// (as read when the command began) and answers in the chat as on a real
// account.
TEST_F(RemoteTradingTest, PaperSellmarketSellsFromThePaperAccountAndAnswers) {
  start(false);
  EXPECT_THAT(r.replies([&] {
    r.bot->remote_sellmarket({"eth/usdt", "eth", "btc"});
  }),
              ElementsAre(r.name + "  -  sending MARKET sell order for 3.0 ETH/BTC ...",
                          money("sold 3.0 from 3.0 ETH/BTC"),
                          r.name + "  -  sending MARKET sell order for 1.0 BTC/USDT ...",
                          money("sold 1.0 from 1.0 BTC/USDT")));
  EXPECT_THAT(r.out,
              HasSubstr("- exception selling 3.0 ETH as ETH/USDT\n"));  // no such market: the next follows
  EXPECT_EQ(r.bot->pairs.at("ETH/BTC").getamount(), 0.0);
  EXPECT_DOUBLE_EQ(r.bot->pairs.at("BTC/USDT").getamount(), 3.0 * 0.05);  // what the ETH sale brought
  EXPECT_DOUBLE_EQ(r.bot->balance_usdt, 10000.0 + 1.0 * 2000.0);
  EXPECT_TRUE(r.f.exchange.orders().empty());
}

}  // namespace
}  // namespace qz
