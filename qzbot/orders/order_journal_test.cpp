// The bot's order journal across a kill, a chat outage and a store that
// cannot be written: an order is written down before it leaves, a start
// follows what a killed bot left and delivers the reports it never sent,
// and a report the chat did not take goes out at the next run.
//
// A kill is played in process: the store is copied as it stood at the
// moment of the kill, the killed bot is cut off from the chat from then on,
// and the next bot starts on the copy, with the exchange and the chat as
// the killed bot left them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "qzbot/internal/order_store.h"
#include "qzbot/orders/order_columns.h"
#include "qzhelper/convert.h"
#include "qzhelper/http.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/paper_journal.h"
#include "testsupport/sqlite_query.h"
#include "testsupport/store_copy.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::count_with;
using testing::LoopFixture;
using testing::query;
using testing::with_id;

// The bot's way to the exchange, watched: `before` and `after` see each request.
class WatchedTransport : public HttpClient {
 public:
  HttpReply send(const HttpRequest& r) override {
    if (before) before(r);
    HttpReply reply = http_.send(r);
    if (after) after(r);
    return reply;
  }
  std::function<void(const HttpRequest&)> before, after;

 private:
  CurlHttpClient http_;
};

// The bot's journal store, watched: `before` sees each order before it is
// written, `after` once it is.
class WatchedStore : public bot::DatabaseOrderStore {
 public:
  WatchedStore(QZDatabase& db, std::function<void(const TrackedOrder&)> before,
               std::function<void(const TrackedOrder&)> after = nullptr)
      : DatabaseOrderStore(db), before_(std::move(before)), after_(std::move(after)) {}
  void save_order(const TrackedOrder& order) override {
    if (before_) before_(order);
    DatabaseOrderStore::save_order(order);
    if (after_) after_(order);
  }
  void save_paper_order(const TrackedOrder& order, const PaperHoldings& account) override {
    if (before_) before_(order);
    DatabaseOrderStore::save_paper_order(order, account);
    if (after_) after_(order);
  }

 private:
  std::function<void(const TrackedOrder&)> before_, after_;
};

bool places_an_order(const HttpRequest& r) {
  return r.method == "POST" &&
         (r.url.find("/api/v3/order?") != std::string::npos || ends_with(r.url, "/api/v1/orders"));
}

// The client order id a placement carries (Binance's in the query, KuCoin's in the body).
std::string client_id_of(const HttpRequest& r) {
  std::smatch m;
  const std::regex id(R"((?:newClientOrderId=|"clientOid":")([A-Za-z0-9_-]+))");
  const std::string text = r.url + " " + r.body;
  return std::regex_search(text, m, id) ? m[1].str() : "";
}

struct Killed {
  explicit Killed(LoopFixture& lf)
      : lf(lf), db(lf.f.dir.path() / "candles.db"), kept(lf.f.dir.path() / "kept.db") {}
  // The store as it stands now is what the kill leaves; the killed bot
  // reaches no chat from now on.
  void now() {
    testing::copy_store(db, kept);
    lf.f.telegram.fail_sends(1000000);
  }
  // The next start, on what the kill left; `meanwhile` happens while the bot is down.
  void start_again(const std::function<void()>& meanwhile = nullptr) {
    lf.restart([&] {
      testing::copy_store(kept, db);
      lf.f.telegram.fail_sends(0);
      if (meanwhile) meanwhile();
    });
  }
  LoopFixture& lf;
  fs::path db, kept;
};

