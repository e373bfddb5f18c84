// The main loop over many simulated candles with a flaky exchange and a flaky
// Telegram, with the user typing orders into the chat now and then: it runs
// until it is stopped, and what it keeps stays whole; in real mode every
// order the exchange took (the strategy's, the chat's, one placed outside the
// bot) is reported once, also when the bot is restarted halfway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <random>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_faults.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/sqlite_query.h"

namespace qz {
namespace {

using testing::fault_paths;
using testing::FaultPaths;
using testing::LoopFixture;
using testing::query;
using testing::quick_transport;

// Hours of one run: each mode runs on both exchanges, so a mode
// covers a thousand hours in two runs that go side by side. Fewer under the
// sanitizers, which make every step several times slower; QZ_LOOP_HOURS
// overrides it (a quick look at a failure).
int hours_to_run() {
  if (const char* h = std::getenv("QZ_LOOP_HOURS")) return static_cast<int>(to_int(h, "QZ_LOOP_HOURS"));
#if defined(__SANITIZE_ADDRESS__)
  return 75;
#else
  return 500;
#endif
}
const int kHours = hours_to_run();

// QZ_LOOP_SEED is added to every run's seed: other faults at other times (a
// hunt for a failure).
unsigned seed_of(unsigned seed) {
  if (const char* s = std::getenv("QZ_LOOP_SEED"))
    return seed + static_cast<unsigned>(to_int(s, "QZ_LOOP_SEED"));
  return seed;
}

// About one request in twenty fails: a run asks the exchange some ten times,
// so every second run gets one fault on a random path, queued as the run
// begins; now and then a send to Telegram fails as well. Orders lose their
// answer now and then (a server error or a timeout after the exchange took
// them), and a few reads time out.
void inject_faults(LoopFixture& lf, std::mt19937& rng) {
  const FaultPaths& fp = fault_paths(lf.f.venue);
  auto last_hour = std::make_shared<long long>(-1);
  lf.on_wake = [&lf, &rng, &fp, last_hour](double now) {
    const long long hour = static_cast<long long>(now) / 3600;
    if (hour == *last_hour) return;
    *last_hour = hour;
    std::uniform_int_distribution<int> pct(0, 99);
    if (pct(rng) < 50)
      lf.f.exchange.fail_next(fp.reads[rng() % fp.reads.size()], fp.answers[rng() % fp.answers.size()]);
    if (pct(rng) < 5) lf.f.telegram.fail_sends(1);
    if (pct(rng) < 8) lf.f.exchange.lose_answer_next(fp.order, fp.busy);
    if (pct(rng) < 2) {
      lf.f.exchange.lose_answer_next(fp.order,
                                     sim::LoopbackAnswer(200, "{}").delayed(testing::kQuickTimeout * 3));
    }
    if (pct(rng) < 1) {
      lf.f.exchange.fail_next(fp.account, sim::LoopbackAnswer(200, "{}").delayed(testing::kQuickTimeout * 3));
    }
  };
}

// A market where limit orders rest: it takes each at the first half hour
// (hh:30) that lies three hours or more after the order was placed. Runs come
// a minute after the full hour: an order is seen open by a few runs first.
// The orders are looked at once per half hour (the first wake past hh:30), not
// at every two-second wake of the wait.
void take_resting_orders(LoopFixture& lf, double now, long long& last_half_hour) {
  if (std::fmod(now, 3600.0) < 1800.0) return;
  const long long half_hour = static_cast<long long>(now) / 1800;
  if (half_hour == last_half_hour) return;
  last_half_hour = half_hour;
  const double half_hour_start = static_cast<double>(half_hour) * 1800.0;
  for (const sim::Order& o : lf.f.exchange.orders()) {
    if (o.status == "open" &&
        half_hour_start * 1000.0 - static_cast<double>(o.time_ms) >= 3 * 3600 * 1000.0) {
      lf.f.exchange.fill_order(o.id, to_float(o.amount), o.symbol);
    }
  }
}

// The user at the chat: at hh:40 of every third hour, and of each hour before
// a restart (so that a limit buy of theirs rests open across it), in turn a
// limit buy, a market buy and a limit sale of BTC and a /sellmarket of all
// free BTC; each amount typed is its own. At hh:50 of the same hour the order
// the command placed on the exchange is noted (none when the exchange or the
// bot refused it, or in paper mode), among the orders placed since the
// command that are not the stop-loss's.
class ChatUser {
 public:
  explicit ChatUser(std::vector<int> rest_across) : rest_across_(std::move(rest_across)) {}

