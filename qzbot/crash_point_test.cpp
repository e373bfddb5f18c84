// The crash-point test: the bot is killed (all its memory lost; its store,
// the simulated exchange and the chat kept) at every step boundary of an
// order's life - before and after each request to the exchange, each write of
// its order journal, each chat message and each wait - for every origin of an
// order (the strategy, the stop-loss, the chat, someone outside the bot) on
// both exchanges, and started again an hour later. After each: every order
// the exchange took has exactly one delivered final report that states its
// real fill; the buy price comes from the real fill; no order is sent twice;
// by the next stop-loss run nothing free is left unsold on a coin below its
// stop.
//
// Each scenario runs once without a kill first; the boundaries of its record
// from the first journal write to the last are the kill points. A kill after
// one step and a kill before the next leave the same world (nothing between
// them outlives the bot), so each gap between two steps that change what
// outlives the bot is killed in once: before the first write, and after
// every journal write, request that places or cancels an order, chat message
// that tells an order's end, and wait in which the market or the user did
// something. A read (an order's look-up, the open-order listing, balances,
// market data) changes nothing, and neither do the other chat messages (the
// account's value, the checks' results, an order still open): a kill before
// or after one is a kill in the gap it stands in.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "qzexchange/order.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/crash_points.h"
#include "testsupport/crash_world.h"
#include "testsupport/sqlite_query.h"