// The strategy's buy is written down before it leaves; the bot is killed
// during its wait and the buy fills while it is down. The next start looks
// it up by its client id, reports it once with its real fill, and sets the
// buy price from that fill.
TEST(OrderJournal, AnOrderKilledDuringItsWaitIsFollowedReportedAndBookedAfterTheStart) {
  for (const char* venue : {"binance", "kucoin"}) {
    SCOPED_TRACE(venue);
    // Owned by the bot's fixture: its connections close before the exchange stops.
    auto owned = std::make_shared<WatchedTransport>();
    WatchedTransport* transport = owned.get();
    LoopFixture lf({{"common", "trademode", "real"}}, std::move(owned), nullptr, venue);
    Killed kill(lf);
    std::string sent_with;
    transport->before = [&](const HttpRequest& r) {
      if (!places_an_order(r) || !sent_with.empty()) return;
      sent_with = client_id_of(r);
      kill.now();
    };
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
    const auto orders = lf.f.exchange.orders();
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_FALSE(sent_with.empty());
    // As the request left, the store held the order: the strategy's buy,
    // being sent, with the client id it went with.
    EXPECT_EQ(query(kill.kept.string(), "SELECT clientid, state, origin, side, pairname FROM orders"),
              std::vector<std::string>{sent_with + "|sending|strategy|buy|ETH/BTC"});
    transport->before = nullptr;
    std::vector<std::string> booked_then;  // the stored buy price as the fill was marked booked
    lf.order_store = [&](QZDatabase& db) {
      return std::make_unique<WatchedStore>(db, [&](const TrackedOrder& o) {
        if (o.booked > 0.0 && booked_then.empty())
          booked_then =
              query(kill.db.string(),
                    "SELECT fieldvalue FROM coindata WHERE pairname = 'ETH/BTC' AND fieldname = 'buyprice'");
      });
    };
    kill.start_again(
        [&] { lf.f.exchange.fill_order(orders[0].id, to_float(orders[0].amount), orders[0].symbol); });
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
    EXPECT_EQ(with_id(lf.messages(), "<b>bought</b>", orders[0].id).size(), 1u)
        << join(lf.messages(), "\n----\n");
    const Ticker btc = lf.bot().exchange->getoneticker("BTC/USDT");
    const double expected = to_float(orders[0].price) * (btc.bid + btc.ask) * 0.5;
    EXPECT_NEAR(lf.bot().pairs.at("ETH/BTC").getbuyprice(), expected, expected * 1e-9);
    // When the journal marked the fill booked, the store held the buy price
    // already: a kill in between would book it again, never lose it.
    ASSERT_EQ(booked_then.size(), 1u);
    EXPECT_NEAR(to_float(booked_then[0]), expected, expected * 1e-9);
  }
}

// The stop-loss cancels the strategy's open sale and sells; the bot is
// killed right after the sale's answer came, before it told anyone. The
// next start delivers both reports, once each.
TEST(OrderJournal, ReportsOfAStopLossKilledWhileItSoldArriveAfterTheStart) {
  for (const char* venue : {"binance", "kucoin"}) {
    SCOPED_TRACE(venue);
    // Owned by the bot's fixture: its connections close before the exchange stops.
    auto owned = std::make_shared<WatchedTransport>();
    WatchedTransport* transport = owned.get();
    LoopFixture lf({{"common", "trademode", "real"}}, std::move(owned), nullptr, venue);
    Killed kill(lf);
    lf.f.exchange.set_balance("BTC", 1.0);
    lf.f.exchange.set_balance("ETH", 2.0);
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "sell", 1.0, 0.0, -1.0, 0)});
    lf.script().answer(lf.hour(2), "stoploss",
                       {TradeOrder("ETH/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    // The strategy's sale stays open; the stop-loss's own sale fills.
    lf.on_wake = [&](double now) {
      if (now >= static_cast<double>(lf.hour(2)) - 60.0) lf.f.exchange.set_fill_mode(sim::FillMode::fill);
    };
    int placements = 0;
    transport->after = [&](const HttpRequest& r) {
      if (places_an_order(r) && ++placements == 2) kill.now();
    };
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(2)) + 1800.0), State::STOPPED);
    ASSERT_EQ(lf.f.exchange.orders().size(), 2u);
    const std::string strategys = lf.f.exchange.orders()[0].id;
    const std::string sale = lf.f.exchange.orders()[1].id;
    lf.on_wake = nullptr;
    transport->after = nullptr;
    kill.start_again();
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(3)) + 1800.0), State::STOPPED);
    const auto messages = lf.messages();
    EXPECT_EQ(with_id(messages, "filled, order cancelled", strategys).size(), 1u)
        << join(messages, "\n----\n");
    EXPECT_EQ(with_id(messages, "<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC", sale).size(), 1u)
        << join(messages, "\n----\n");
  }
}

