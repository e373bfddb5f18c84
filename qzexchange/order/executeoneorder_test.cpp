// One limit order: the reply's state table, the wait and the follow-up look.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "qzexchange/qzexchange.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/logged_lines.h"
#include "testsupport/scripted_exchange_client.h"

namespace {

using json = nlohmann::ordered_json;
using qz::testing::ScriptedExchangeClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The scripted client with order books, for whole order lists (its tickers
// price BTC at 1 USDT).
struct BookedClient : ScriptedExchangeClient {
  qz::OrderBook fetch_order_book(const std::string& symbol, int) override { return books[symbol]; }
  std::map<std::string, qz::OrderBook> books;
};

struct ScriptedAccount {
  ScriptedAccount() {
    config["common"]["trademode"] = "real";
    config["exchange"] = {{"exchange", "binance"}, {"market", "BTC"},  {"apikey", "k"},
                          {"apisecret", "s"},      {"waittime", "10"}, {"maxspread", "0.02"},
                          {"cryptocompare", "0"}};
    qz::testing::stdout_of([&] {
      ex = std::make_unique<qz::QZExchange>(
          config, 1.0, qz::ExchangeClientSettings{"", nullptr, nullptr, &sleeper},
          [this](const std::string&, const qz::ExchangeCredentials&, const qz::ExchangeClientSettings&) {
            auto c = std::make_unique<BookedClient>();
            client = c.get();
            return c;
          });
    });
  }
  qz::TrackedOrder place(const char* type = "buy", double amount = 1.5, double price = 0.031,
                         const char* pair = "ETH/BTC") {
    qz::QZPair pair_obj(pair, 1);
    return ex->executeoneorder(qz::TradeOrder(pair, type, amount, 0.0, -1.0, 0), price, pair_obj);
  }
  qz::IniConfig config;
  qz::testing::RecordingSleeper sleeper;
  BookedClient* client = nullptr;
  std::unique_ptr<qz::QZExchange> ex;
};

template <class E>
std::exception_ptr failure(const E& e) {
  return std::make_exception_ptr(e);
}

// The placement's answer and the look after the wait move the order through
// its one transition: an order its answer ended is not looked at again; an
// answer the transition cannot take leaves it being placed (sending).
TEST(ExecuteOneOrder, ClassifiesTheReplyAndLooksOnceMore) {
  using qz::OrderState;
  struct Case {
    const char* name;
    json first;
    std::optional<json> follow_up;  // nullopt: the look-up fails
    OrderState state;
    double wanted, filled;
    const char* look;  // the second request, "" for none
  };
  const Case cases[] = {
      {"closed and filled",
       {{"status", "closed"}, {"filled", 2.0}, {"amount", 2.0}, {"id", "1"}},
       json(),
       OrderState::filled,
       2.0,
       2.0,
       ""},
      {"open, filled later",
       {{"status", "open"}, {"filled", nullptr}, {"amount", 2.0}, {"id", "123"}},
       json{{"status", "closed"}, {"filled", 2.0}, {"amount", 2.0}},
       OrderState::filled,
       2.0,
       2.0,
       "fetch_order 123 ETH/BTC"},
      {"open, partly filled later",
       {{"status", "open"}, {"filled", nullptr}, {"amount", 2.0}, {"id", "123"}},
       json{{"status", "open"}, {"filled", 0.5}, {"amount", 2.0}},
       OrderState::partly_filled,
       2.0,
       0.5,
       "fetch_order 123 ETH/BTC"},
      {"partial, amounts as texts",
       {{"status", "open"}, {"filled", "0.5"}, {"amount", "2.0"}, {"id", 7}},
       json{{"filled", 0.5}, {"amount", 2.0}},
       OrderState::partly_filled,
       2.0,
       0.5,
       "fetch_order 7 ETH/BTC"},
      {"a look-up with less filled is not taken",
       {{"status", "open"}, {"filled", 2.0}, {"amount", 2.0}, {"id", "9"}},
       json{{"status", "open"}, {"filled", 1.0}, {"amount", 2.0}},
       OrderState::partly_filled,
       2.0,
       2.0,
       "fetch_order 9 ETH/BTC"},
      {"closed with less than the amount",
       {{"status", "closed"}, {"filled", 1.9999999}, {"amount", 2.0}, {"id", "9"}},
       json(),
       OrderState::filled,
       2.0,
       1.9999999,
       ""},
      {"no status: still being placed",
       {{"amount", 2.0}, {"id", "9"}},
       json{{"amount", 2.0}},
       OrderState::sending,
       2.0,
       0.0,
       "fetch_order 9 ETH/BTC"},
      {"no id: looked up by the client id",
       {{"status", "open"}, {"filled", 0.0}, {"amount", 2.0}},
       json{{"status", "open"}, {"filled", 0.25}, {"amount", 2.0}, {"id", "12"}},
       OrderState::partly_filled,
       2.0,
       0.25,
       "fetch_order_by_client_id"},
      {"follow-up fails",
       {{"status", "open"}, {"filled", 0.5}, {"amount", 2.0}, {"id", "9"}},
       std::nullopt,
       OrderState::partly_filled,
       2.0,
       0.5,
       "fetch_order 9 ETH/BTC"},
      {"follow-up with filled null",
       {{"status", "open"}, {"filled", 0.5}, {"amount", 2.0}, {"id", "9"}},
       json{{"filled", nullptr}, {"amount", 3.0}},
       OrderState::partly_filled,
       3.0,
       0.5,
       "fetch_order 9 ETH/BTC"},
      {"a fill twice the amount is asked again",
       {{"status", "closed"}, {"filled", 4.0}, {"amount", 2.0}, {"id", "9"}},
       json{{"status", "closed"}, {"filled", 2.0}, {"amount", 2.0}, {"id", "9"}},
       OrderState::filled,
       2.0,
       2.0,
       "fetch_order_by_client_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAccount acc;
    acc.client->create_replies.push_back(c.first);
    if (c.follow_up) {
      acc.client->fetch_order_replies.push_back(*c.follow_up);
    } else {
      acc.client->fetch_order_replies.push_back(failure(qz::NetworkError("timeout")));
    }
    qz::TrackedOrder p;
    qz::testing::stdout_of([&] { p = acc.place(); });
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.amount, c.wanted);
    EXPECT_EQ(p.filled, c.filled);
    EXPECT_EQ(p.price, 0.031);  // the limit it was placed at
    const bool looked = *c.look != 0;
    ASSERT_EQ(acc.client->calls.size(), looked ? 2u : 1u);
    if (looked) {
      EXPECT_THAT(acc.client->calls[1], ::testing::StartsWith(c.look));
    }
    EXPECT_EQ(acc.sleeper.calls, looked ? std::vector<double>{10} : std::vector<double>{});
    // Sent with the client id the journal gave it.
    EXPECT_EQ(acc.client->client_ids, std::vector<std::string>{p.client_id});
  }
}

TEST(ExecuteOneOrder, SendsTheOrderAndPrintsWhatItDoes) {
  ScriptedAccount acc;
  acc.client->create_replies.push_back(
      json{{"status", "open"}, {"filled", nullptr}, {"amount", 1.5}, {"id", " 123"}});
  acc.client->fetch_order_replies.push_back(json{{"filled", 1.5}, {"amount", 1.5}});
  qz::testing::LoggedLines log;
  const std::string out = qz::testing::stdout_of([&] { acc.place(); });
  EXPECT_THAT(acc.client->calls,
              ElementsAre("create_order ETH/BTC limit buy 1.5 0.031", "fetch_order 123 ETH/BTC"));
  EXPECT_THAT(out, ::testing::StartsWith(
                       "- sending buy order: 1.500000 ETH/BTC for price 0.031000 - sum 0.046500 btc\n"
                       "  order open and waiting for fullfillment\n"
                       "\n  result of fetchOrder after 10 secs:\n"));
  EXPECT_THAT(log.take()[0], HasSubstr("INFO: - sending buy order: 1.500000 ETH/BTC"));

  ScriptedAccount letters;
  letters.client->create_replies.push_back(json{{"status", "new"}, {"id", "a1b2"}});
  letters.client->fetch_order_replies.push_back(json{{"filled", 0.0}, {"amount", 1.0}});
  const std::string sell = qz::testing::stdout_of([&] { letters.place("sell", 1.0, 30000.0, "BTC/USDT"); });
  EXPECT_THAT(
      sell,
      HasSubstr("- sending sell order: 1.000000 BTC/USDT for price 30000.000000 - sum 30000.000000 usdt\n"
                "  unknown order state:\n"));
  EXPECT_EQ(letters.client->calls.back(), "fetch_order a1b2 BTC/USDT");
}

TEST(ExecuteOneOrder, FailuresAreCaughtAndAnUnknownStateIsTold) {
  ScriptedAccount acc;
  acc.client->create_replies.push_back(failure(qz::InvalidOrder("below the minimum")));
  qz::testing::LoggedLines log;
  qz::TrackedOrder p;
  const std::string out = qz::testing::stdout_of([&] { p = acc.place("sell"); });
  EXPECT_FALSE(p.was_sent());
  EXPECT_EQ(p.report, "sell order for ETH/BTC didn't work - the exchange refused it (below the minimum)");
  EXPECT_THAT(out, HasSubstr("\ngot exception while sending sell order:\nthe exchange refused the order "
                             "(InvalidOrder)\nbelow the minimum\n"));
  EXPECT_THAT(log.take()[1], HasSubstr("ERROR: got exception while sending sell order:"));

  // A refusal for the funds may be a second copy's (a placement carried
  // twice): looked up until the wait has passed, and while the exchange
  // holds no such order, ended as the bot's guess, never as not placed.
  ScriptedAccount funds;
  funds.client->create_replies.push_back(failure(qz::InsufficientFunds("not enough")));
  const std::string warned = qz::testing::stdout_of([&] { p = funds.place("sell"); });
  EXPECT_EQ(p.state, qz::OrderState::never_found);
  EXPECT_EQ(
      p.report,
      "sell order for ETH/BTC refused (not enough) - the exchange may hold an earlier copy of it: looked "
      "up until it turns up, id " +
          p.client_id);
  EXPECT_THAT(warned,
              HasSubstr("Warn - the sell order " + p.client_id +
                        " for ETH/BTC was refused (InsufficientFunds: not enough), and the exchange may "
                        "hold an earlier copy of it"));
  EXPECT_EQ(funds.sleeper.calls, (std::vector<double>{3, 3, 3, 1}));

  ScriptedAccount upper;
  qz::testing::stdout_of([&] { p = upper.place("BUY"); });
  EXPECT_FALSE(p.was_sent());
  EXPECT_TRUE(upper.client->calls.empty());
  EXPECT_TRUE(upper.ex->journal().orders().empty());

  ScriptedAccount lost;
  lost.client->create_replies.push_back(
      std::make_exception_ptr(qz::OrderStateUnknown("answer lost", "qzclientid")));
  qz::testing::stdout_of([&] { p = lost.place(); });
  EXPECT_TRUE(p.was_sent());
  EXPECT_TRUE(p.fate_is_unknown());
  EXPECT_EQ(p.shown_id(), lost.client->client_ids.at(0));
  EXPECT_EQ(p.id, "");  // never seen on the exchange
  // Looked up by the client order id until the wait had passed, never re-sent.
  EXPECT_EQ(lost.client->calls.size(), 6u);
  EXPECT_EQ(lost.client->calls.back(), "fetch_order_by_client_id " + p.client_id + " ETH/BTC");
  EXPECT_EQ(lost.sleeper.calls, (std::vector<double>{3, 3, 3, 1}));

  ScriptedAccount late;  // listed by the exchange at the second look
  late.client->create_replies.push_back(
      std::make_exception_ptr(qz::OrderStateUnknown("answer lost", "qzclientid")));
  late.client->fetch_order_replies.push_back(failure(qz::OrderNotFound("no such order")));
  late.client->fetch_order_replies.push_back(
      json{{"status", "closed"}, {"filled", 1.5}, {"amount", 1.5}, {"id", "77"}, {"cost", 0.0465}});
  qz::testing::stdout_of([&] { p = late.place(); });
  EXPECT_FALSE(p.fate_is_unknown());
  EXPECT_EQ(p.id, "77");
  EXPECT_EQ(p.state, qz::OrderState::filled);
  EXPECT_EQ(p.client_id, late.client->client_ids.at(0));
  EXPECT_EQ(p.cost, 0.0465);
  EXPECT_EQ(late.sleeper.calls, (std::vector<double>{3}));

  ScriptedAccount unreadable;  // taken, but the reply lacks "filled"
  unreadable.client->create_replies.push_back(json{{"status", "closed"}, {"amount", 1.5}, {"id", "5"}});
  qz::testing::stdout_of([&] { p = unreadable.place(); });
  EXPECT_TRUE(p.fate_is_unknown());
  EXPECT_EQ(p.id, "5");
}

// An account holding 100 ETH free (and `locked` more in an order of the
// user's) whose strategy sale of the 100 ETH stays open as order 1000 (its
// id sent as a number); the pairs as the bot holds them.
qz::ExchangePairs place_open_sale(ScriptedAccount& acc, double locked) {
  acc.client->books["ETH/BTC"] = {{{0.0301, 500.0}}, {{0.0300, 500.0}}};
  acc.client->balances.insert({"BTC", {1.0, 0.0, 1.0}});
  acc.client->balances.insert({"ETH", {100.0, locked, 100.0 + locked}});
  const json open = {{"status", "open"}, {"filled", 0.0}, {"amount", 100.0}, {"id", 1000.0}};
  acc.client->create_replies.push_back(open);
  acc.client->fetch_order_replies.push_back(open);
  qz::ExchangePairs pairs;
  pairs.insert({"BTC/USDT", qz::QZPair("BTC/USDT", 10)});
  pairs.insert({"ETH/BTC", qz::QZPair("ETH/BTC", 10)});
  pairs.at("BTC/USDT").setamount(1.0);
  pairs.at("ETH/BTC").setamount(100.0 + locked);
  qz::OrderList sale = {qz::TradeOrder("ETH/BTC", "sell", 100.0, 0.0301, -1.0, qz::TradeOrder::NOTHING)};
  qz::testing::stdout_of([&] { acc.ex->executeorders(sale, pairs, 100.0); });
  return pairs;
}

// The later look-ups read the exchange's record as the placement does: an id
// the placement cut to "1000" stays "1000", amounts sent as text are read, and
// a record whose amounts cannot be read is asked for again, never taken as 0.
TEST(FollowUp, ReadsTheRecordAsThePlacementAndRetriesOneItCannotRead) {
  ScriptedAccount acc;
  qz::ExchangePairs pairs = place_open_sale(acc, 0.0);
  ASSERT_EQ(acc.ex->journal().active().size(), 1u);
  EXPECT_EQ(acc.ex->journal().active()[0].id, "1000");

  acc.client->fetch_order_replies.push_back(
      json{{"status", "closed"}, {"filled", "all"}, {"amount", "100"}, {"id", 1000.0}});
  acc.client->fetch_order_replies.push_back(
      json{{"status", "closed"}, {"filled", "100"}, {"amount", "1e2"}, {"cost", "3.01"}, {"id", "1000"}});
  qz::testing::LoggedLines log;
  std::vector<std::string> first, second;
  qz::testing::stdout_of([&] { first = acc.ex->followup_orders().lines; });
  EXPECT_THAT(first, ::testing::IsEmpty());
  ASSERT_EQ(acc.ex->journal().active().size(), 1u);
  EXPECT_THAT(log.take(),
              ::testing::Contains(HasSubstr(
                  "bad answer of the exchange on the sell order 1000 for ETH/BTC: 'filled' is no number")));
  qz::testing::stdout_of([&] { second = acc.ex->followup_orders().lines; });
  EXPECT_THAT(
      second,
      ElementsAre("<b>sold</b> 100.0000 of planned amount of 100.0000 ETH/BTC for 3.0100000 btc, id 1000"));
  EXPECT_THAT(acc.ex->journal().active(), ::testing::IsEmpty());
  EXPECT_EQ(acc.client->calls.back(), "fetch_order 1000 ETH/BTC");
}

// The stop-loss's cancel freed the coins, but the balances cannot be read
// again: the sale still goes out, on the balances read before the cancel
// and what the cancel freed, the unfilled rest of the cancelled sale as the
// journal knows it (nothing may keep the stop-loss from selling what is
// free); never more than those balances showed locked.
TEST(StopLossSale, SellsWhatItsCancelFreedWhenTheBalancesCannotBeReadAfterIt) {
  struct Case {
    double locked;          // ETH the balances read before showed locked
    double filled;          // of the cancelled sale, as its cancel told
    std::string sold;       // the sale's amount
    std::string cancelled;  // the cancelled sale's line
  };
  const Case cases[] = {
      {100.0, 0.0, "200.0", "sell order for ETH/BTC: 0.0000 of 100.0000 filled, order cancelled, id 1000"},
      {100.0, 40.0, "160.0", "sell order for ETH/BTC: 40.0000 of 100.0000 filled, order cancelled, id 1000"},
      // Read before the sale was placed: its coins were free in them already.
      {0.0, 0.0, "100.0", "sell order for ETH/BTC: 0.0000 of 100.0000 filled, order cancelled, id 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sold);
    ScriptedAccount acc;
    qz::ExchangePairs pairs = place_open_sale(acc, c.locked);
    ASSERT_EQ(acc.ex->journal().active().size(), 1u);
    pairs.at("ETH/BTC").setamount(200.0);
    acc.client->cancel_replies.push_back(
        json{{"status", "canceled"}, {"filled", c.filled}, {"amount", 100.0}, {"id", "1000"}});
    acc.client->create_replies.push_back(
        json{{"status", "closed"}, {"filled", 100.0}, {"amount", 100.0}, {"id", "1001"}, {"cost", 3.0}});
    acc.client->balance_reads_left = 1;  // the list's own first read
    qz::OrderList stoploss = {qz::TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, qz::TradeOrder::IMMEDIATELY)};
    qz::ExecutionResult r;
    const std::string out =
        qz::testing::stdout_of([&] { r = acc.ex->executeorders(stoploss, pairs, 100.0); });
    EXPECT_THAT(
        r.lines,
        ElementsAre(c.cancelled,
                    "<b>sold</b> 100.0000 of planned amount of 100.0000 ETH/BTC for 3.0000000 btc, id 1001"));
    EXPECT_THAT(out, HasSubstr("balances not read after the cancels (ExchangeError: balances refused) - "
                               "selling on the balances read before and what the cancels freed"));
    EXPECT_EQ(acc.client->calls.back(), "create_order ETH/BTC limit sell " + c.sold + " 0.03");
  }
}

// An order the exchange's limits keep back is said although the balances
// cannot be read after it: no order of a list goes without its line.
TEST(ExecuteOrders, AnOrderNotSentIsSaidWhenTheBalancesCannotBeReadAfterIt) {
  ScriptedAccount acc;
  qz::ExchangePairs pairs = place_open_sale(acc, 0.0);
  qz::Market m;
  m.symbol = "ETH/BTC";
  m.base = "ETH";
  m.quote = "BTC";
  m.amount_step = "0.001";
  m.min_amount = "1000";
  acc.client->market_map.insert({"ETH/BTC", m});
  acc.client->balance_reads_left = 1;  // the list's own first read
  qz::OrderList sale = {qz::TradeOrder("ETH/BTC", "sell", 50.0, 0.0301, -1.0, qz::TradeOrder::NOTHING)};
  qz::ExecutionResult r;
  qz::testing::stdout_of([&] { r = acc.ex->executeorders(sale, pairs, 100.0); });
  EXPECT_THAT(r.lines, ElementsAre("sell order for ETH/BTC not sent - amount 50 is below the exchange's "
                                   "minimum 1000",
                                   "sell order for ETH/BTC: 100 ETH locked in order 1000, not sold"));
}

}  // namespace