namespace qz {
namespace {

using testing::BotRun;
using testing::crash_scenario;
using testing::CrashScenario;
using testing::CrashWorld;

constexpr double kDust = 5.0;        // dustlimit_usdt of the fixture's configuration
constexpr double kDown = 3600.0;     // how long a killed bot stays down
constexpr double kAfterRun = 120.0;  // past an hour's start: its run is done

// A row of the journal's table "orders" as the checker reads it.
struct JournalRow {
  std::string key, id, client_id, side, origin, state;
  double filled = 0.0;
  bool delivered = false;
  std::string report;
};

std::vector<JournalRow> journal(const std::string& dbfile) {
  std::vector<JournalRow> rows;
  for (const std::string& line : testing::query(
           dbfile,
           "SELECT id, orderid, clientid, side, origin, state, filled, delivered, report FROM orders")) {
    std::vector<std::string> cells = split(line, "|");
    JournalRow r;
    r.key = cells[0];
    r.id = cells[1];
    r.client_id = cells[2];
    r.side = cells[3];
    r.origin = cells[4];
    r.state = cells[5];
    r.filled = to_float(cells[6]);
    r.delivered = cells[7] == "1";
    // The report is the last column: a '|' in it is its own.
    cells.erase(cells.begin(), cells.begin() + 8);
    r.report = join(cells, "|");
    rows.push_back(r);
  }
  return rows;
}

// The message's text after its heading line ("<name>  -  [EURO]").
std::string body(const std::string& text) {
  const std::size_t nl = text.find('\n');
  return nl == std::string::npos ? "" : text.substr(nl + 1);
}

bool names_id(const std::string& text, const std::string& id) {
  const std::string mark = ", id " + id;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t end = at + mark.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

// A result line that tells an order's end (not "still open", not "unknown").
bool tells_end(const std::string& text) {
  for (const char* end : {"<b>bought</b>", "<b>sold</b>", "no longer known", "not taken by the exchange"})
    if (text.find(end) != std::string::npos) return true;
  return text.find(" filled, order ") != std::string::npos &&
         text.find(" filled, order still open") == std::string::npos &&
         text.find(" filled, order in an unknown state") == std::string::npos;
}

// The report states the fill as the result lines and the chat's replies write it.
bool states_fill(const std::string& report, double filled) {
  if (!(filled > 0.0))
    return report.find("0.0000 of ") != std::string::npos || report.find(" - order ") != std::string::npos;
  for (const std::string& form :
       {pyfmt("{0:6.4f} of ", filled), pyfmt("bought {} from ", filled), pyfmt("sold {} from ", filled)}) {
    if (report.find(form) != std::string::npos) return true;
  }
  return false;
}

// What the baseline run left: the kill points' labels, numbered as the bot
// counts them, and how many orders the bot placed on the exchange.
struct Baseline {
  std::vector<std::pair<std::int64_t, std::string>> points;
  std::size_t bot_orders = 0;
};

bool bots(const sim::Order& o) { return starts_with(o.client_id, kClientIdPrefix); }

// Everything the checker finds wrong after the last start; `kill_label` is
// the boundary the bot was killed at ("" for none).
std::vector<std::string> check(CrashWorld& w, std::size_t bot_orders_before, const std::string& kill_label) {
  std::vector<std::string> bad = w.problems();
  const std::vector<sim::Order> orders = w.f.exchange.orders();
  const std::vector<JournalRow> rows = journal(w.dbfile());
  std::vector<std::string> texts;
  for (const sim::SentMessage& m : w.f.telegram.sent()) texts.push_back(m.text);
  // A report reaches the chat twice only when the kill fell between the
  // chat's taking it and the store's note that it did: the chat cannot be
  // asked what it already has, and a report lost is worse than one repeated.
  auto once = [&](const std::string& what, const std::vector<std::string>& reports) {
    if (reports.size() == 1) return;
    if (reports.size() == 2 && reports[0] == reports[1] &&
        kill_label == "after " + testing::chat_label(reports[0]))
      return;
    bad.push_back(pyfmt("{}: {} final reports in the chat{}{}", what, reports.size(),
                        reports.empty() ? "" : ": ", join(reports, " + ")));
  };
  auto matches = [](const JournalRow& r, const sim::Order& o) {
    return r.id == o.id || (!o.client_id.empty() && r.client_id == o.client_id);
  };
  for (const sim::Order& o : orders) {
    const std::string what = pyfmt("{} {} order {} ({} of {}, {})", bots(o) ? "the bot's" : "the user's",
                                   o.side, o.id, o.filled, o.amount, o.status);
    std::vector<const JournalRow*> mine;
    for (const JournalRow& r : rows)
      if (matches(r, o)) mine.push_back(&r);
    // An order of the user's that ended while the bot was down, and that no
    // start found open, is one the bot cannot know of (it was killed
    // before it wrote down what its listing showed).
    if (mine.empty() && !bots(o) && !kill_label.empty() && !w.open_at_last_start(o.id)) continue;
    if (mine.size() != 1) {
      bad.push_back(pyfmt("{}: {} rows in the journal", what, mine.size()));
      continue;
    }
    const JournalRow& r = *mine.front();
    if (!has_ended(state_of(r.state))) bad.push_back(pyfmt("{}: the journal has it {}", what, r.state));
    if (r.filled != o.filled) bad.push_back(pyfmt("{}: the journal has it filled {}", what, r.filled));
    if (!r.delivered) bad.push_back(what + ": its final report is not marked delivered");
    if (!states_fill(r.report, o.filled))
      bad.push_back(pyfmt("{}: the report '{}' does not state its fill", what, r.report));
    std::vector<std::string> finals;
    for (const std::string& t : texts) {
      if ((!r.report.empty() && body(t) == r.report) || (names_id(t, o.id) && tells_end(t)))
        finals.push_back(t);
    }
    once(what, finals);
  }
  // Orders the exchange never took: ended as such, and said once.
  for (const JournalRow& r : rows) {
    if (std::any_of(orders.begin(), orders.end(), [&](const sim::Order& o) { return matches(r, o); }))
      continue;
    const std::string what = pyfmt("the journal's {} order {} (client id {})", r.side, r.key, r.client_id);
    if (r.state != state_text(OrderState::not_taken) && r.state != state_text(OrderState::not_placed) &&
        r.state != state_text(OrderState::never_found))
      bad.push_back(pyfmt("{}: not on the exchange, but {}", what, r.state));
    if (r.report.empty()) continue;
    if (!r.delivered) bad.push_back(what + ": its final report is not marked delivered");
    std::vector<std::string> finals;
    for (const std::string& t : texts)
      if (body(t) == r.report) finals.push_back(t);
    once(what, finals);
  }
  // No order sent twice.
  std::set<std::string> client_ids;
  std::size_t bot_orders = 0;
  for (const sim::Order& o : orders) {
    if (!bots(o)) continue;
    ++bot_orders;
    if (!client_ids.insert(o.client_id).second) bad.push_back("client order id sent twice: " + o.client_id);
  }
  if (bot_orders > bot_orders_before)
    bad.push_back(pyfmt("the bot placed {} orders, {} without the kill", bot_orders, bot_orders_before));
  // The buy price of BTC held comes from the fill of the last buy the bot knows.
  const BalanceEntry btc = w.f.exchange.balance("BTC");
  const sim::Order* last_buy = nullptr;
  for (const sim::Order& o : orders) {
    const bool known =
        std::any_of(rows.begin(), rows.end(), [&](const JournalRow& r) { return matches(r, o); });
    if (known && o.symbol == "BTC/USDT" && o.side == "buy" && o.filled > 0.0) last_buy = &o;
  }
  if ((btc.free + btc.used) * 30000.0 > kDust && last_buy != nullptr) {
    const auto stored = testing::query(
        w.dbfile(), "SELECT fieldvalue FROM coindata WHERE pairname = 'BTC/USDT' AND fieldname = 'buyprice'");
    const double price = to_float(last_buy->price);
    if (stored.size() != 1 || std::fabs(to_float(stored[0]) - price) > 1e-9 * price)
      bad.push_back(
          pyfmt("BTC's buy price is {}, the buy {} filled at {}", join(stored, ","), last_buy->id, price));
  }
  // By the last stop-loss run nothing free is left unsold below the stop.
  if (w.scenario.stop_hour >= 0 && btc.free * 29990.0 >= kDust)
    bad.push_back(pyfmt("BTC is below its stop, and {} BTC is free and unsold", btc.free));
  return bad;
}

// The end of a run's last start, as the checker reads it; the kill's label
// and the bot's output where something is wrong.
std::string report(CrashWorld& w, const std::vector<std::string>& bad, const std::string& kill) {
  return pyfmt("killed at '{}':\n  {}\nthe last start's output:\n{}", kill, join(bad, "\n  "), w.output());
}

// A chat message that tells an order's end (a result line, the reply to a
// chat order that ended at once); the others (the account's value, the
// checks' results, notices, an order still open) leave an order as it was.
bool tells_an_end(const std::string& what) {
  const std::string text = what.substr(what.find("  -  ") + 5);
  if (tells_end(text)) return true;
  // The chat's reply to its own order: "[MONEY] / sold 1.0 from 1.0 ETH/BTC".
  for (const char* end : {"[MONEY] / bought ", "[MONEY] / sold "})
    if (starts_with(text, end)) return true;
  return text.find(" - order ") != std::string::npos;
}

// The kill points of a run's record (see the file's head); `events`: what
// its "# event" notes stand for, in turn.
std::vector<std::pair<std::int64_t, std::string>> kill_points(
    const std::vector<std::string>& record, const std::vector<testing::CrashEvent>& events) {
  auto is_note = [](const std::string& line) { return starts_with(line, "# "); };
  auto what_of = [](const std::string& label) {
    return label.substr(label.find(' ') + 1);  // "before x" -> "x"
  };
  auto is_write = [&](const std::string& line) {
    return !is_note(line) && starts_with(what_of(line), "write order ");
  };
  const auto first = std::find_if(record.begin(), record.end(), is_write);
  const auto last = std::find_if(record.rbegin(), record.rend(), is_write);
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (first == record.end()) return out;
  std::int64_t number = 0;
  std::size_t event = 0;
  for (auto it = record.begin(); it != first; ++it) {
    if (is_note(*it)) {
      ++event;
    } else {
      ++number;
    }
  }
  // Before the order's first write: it was never sent.
  out.emplace_back(number, *first);
  // An event of the market or the user since the last step: the wait it
  // fell in is a gap of its own (the hour's candle is none).
  bool moved = false;
  for (auto it = first; it != last.base(); ++it) {
    if (is_note(*it)) {
      moved = moved || (event < events.size() && events[event].kind != testing::CrashEvent::Kind::candles);
      ++event;
      continue;
    }
    const std::int64_t n = number++;
    if (!starts_with(*it, "after ")) continue;
    const std::string what = what_of(*it);
    // A read (an order's look-up, the open-order listing, balances, market
    // data) changes nothing; nor does a chat message that tells no end.
    const bool reads = starts_with(what, "request GET ");
    if (reads || (starts_with(what, "chat ") && !tells_an_end(what))) continue;
    if (starts_with(what, "sleep ") && !moved) continue;
    moved = false;
    out.emplace_back(n, *it);
  }
  return out;
}

struct Case {
  std::string origin;
  std::string venue;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.origin << " on " << c.venue; }

// The scenario's end: its last run done.
double scenario_end(const CrashScenario& s) { return CrashWorld::at_hour(0) + s.end; }

// The run without a kill: its kill points; it must pass the checker itself.
Baseline baseline(const Case& c) {
  CrashWorld w(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  BotRun run;
  run.until = scenario_end(w.scenario);
  run.record = true;
  const int end = w.run_bot(run);
  EXPECT_EQ(end, 0) << w.output();
  const std::vector<std::string> bad = check(w, SIZE_MAX, "");
  EXPECT_TRUE(bad.empty()) << report(w, bad, "(no kill)");
  Baseline b;
  b.points = kill_points(w.recorded(), w.events());
  for (const sim::Order& o : w.f.exchange.orders()) b.bot_orders += bots(o) ? 1 : 0;
  return b;
}

// A fresh world, the bot killed at boundary `n`, down for an hour, started
// again and run to the scenario's end and its own first run (the stop-loss
// runs with it); what the checker finds. An order the kill left "sending"
// is looked up again at two more runs, as many as it takes to call it never
// placed. `plant`: a fault planted in both starts (BotRun::plant).
std::vector<std::string> killed_at(const Case& c, std::int64_t n, const std::string& label, const Baseline& b,
                                   std::string& shown, const std::string& plant = "") {
  CrashWorld w(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  BotRun first;
  first.kill_at = n;
  first.expect = label;
  first.until = scenario_end(w.scenario);
  first.plant = plant;
  std::vector<std::string> bad;
  if (const int end = w.run_bot(first); end != -SIGKILL)
    bad.push_back(
        pyfmt("the bot was not killed at boundary {} (its end: {}){}", n, end, w.hung() ? ", it hung" : ""));
  const double up = w.now() + kDown;
  w.down_until(up);
  const bool sending = !testing::query(w.dbfile(), "SELECT id FROM orders WHERE state = 'sending'").empty();
  BotRun second;
  second.until = std::max(scenario_end(w.scenario), up + kAfterRun + (sending ? 2 * 3600.0 : 0.0));
  second.plant = plant;
  if (const int end = w.run_bot(second); end != 0)
    bad.push_back(pyfmt("the start after the kill ended with {}", end));
  for (const std::string& s : check(w, b.bot_orders, label)) bad.push_back(s);
  if (!bad.empty()) shown = report(w, bad, label);
  return bad;
}

// QZ_CRASH_POINT=<n> runs only the kill at boundary n (a look at one failure).
std::vector<std::pair<std::int64_t, std::string>> points_to_run(const Baseline& b) {
  std::vector<std::pair<std::int64_t, std::string>> points = b.points;
  if (const char* only = std::getenv("QZ_CRASH_POINT")) {
    const std::int64_t n = to_int(only, "QZ_CRASH_POINT");
    std::erase_if(points, [n](const auto& p) { return p.first != n; });
  }
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers, which make every step several times slower, every
  // third point.
  std::vector<std::pair<std::int64_t, std::string>> some;
  for (std::size_t i = 0; i < points.size(); i += 3) some.push_back(points[i]);
  points = some;
#endif
  return points;
}

class CrashPoint : public ::testing::TestWithParam<Case> {};

TEST_P(CrashPoint, KilledAtEveryBoundaryOfTheOrdersLife) {
  const Baseline b = baseline(GetParam());
  ASSERT_FALSE(b.points.empty());
  // QZ_CRASH_SHOW=1 lists the kill points.
  if (std::getenv("QZ_CRASH_SHOW"))
    for (const auto& [n, label] : b.points) std::cout << n << " " << label << "\n";
  for (const auto& [n, label] : points_to_run(b)) {
    std::string shown;
    const std::vector<std::string> bad = killed_at(GetParam(), n, label, b, shown);
    EXPECT_TRUE(bad.empty()) << "boundary " << n << " of " << b.points.size() << " points, " << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Origins, CrashPoint,
    ::testing::Values(Case{"strategy", "binance"}, Case{"strategy", "kucoin"}, Case{"stoploss", "binance"},
                      Case{"stoploss", "kucoin"}, Case{"chat", "binance"}, Case{"chat", "kucoin"},
                      Case{"outside", "binance"}, Case{"outside", "kucoin"}, Case{"late", "binance"},
                      Case{"late", "kucoin"}, Case{"duplicate", "binance"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.origin + "_" + info.param.venue; });

// The checker fails on a planted fault, at a kill where the same run
// without it passes: a journal that drops the write that puts an order down
// before it is sent loses the strategy's buy when the bot is killed once the
// exchange took it (it fills while the bot is down, and nothing tells the
// new start of it); a chat that silently loses what tells "bought" leaves
// the buy without a delivered report.
TEST(CrashPointChecker, FailsOnAPlantedFault) {
  const Case c{"strategy", "binance"};
  const Baseline b = baseline(c);
  struct Planted {
    std::string fault;
    std::string kill;  // the label of the boundary to kill at
    std::string finds;
  };
  const Planted planted[] = {
      {"sending", "after request POST /api/v3/order",
       "the bot's buy order 1000 (0.00333 of 0.00333, closed): 0 rows in the journal"},
      {"reports", "after write order 1 filled delivered",
       "the bot's buy order 1000 (0.00333 of 0.00333, closed): 0 final reports in the chat"},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.fault);
    const auto point =
        std::find_if(b.points.begin(), b.points.end(), [&](const auto& x) { return x.second == p.kill; });
    ASSERT_NE(point, b.points.end());
    std::string shown;
    EXPECT_TRUE(killed_at(c, point->first, point->second, b, shown).empty()) << shown;
    const std::vector<std::string> bad = killed_at(c, point->first, point->second, b, shown, p.fault);
    EXPECT_NE(join(bad, "\n").find(p.finds), std::string::npos) << join(bad, "\n");
  }
}

}  // namespace
}  // namespace qz