// A final report the chat does not take stays in the journal and goes out
// at the first run the chat takes it, once; the console had it at once, and
// once only while the chat was down.
TEST(OrderJournal, AReportTheChatDidNotTakeGoesOutAtTheNextRun) {
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
  lf.on_wake = testing::chat_down_between(lf.f, static_cast<double>(lf.hour(1)) - 60.0,
                                          static_cast<double>(lf.hour(3)) + 1800.0);
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(4)) + 1800.0), State::STOPPED);
  ASSERT_EQ(lf.f.exchange.orders().size(), 1u);
  const std::string id = lf.f.exchange.orders()[0].id;
  EXPECT_EQ(with_id(lf.messages(), "<b>bought</b>", id).size(), 1u) << join(lf.messages(), "\n----\n");
  EXPECT_NE(lf.printed.find("- <b>bought</b>"), std::string::npos);
  EXPECT_EQ(count_with(split(lf.printed, "\n"), "  -  <b>bought</b>"), 1) << lf.printed;
  const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
  EXPECT_EQ(query(dbfile, "SELECT state, delivered FROM orders"), std::vector<std::string>{"filled|1"});
}

// Telegram refuses the order's final report for flooding and asks to wait:
// the bot goes on, the messages given meanwhile wait and go out after the
// wait, then the report, from the journal, once. No message is lost or sent
// twice: the chat gets what it gets without the flood.
TEST(OrderJournal, AFloodRefusalLosesNoMessageAndTheReportGoesOutOnceAfterTheWait) {
  auto run = [](bool flood) {
    auto owned = std::make_shared<WatchedTransport>();
    WatchedTransport* transport = owned.get();
    auto lf = std::make_unique<LoopFixture>(
        std::vector<testing::BotFixture::Change>{{"common", "trademode", "real"}}, std::move(owned));
    lf->f.exchange.set_balance("BTC", 1.0);
    lf->script().answer(lf->hour(1), "sell", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
    transport->after = [&lf, flood](const HttpRequest& r) {
      if (flood && places_an_order(r)) lf->f.telegram.flood_sends(1, 35);
    };
    EXPECT_EQ(lf->run_until(static_cast<double>(lf->hour(1)) + 1800.0), State::STOPPED);
    return lf;
  };
  const auto calm = run(false);
  const auto flooded = run(true);
  ASSERT_EQ(flooded->f.telegram.refusals(), (std::vector<std::string>{"Too Many Requests: retry after 35"}));
  ASSERT_EQ(flooded->f.exchange.orders().size(), 1u);
  const std::string id = flooded->f.exchange.orders()[0].id;
  std::vector<std::string> got = flooded->messages(), want = calm->messages();
  EXPECT_EQ(with_id(got, "<b>bought</b>", id).size(), 1u) << join(got, "\n----\n");
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  const std::string dbfile = (flooded->f.dir.path() / "candles.db").string();
  EXPECT_EQ(query(dbfile, "SELECT state, delivered FROM orders"), std::vector<std::string>{"filled|1"});
}

// A paper fill is in the paper account as soon as it is in the journal: the
// bot killed right after the journal took the fill (before the run's end,
// or the chat's order's own write, kept the account) starts again holding
// what the journal says filled - the strategy's buy and the chat's alike.
TEST(OrderJournal, APaperFillKilledAsItIsWrittenIsInThePaperAccountAfterTheStart) {
  for (const bool chat : {false, true}) {
    SCOPED_TRACE(chat ? "chat" : "strategy");
    LoopFixture lf({{"telegram", "remotecontrol", "1"}});
    Killed kill(lf);
    bool killed = false;
    lf.order_store = [&](QZDatabase& db) {
      return std::make_unique<WatchedStore>(db, nullptr, [&](const TrackedOrder& o) {
        if (!killed && o.state == OrderState::filled) {
          killed = true;
          kill.now();
        }
      });
    };
    lf.restart();
    if (!chat) lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 300.0, 0)});
    bool sent = false;
    lf.on_wake = [&](double now) {
      if (!chat || sent || now < static_cast<double>(lf.hour(1)) + 600.0) return;
      sent = true;
      ASSERT_TRUE(lf.f.telegram.wait_listening());
      const auto id = lf.f.telegram.push_message(sim::TelegramServer::kChatId, "/buy BTC/USDT 0.01 market");
      ASSERT_TRUE(lf.f.telegram.wait_confirmed(id));
    };
    lf.random.ints = {40, 40, 40, 40, 40, 40, 40, 40};
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
    ASSERT_TRUE(killed) << join(lf.messages(), "\n----\n");
    lf.on_wake = nullptr;
    kill.start_again();
    ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 2400.0), State::STOPPED);
    const std::string db = kill.db.string();
    ASSERT_FALSE(query(db, "SELECT state FROM orders WHERE state = 'filled'").empty());
    const testing::PaperBook held = testing::paper_account_by_journal(db, {{"USDT", 1000.0}});
    EXPECT_GT(held.at("BTC/USDT"), 0.0);
    EXPECT_NEAR(lf.bot().pairs.at("BTC/USDT").getamount(), held.at("BTC/USDT"), 1e-9) << lf.printed;
    EXPECT_NEAR(lf.bot().balance_usdt, held.at("USDT"), 1e-6) << lf.printed;
    const std::vector<std::string> bad = testing::paper_account_against_journal(db, {{"USDT", 1000.0}});
    EXPECT_TRUE(bad.empty()) << join(bad, "\n");
  }
}