  void on_wake(LoopFixture& lf, double now) {
    const long long hour = (static_cast<long long>(now) - lf.hour(0)) / 3600;
    const double into = std::fmod(now, 3600.0);
    if (waiting_ && into >= 3000.0) {
      waiting_ = false;
      std::vector<std::string> ids;
      const auto orders = lf.f.exchange.orders();
      // (A stop-loss sale still owed is sent again within minutes: not the chat's.)
      for (std::size_t i = before_; i < orders.size(); ++i)
        if (!of_stoploss(lf, orders[i].client_id)) ids.push_back(orders[i].id);
      placed.push_back(ids);
    }
    if (into < 2400.0 || into >= 3000.0 || hour == last_hour_) return;
    last_hour_ = hour;
    const bool rests_across = std::count(rest_across_.begin(), rest_across_.end(), hour) > 0;
    if (hour % 3 != 2 && !rests_across) return;
    const std::size_t k = commands.size();
    const std::string amount = pyfmt("{0:.5f}", 0.001 + 0.00001 * static_cast<double>(k));
    static const char* const kinds[] = {"/buy BTC/USDT {} limit 30000", "/buy BTC/USDT {} market",
                                        "/sell BTC/USDT {} limit 29990", "/sellmarket BTC"};
    const std::string text = pyfmt(kinds[rests_across ? 0 : k % 4], amount);
    before_ = lf.f.exchange.orders().size();
    ASSERT_TRUE(lf.type(text)) << text;
    commands.push_back(text);
    waiting_ = true;
  }

  static bool of_stoploss(LoopFixture& lf, const std::string& client_id) {
    for (const TrackedOrder& t : lf.bot().exchange->journal().orders())
      if (t.client_id == client_id) return t.origin == Origin::stoploss;
    return false;
  }

  std::vector<std::string> commands;
  // Per command, the ids of the orders it placed on the exchange.
  std::vector<std::vector<std::string>> placed;