// A store that cannot write an order down means the order is not sent, and
// the chat is told why.
TEST(OrderJournal, AnOrderTheStoreCannotWriteDownIsNotSentAndTheChatIsToldWhy) {
  class RefusingStore : public OrderStore {
   public:
    std::vector<TrackedOrder> load_orders() override { return {}; }
    void save_order(const TrackedOrder&) override { throw std::runtime_error("database is locked"); }
    void forget_orders(const std::vector<std::int64_t>&) override {}
  };
  LoopFixture lf({{"common", "trademode", "real"}});
  lf.order_store = [](QZDatabase&) { return std::make_unique<RefusingStore>(); };
  lf.restart();
  lf.f.exchange.set_balance("BTC", 1.0);
  lf.script().answer(lf.hour(1), "sell", {TradeOrder("ETH/BTC", "buy", -1.0, 0.0, 0.05, 0)});
  ASSERT_EQ(lf.run_until(static_cast<double>(lf.hour(1)) + 1800.0), State::STOPPED);
  EXPECT_TRUE(lf.f.exchange.orders().empty());
  EXPECT_EQ(count_with(lf.messages(),
                       "[EURO]\nbuy order for ETH/BTC not sent - Error: the order could not be "
                       "written down: Error: database is locked"),
            1)
      << join(lf.messages(), "\n----\n");
}

// A row the start cannot follow (its side is unreadable: a store edited by
// hand) is left in the store, and its key stays taken: the next order gets
// a key of its own instead of writing over it.
TEST(OrderJournal, ARowTheStartLeavesOutKeepsItsKey) {
  testing::TempDir dir;
  IniSection section{{"dbfile", (dir.path() / "candles.db").string()}};
  QZDatabase db(section, bot::order_columns());
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(section["dbfile"].c_str(), &other), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(other,
                     "INSERT INTO orders (id, orderid, clientid, pairname, side, origin, state, amount, "
                     "filled, price, sent_at) VALUES (5, '1000', 'qzodd', 'ETH/BTC', 'hold', 'strategy', "
                     "'open', 0, 0, 0, 0)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(other);
  }
  bot::DatabaseOrderStore store(db);
  sim::ManualClock clock(1000.0);
  OrderJournal journal(clock, [](const TrackedOrder& o) {
    return OrderReport{"", "ended: " + o.shown_id()};
  });
  journal.open(&store);
  EXPECT_TRUE(journal.orders().empty());
  TrackedOrder buy;
  buy.pairname = "ETH/BTC";
  buy.side = Side::buy;
  buy.origin = Origin::strategy;
  buy.amount = 1.0;
  buy.price = 0.05;
  EXPECT_GT(journal.begin(buy).key, 5);
  EXPECT_EQ(query(section["dbfile"], "SELECT id, side FROM orders WHERE id <= 5"),
            std::vector<std::string>{"5|hold"});
  EXPECT_EQ(query(section["dbfile"], "SELECT count(*) FROM orders"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace qz