 private:
  std::vector<int> rest_across_;
  long long last_hour_ = -1;
  std::size_t before_ = 0;
  bool waiting_ = false;
};

// Per chat command, in the order typed, how many of its replies tell an end
// of its order: "bought/sold <filled> from <amount> …" or "… not bought/sold
// - order <cancelled, expired, …>". An order still open ("created pending
// order", "partial fill") or of unknown fate is followed and ends later in a
// result line. Each reply reaches the console once, sent or not ("Sent
// telegram message:" or the failed send's "text: '…'"); the console part of
// a command runs from its "got telegram command" to the next one's.
std::vector<int> chat_finals(const std::string& printed) {
  const std::string mark = "\ngot telegram command '";
  std::vector<std::size_t> starts;
  for (std::size_t at = printed.find(mark); at != std::string::npos; at = printed.find(mark, at + 1))
    starts.push_back(at);
  std::vector<int> finals;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : printed.size();
    const std::string part = printed.substr(starts[i], end - starts[i]);
    int n = 0;
    const std::string money = "[MONEY]\n";
    for (std::size_t at = part.find(money); at != std::string::npos; at = part.find(money, at + 1)) {
      const std::string line =
          part.substr(at + money.size(), part.find('\n', at + money.size()) - at - money.size());
      if (starts_with(line, "bought ") || starts_with(line, "sold ") ||
          line.find(" not bought - order ") != std::string::npos ||
          line.find(" not sold - order ") != std::string::npos)
        ++n;
    }
    finals.push_back(n);
  }
  return finals;
}

// Every order the exchange took ends in exactly one final report (filled, or
// ended unfilled), however its answers were lost; orders still resting are
// taken by the market, and those open or unknown are looked up again. The
// result lines are read from the console, where each is printed once as
// "- …" (a chat send may fail); a chat order that ended at once is told in
// the reply to its command.
void check_final_reports(LoopFixture& lf, const ChatUser& chat) {
  auto is_final = [](const std::string& m) {
    return m.find("<b>bought</b>") != std::string::npos || m.find("<b>sold</b>") != std::string::npos ||
           m.find(", order cancelled, id ") != std::string::npos ||
           m.find(", order expired, id ") != std::string::npos;
  };
  for (const sim::Order& o : lf.f.exchange.orders()) {
    if (o.status == "open") lf.f.exchange.fill_order(o.id, to_float(o.amount), o.symbol);
  }
  // A fault still queued may fail a look-up: each is asked again.
  std::string rest;
  for (int round = 0; round < 5 && !lf.bot().exchange->journal().active().empty(); ++round) {
    rest += testing::stdout_of([&] { lf.bot().exchange->followup_orders(); });
  }
  std::vector<std::string> finals;
  for (const std::string& line : split(lf.printed + rest, "\n")) {
    if (starts_with(line, "- ") && is_final(line)) finals.push_back(line);
  }
  // The reports of each order: its result lines, and for a chat order the
  // replies to its command.
  std::map<std::string, int> reports;
  std::map<std::string, std::string> origin;
  for (const std::string& line : finals) {
    const std::size_t at = line.rfind(", id ");
    if (at != std::string::npos) ++reports[line.substr(at + 5)];
  }
  const std::vector<int> told = chat_finals(lf.printed);
  ASSERT_EQ(told.size(), chat.commands.size()) << "every command typed runs once";
  ASSERT_EQ(chat.placed.size(), chat.commands.size());
  int told_in_chat = 0;
  for (std::size_t k = 0; k < chat.commands.size(); ++k) {
    ASSERT_LE(chat.placed[k].size(), 1u) << chat.commands[k];
    told_in_chat += told[k];
    if (chat.placed[k].empty()) {
      // Nothing placed: nothing may be told as bought or sold.
      EXPECT_EQ(told[k], 0) << chat.commands[k];
      continue;
    }
    reports[chat.placed[k][0]] += told[k];
    origin[chat.placed[k][0]] = "chat " + chat.commands[k];
  }
  for (const sim::Order& o : lf.f.exchange.orders()) {
    EXPECT_EQ(reports[o.id], 1) << "order " << o.id << " (" << o.side << " " << o.status << ", "
                                << (origin.count(o.id) ? origin[o.id] : "strategy or outside") << ")";
  }
  EXPECT_EQ(finals.size() + static_cast<std::size_t>(told_in_chat), lf.f.exchange.orders().size());
  EXPECT_TRUE(lf.bot().exchange->journal().active().empty());
}

void check_files(LoopFixture& lf, std::size_t candles) {
  // One equity row per candle (the start-up's row stands for the first),
  // each one parsing.
  const auto rows = lf.equity_lines();
  ASSERT_EQ(rows.size(), 1u + candles);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto cells = split(rows[i], ",");
    ASSERT_EQ(cells.size(), 6u) << rows[i];
    EXPECT_NO_THROW(to_float(cells[0]));
    EXPECT_NO_THROW(to_float(cells[2]));
    EXPECT_NO_THROW(to_float(cells[3]));
    EXPECT_NO_THROW(to_int(cells[4]));
  }
  const std::string dbfile = (lf.f.dir.path() / "candles.db").string();
  EXPECT_EQ(query(dbfile, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // No candle twice, and no candle that was still open when it was stored
  // (the newest one stored lies before the run's candle at the end).
  const std::string end = std::to_string(lf.hour(kHours - 1));
  for (const std::string& table : query(dbfile,
                                        "SELECT name FROM sqlite_master WHERE type='table' AND name "
                                        "LIKE 'candles_%'")) {
    EXPECT_TRUE(query(dbfile, "SELECT pairname, timestamp FROM " + table +
                                  " GROUP BY pairname, timestamp HAVING count(*) > 1")
                    .empty());
    EXPECT_TRUE(
        query(dbfile, "SELECT pairname, timestamp FROM " + table + " WHERE timestamp >= " + end).empty())
        << table;
  }
  // coindata holds the newest coindata_hist value of every field.
  const auto stale = query(dbfile,
                           "SELECT c.pairname, c.fieldname FROM coindata c WHERE c.fieldvalue IS NOT ("
                           " SELECT h.fieldvalue FROM coindata_hist h WHERE h.pairname = c.pairname AND"
                           " h.fieldname = c.fieldname ORDER BY h.id DESC LIMIT 1)");
  EXPECT_TRUE(stale.empty()) << join(stale, "\n");
}

// "paper", "real", or "restart": real mode on a market where limit orders
// rest for hours, with the bot stopped and started again twice, at hh:20 of
// the hours a third and two thirds in. While it is down the market takes
// half of every order still open (the strategy's and the chat's), and the
// user places a buy of their own on the exchange's site; the chat's limit buy
// typed the hour before fills completely while the bot is down at the first
// restart, and only after the start at the second. Each is reported once
// after the start. Each mode runs on Binance and on KuCoin, with faults of its
// own.
struct Run {
  std::string mode;
  std::string venue;
  unsigned seed;
};

void PrintTo(const Run& run, std::ostream* os) {
  *os << run.mode << " on " << run.venue << ", seed " << run.seed;
}

class Reliability : public ::testing::TestWithParam<Run> {};

TEST_P(Reliability, CandlesWithFaultsAndChatOrders) {
  const std::string mode = GetParam().mode;
  const bool restart = mode == "restart";
  LoopFixture lf({{"common", "trademode", restart ? "real" : mode}, {"telegram", "remotecontrol", "1"}},
                 quick_transport(), nullptr, GetParam().venue);
  lf.f.exchange.set_balance("USDT", 1000.0);
  std::mt19937 rng(seed_of(GetParam().seed));
  // Every fourth hour a buy of BTC, every fourth hour two later a sale; every
  // eighth hour, the hour after the buy, the stop-loss sells all BTC (first
  // taking back the strategy's orders still open).
  for (int h = 1; h < kHours; h += 4) {
    lf.script().answer(lf.hour(h), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
    lf.script().answer(lf.hour(h + 2), "sell",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
    if (h % 8 == 1) {
      lf.script().answer(lf.hour(h + 1), "stoploss",
                         {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)});
    }
  }
  inject_faults(lf, rng);
  const std::vector<int> restarts =
      restart ? std::vector<int>{kHours / 3, 2 * kHours / 3} : std::vector<int>{};
  std::vector<int> hours_before(restarts.size());
  std::transform(restarts.begin(), restarts.end(), hours_before.begin(), [](int r) { return r - 1; });
  ChatUser chat(hours_before);
  lf.on_wake = [&lf, &chat, faults = lf.on_wake](double now) {
    faults(now);
    chat.on_wake(lf, now);
  };
  std::string printed;
  if (restart) {
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.on_wake = [&lf, before = lf.on_wake, last = -1LL](double now) mutable {
      before(now);
      take_resting_orders(lf, now, last);
    };
  }
  for (std::size_t i = 0; i < restarts.size(); ++i) {
    EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(restarts[i])) + 1200.0), State::STOPPED);
    printed += lf.printed;
    // The chat's limit buy of the hour before (placed, unless its answer was
    // lost or it was refused).
    ASSERT_FALSE(chat.placed.empty());
    const std::vector<std::string>& typed_before = chat.placed.back();
    bool chat_order_open = false;
    for (const sim::Order& o : lf.f.exchange.orders()) {
      if (o.status != "open") continue;
      const bool chat_buy = std::count(typed_before.begin(), typed_before.end(), o.id) > 0;
      chat_order_open = chat_order_open || chat_buy;
      if (chat_buy && i == 1) continue;
      lf.f.exchange.fill_order(o.id, chat_buy ? to_float(o.amount) : to_float(o.amount) / 2.0, o.symbol);
    }
    // (Unless a fault refused it: nothing was placed.)
    EXPECT_EQ(chat_order_open, !typed_before.empty()) << "the chat's buy rests open across restart " << i + 1;
    // The user's buy of 0.001 BTC at 1000 USDT, its USDT locked as the
    // exchange does.
    const BalanceEntry usdt = lf.f.exchange.balance("USDT");
    ASSERT_GE(usdt.free, 1.0);
    lf.f.exchange.set_balance("USDT", usdt.free - 1.0, usdt.used + 1.0);
    lf.f.exchange.add_open_order("BTC/USDT", "buy", "1000", "0.001");
    lf.restart();
  }
  EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(kHours)) + 30.0), State::STOPPED);
  lf.printed = printed + lf.printed;
  lf.on_wake = nullptr;
  // The loop ran to the end: one run per hour (and each restart's own run).
  EXPECT_GE(lf.f.clock.now(), static_cast<double>(lf.hour(kHours)));
  // One equity row per candle: a restart's start within the hour of the
  // run before it adds none.
  check_files(lf, static_cast<std::size_t>(kHours));
  EXPECT_GE(chat.commands.size(), static_cast<std::size_t>(kHours / 3 - 1));
  EXPECT_EQ(chat_finals(lf.printed).size(), chat.commands.size()) << "every command typed runs once";
  if (mode != "paper") {
    // Every order the exchange took was reported with its result, once.
    EXPECT_FALSE(lf.f.exchange.orders().empty()) << lf.printed.substr(0, 20000);
    check_final_reports(lf, chat);
    // A clean read of the balances matches the exchange (a fault still
    // queued may fail a read: it is read again).
    Balances b;
    for (int i = 0; i < 5 && b.empty(); ++i) b = lf.bot().exchange->getbalances();
    lf.bot().checkpairbalances(lf.bot().pairs, b, 0);
    const BalanceEntry btc = lf.f.exchange.balance("BTC");
    EXPECT_EQ(lf.bot().pairs.at("BTC/USDT").getamount(), btc.free + btc.used);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Reliability,
                         ::testing::Values(Run{"paper", "binance", 7}, Run{"paper", "kucoin", 8},
                                           Run{"real", "binance", 7}, Run{"real", "kucoin", 8},
                                           Run{"restart", "binance", 7}, Run{"restart", "kucoin", 8}),
                         [](const ::testing::TestParamInfo<Run>& info) {
                           return info.param.mode + "_" + info.param.venue;
                         });

}  // namespace
}  // namespace qz
