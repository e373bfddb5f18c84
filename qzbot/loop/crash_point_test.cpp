// The crash-point test: the bot is killed (all its memory lost; its store,
// the simulated exchange and the chat kept) at every step boundary of an
// order's life - before and after each request to the exchange, each write of
// its order journal, each chat message and each wait - for every origin of an
// order (the strategy, the stop-loss, the chat, someone outside the bot) on
// both exchanges, and started again an hour later (or, in the scenario of
// a start within the hour, ten minutes later). After each: every order the
// exchange took has exactly one delivered final report that states its real
// fill; the buy price comes from the real fill; no order is sent twice, and
// no buy of the strategy's placed again; by the next stop-loss run nothing
// free is left unsold on a coin below its stop; a paper bot's account is its
// start plus the journal's paper fills.
//
// Each scenario runs once without a kill, and passes the checker itself; the
// world is kept at each of its kill points (testsupport/crash_points.h,
// KillPointFinder: each gap between two steps that change what outlives the
// bot, from the first journal write to the last). Each kill is then a fresh
// world restored from what the run kept there, down for an hour (or ten
// minutes), and the bot started again in it: what a process killed at that
// boundary leaves is exactly what the run had at it, as nothing else lived
// in the bot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <vector>

#include "qzexchange/order/order.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/crash_points.h"
#include "testsupport/crash_world.h"
#include "testsupport/final_reports.h"
#include "testsupport/paper_journal.h"
#include "testsupport/sqlite_query.h"

namespace qz {
namespace {

using testing::BotRun;
using testing::crash_scenario;
using testing::CrashScenario;
using testing::CrashWorld;

constexpr double kDust = 5.0;          // dustlimit_usdt of the fixture's configuration
constexpr double kDown = 3600.0;       // how long a killed bot stays down
constexpr double kDownInHour = 600.0;  // in a scenario of a start within the hour
constexpr double kAfterRun = 120.0;    // past an hour's start: its run is done

// A row of the journal's table "orders" as the checker reads it.
struct JournalRow {
  std::string key, id, client_id, pairname, side, origin, state;
  double filled = 0.0;
  bool delivered = false;
  std::string report;
};

std::vector<JournalRow> journal(const std::string& dbfile) {
  std::vector<JournalRow> rows;
  for (const std::string& line : testing::query(
           dbfile,
           "SELECT id, orderid, clientid, pairname, side, origin, state, filled, delivered, report FROM "
           "orders")) {
    std::vector<std::string> cells = split(line, "|");
    JournalRow r;
    r.key = cells[0];
    r.id = cells[1];
    r.client_id = cells[2];
    r.pairname = cells[3];
    r.side = cells[4];
    r.origin = cells[5];
    r.state = cells[6];
    r.filled = to_float(cells[7]);
    r.delivered = cells[8] == "1";
    // The report is the last column: a '|' in it is its own.
    cells.erase(cells.begin(), cells.begin() + 9);
    r.report = join(cells, "|");
    rows.push_back(r);
  }
  return rows;
}

bool bots(const sim::Order& o) { return starts_with(o.client_id, kClientIdPrefix); }

// An order is known by its pair and its id (Binance numbers orders per
// pair), or by its client id.
bool matches(const JournalRow& r, const sim::Order& o) {
  return (r.id == o.id && r.pairname == o.symbol) || (!o.client_id.empty() && r.client_id == o.client_id);
}

// What the bot placed on the exchange: its orders, and the buys of them the
// journal has as the strategy's.
struct Placed {
  std::size_t orders = 0;
  std::size_t strategy_buys = 0;
};

Placed placed(const std::vector<sim::Order>& orders, const std::vector<JournalRow>& rows) {
  Placed p;
  for (const sim::Order& o : orders) {
    if (!bots(o)) continue;
    ++p.orders;
    if (o.side == "buy" && std::any_of(rows.begin(), rows.end(), [&](const JournalRow& r) {
          return matches(r, o) && r.origin == origin_text(Origin::strategy);
        }))
      ++p.strategy_buys;
  }
  return p;
}

// What the run without a kill left: the kill points' labels, numbered as
// the bot counts them, what the bot placed on the exchange, and the world
// it kept at each point.
struct Baseline {
  std::vector<std::pair<std::int64_t, std::string>> points;
  Placed placed;
  std::unique_ptr<CrashWorld> world;
};

bool on_paper(const CrashScenario& s) { return s.trademode == "paper"; }

// A paper bot's start: what the exchange listed (its first start's
// balances), under the names its store keeps them by.
testing::PaperBook paper_start(const CrashScenario& s) {
  testing::PaperBook start;
  for (const auto& [currency, free] : s.balances)
    start[currency == "USDT" ? "USDT" : currency == "BTC" ? "BTC/USDT" : currency + "/BTC"] = free;
  return start;
}

// What the bot placed: on the exchange, or on paper in its journal.
Placed placed_by_bot(CrashWorld& w) {
  const std::vector<JournalRow> rows = journal(w.dbfile());
  if (!on_paper(w.scenario)) return placed(w.f.exchange.orders(), rows);
  Placed p;
  p.orders = rows.size();
  for (const JournalRow& r : rows)
    if (r.side == "buy" && r.origin == origin_text(Origin::strategy)) ++p.strategy_buys;
  return p;
}

// Everything the checker finds wrong after the last start; `before`: what
// the run without a kill placed (nothing is checked against it when it is
// none); `kill_label` is the boundary the bot was killed at ("" for none).
std::vector<std::string> check(CrashWorld& w, const std::optional<Placed>& before,
                               const std::string& kill_label) {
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
    if (!testing::states_fill(r.report, o.filled))
      bad.push_back(pyfmt("{}: the report '{}' does not state its fill", what, r.report));
    std::vector<std::string> finals;
    for (const std::string& t : texts) {
      // Ids repeat across pairs (Binance): a report names its pair too.
      if (testing::is_final_report(t, r.report, o.id, o.symbol)) finals.push_back(t);
    }
    once(what, finals);
  }
  // A paper bot's orders: filled at once, said where they were placed (their
  // result line, or the chat's reply), and booked on the paper account once.
  if (on_paper(w.scenario)) {
    for (const JournalRow& r : rows) {
      const std::string what = pyfmt("the paper {} order {}", r.side, r.key);
      if (r.state != state_text(OrderState::filled))
        bad.push_back(pyfmt("{}: the journal has it {}", what, r.state));
      if (!r.delivered) bad.push_back(what + ": not marked said");
    }
    for (const std::string& s : testing::paper_account_against_journal(w.dbfile(), paper_start(w.scenario)))
      bad.push_back("the paper account and the journal differ: " + s);
  }
  // Orders the exchange never took: ended as such, and said once.
  for (const JournalRow& r : rows) {
    if (on_paper(w.scenario)) break;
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
      if (testing::message_body(t) == r.report) finals.push_back(t);
    once(what, finals);
  }
  // No order sent twice, and no check of the strategy's made twice.
  std::set<std::string> client_ids;
  for (const sim::Order& o : orders)
    if (bots(o) && !client_ids.insert(o.client_id).second)
      bad.push_back("client order id sent twice: " + o.client_id);
  const Placed now = placed_by_bot(w);
  if (before && now.orders > before->orders)
    bad.push_back(pyfmt("the bot placed {} orders, {} without the kill", now.orders, before->orders));
  if (before && now.strategy_buys > before->strategy_buys)
    bad.push_back(pyfmt("the strategy's buys placed: {}, {} without the kill", now.strategy_buys,
                        before->strategy_buys));
  if (now.orders > w.scenario.bot_orders_at_most)
    bad.push_back(pyfmt("the bot placed {} orders, at most {} are the scenario's", now.orders,
                        w.scenario.bot_orders_at_most));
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
  // By the last stop-loss run nothing free is left unsold below the stop
  // (on paper: nothing held on the paper account).
  const double free_btc =
      on_paper(w.scenario) ? testing::kept_paper_account(w.dbfile())["BTC/USDT"] : btc.free;
  if (w.scenario.stop_hour >= 0 && free_btc * 29990.0 >= kDust)
    bad.push_back(pyfmt("BTC is below its stop, and {} BTC is free and unsold", free_btc));
  return bad;
}

// The end of a run's last start, as the checker reads it; the kill's label
// and the bot's output where something is wrong.
std::string report(CrashWorld& w, const std::vector<std::string>& bad, const std::string& kill) {
  return pyfmt("killed at '{}':\n  {}\nthe last start's output:\n{}", kill, join(bad, "\n  "), w.output());
}

struct Case {
  std::string origin;
  std::string venue;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.origin << " on " << c.venue; }

// The scenario's end: its last run done.
double scenario_end(const CrashScenario& s) { return CrashWorld::at_hour(0) + s.end; }

// The run without a kill, the world kept at each of its kill points; it
// must pass the checker itself. `plant`: a fault planted (BotRun::plant),
// and then it is not checked.
Baseline baseline(const Case& c, const std::string& plant = "") {
  Baseline b;
  b.world = std::make_unique<CrashWorld>(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  CrashWorld& w = *b.world;
  BotRun run;
  run.until = scenario_end(w.scenario);
  run.record = true;
  run.snapshots = true;
  run.plant = plant;
  const int end = w.run_bot(run);
  EXPECT_EQ(end, 0) << w.output();
  if (plant.empty()) {
    const std::vector<std::string> bad = check(w, std::nullopt, "");
    EXPECT_TRUE(bad.empty()) << report(w, bad, "(no kill)");
  }
  b.points = testing::kill_points(w.recorded());
  b.placed = placed_by_bot(w);
  return b;
}

// When a bot killed at `now` starts again: an hour later, or in a scenario
// of a start within the hour ten minutes later, at the hour's last minute at
// the latest.
double start_again(const CrashScenario& s, double now) {
  if (!s.same_hour) return now + kDown;
  const double last_minute = std::floor(now / 3600.0) * 3600.0 + 3600.0 - 60.0;
  return std::max(now, std::min(now + kDownInHour, last_minute));
}

// The world as the bot's kill at boundary `n` left it (kept by the run
// without a kill), down until start_again, the bot started again and run to
// the scenario's end and its own first run (the stop-loss runs with it); what
// the checker finds. An order the kill left "sending" is looked up again at
// two more runs, as many as it takes to call it never placed. `plant`: a
// fault planted in the start (BotRun::plant), as in the run the world
// comes from.
std::vector<std::string> killed_at(const Case& c, std::int64_t n, const std::string& label, const Baseline& b,
                                   std::string& shown, const std::string& plant = "") {
  CrashWorld w(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  try {
    w.restore(b.world->snapshot(n));
  } catch (const std::out_of_range&) {
    return {pyfmt("the run kept no world at boundary {} '{}'", n, label)};
  }
  std::vector<std::string> bad;
  const double up = start_again(w.scenario, w.now());
  w.down_until(up);
  const bool sending = !testing::query(w.dbfile(), "SELECT id FROM orders WHERE state = 'sending'").empty();
  BotRun again;
  again.until = std::max(scenario_end(w.scenario), up + kAfterRun + (sending ? 2 * 3600.0 : 0.0));
  again.plant = plant;
  if (const int end = w.run_bot(again); end != 0)
    bad.push_back(pyfmt("the start after the kill ended with {}", end));
  for (const std::string& s : check(w, b.placed, label)) bad.push_back(s);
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
                      Case{"late", "kucoin"}, Case{"duplicate", "binance"}, Case{"doubt", "binance"},
                      Case{"doubt", "kucoin"}, Case{"copy", "binance"}, Case{"copy", "kucoin"},
                      Case{"same_hour", "binance"}, Case{"same_hour", "kucoin"}, Case{"paper", "binance"},
                      Case{"rate", "binance"}, Case{"rate", "kucoin"}, Case{"rate_often", "binance"},
                      Case{"rate_often", "kucoin"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.origin + "_" + info.param.venue; });

// Another program holds the store's write lock from a kill point of the
// stop-loss's scenario until the next hour begins (the bot runs on, its
// writes failing). Whatever write the store refuses first, the stop-loss
// sale goes out in its own run (hour 2); and once the store takes writes
// again, the run of hour 3 writes what it could not: every order the
// exchange took is in the journal, ended, with its real fill and its report
// delivered once.
class StoreRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(StoreRefused, TheStopLossSaleGoesOutWhateverWriteTheStoreRefuses) {
  const Case c{"stoploss", GetParam()};
  const Baseline b = baseline(c);
  ASSERT_FALSE(b.points.empty());
  const double hour2 = CrashWorld::at_hour(2), hour3 = CrashWorld::at_hour(3);
  for (const auto& [n, label] : points_to_run(b)) {
    CrashWorld w(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
    BotRun run;
    run.until = hour3 + kAfterRun;
    run.lock_store_at = n;
    run.free_store_from = hour3;
    run.store_busy_ms = 10;
    std::vector<std::string> bad;
    if (const int end = w.run_bot(run); end != 0) bad.push_back(pyfmt("the bot ended with {}", end));
    const std::vector<sim::Order> orders = w.f.exchange.orders();
    const bool sold_in_its_run = std::any_of(orders.begin(), orders.end(), [&](const sim::Order& o) {
      const auto ms = static_cast<double>(o.time_ms);
      return bots(o) && o.side == "sell" && ms >= hour2 * 1000.0 && ms < hour3 * 1000.0 && o.filled > 0.0;
    });
    if (!sold_in_its_run) bad.push_back("no stop-loss sale in the run of hour 2");
    for (const std::string& s : check(w, b.placed, "")) bad.push_back(s);
    EXPECT_TRUE(bad.empty()) << "store locked from boundary " << n << " '" << label
                             << "': " << join(bad, "\n  ") << "\n"
                             << w.output();
  }
}

INSTANTIATE_TEST_SUITE_P(Stoploss, StoreRefused, ::testing::Values("binance", "kucoin"));

// A stop while the store refuses writes: another program takes the store's
// write lock before the stop-loss's run of hour 2 and holds it through the
// bot's stop after that run. The sale stands open and fills while the bot
// is down, so no listing shows it again; the stop kept it beside the store,
// and after the restart its fill has exactly one delivered final report.
class StoreRefusedAtTheStop : public ::testing::TestWithParam<std::string> {};

TEST_P(StoreRefusedAtTheStop, TheSaleKeptAtTheStopIsReportedOnceAfterTheRestart) {
  CrashWorld w(QZ_CRASH_BOT, crash_scenario("stopped"), GetParam());
  BotRun stopped;
  stopped.until = CrashWorld::at_hour(2) + kAfterRun;
  stopped.lock_store_from = CrashWorld::at_hour(2);
  stopped.store_busy_ms = 10;
  ASSERT_EQ(w.run_bot(stopped), 0) << w.output();
  ASSERT_TRUE(w.store_locked());
  const std::vector<sim::Order> orders = w.f.exchange.orders();
  ASSERT_EQ(orders.size(), 1u) << w.output();
  EXPECT_EQ(orders[0].status, "open");
  const std::vector<sim::SentMessage> sent = w.f.telegram.sent();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [&](const sim::SentMessage& m) {
                            return m.text.find("(client id " + orders[0].client_id +
                                               ") was not written down in the store: kept in") !=
                                   std::string::npos;
                          }),
            1)
      << w.output();
  w.free_store();
  w.down_until(CrashWorld::at_hour(2) + 2400.0);
  BotRun again;
  again.until = scenario_end(w.scenario);
  ASSERT_EQ(w.run_bot(again), 0) << w.output();
  const std::vector<std::string> bad = check(w, Placed{1, 0}, "");
  EXPECT_TRUE(bad.empty()) << report(w, bad, "(a stop, no kill)");
}

INSTANTIATE_TEST_SUITE_P(Stoploss, StoreRefusedAtTheStop, ::testing::Values("binance", "kucoin"));

// On paper, a stop while the store refuses writes: another program takes
// the store's write lock before the stop-loss's run of hour 2 and holds it
// through the bot's stop after that run. The sale and the paper account it
// left are kept beside the store together: the next start takes both back,
// into the store when it is free again, or holds both in memory while it
// still refuses them (it takes writes again from hour 4 on). Either way the
// account is the one the sale left: the sale is told once, and nothing is
// sold twice.
class PaperStoreRefusedAtTheStop : public ::testing::TestWithParam<std::string> {};

TEST_P(PaperStoreRefusedAtTheStop, TheSaleAndTheAccountItLeftAreTakenBackTogether) {
  for (const bool still_refused : {false, true}) {
    SCOPED_TRACE(still_refused ? "the store still refuses at the start" : "the store is free at the start");
    CrashWorld w(QZ_CRASH_BOT, crash_scenario("paper_stopped"), GetParam());
    BotRun stopped;
    stopped.until = CrashWorld::at_hour(2) + kAfterRun;
    stopped.lock_store_from = CrashWorld::at_hour(2);
    stopped.store_busy_ms = 10;
    ASSERT_EQ(w.run_bot(stopped), 0) << w.output();
    ASSERT_TRUE(w.store_locked());
    if (!still_refused) w.free_store();
    w.down_until(CrashWorld::at_hour(2) + 2400.0);
    BotRun again;
    again.until = still_refused ? CrashWorld::at_hour(4) + kAfterRun : scenario_end(w.scenario);
    again.store_busy_ms = 10;
    if (still_refused) again.free_store_from = CrashWorld::at_hour(4);
    ASSERT_EQ(w.run_bot(again), 0) << w.output();
    std::vector<std::string> bad = check(w, Placed{1, 0}, "");
    std::vector<std::string> sold;
    for (const sim::SentMessage& m : w.f.telegram.sent())
      if (m.text.find("<b>sold</b>") != std::string::npos) sold.push_back(m.text);
    if (sold.size() != 1) bad.push_back(pyfmt("{} sales told: {}", sold.size(), join(sold, " + ")));
    EXPECT_TRUE(bad.empty()) << report(w, bad, "(a stop, no kill)");
  }
}

INSTANTIATE_TEST_SUITE_P(Stoploss, PaperStoreRefusedAtTheStop, ::testing::Values("binance", "kucoin"));

// The store refuses writes from the stop-loss's run of hour 2 on, and the
// chat takes the sale's report only in the wait after that run; the bot is
// killed right after the chat took it (the store refused the note that it
// did). What the store refused is kept beside it in step with that
// delivery: after the restart, the store free again, the sale has exactly
// one delivered final report.
class StoreRefusedInTheWait : public ::testing::TestWithParam<std::string> {};

TEST_P(StoreRefusedInTheWait, AReportDeliveredThereIsNotToldAgainAfterAKill) {
  const CrashScenario& scenario = crash_scenario("flooded");
  BotRun run;
  run.lock_store_from = CrashWorld::at_hour(2);
  run.store_busy_ms = 10;
  // The boundary after the delivery's write the store refused, in the wait.
  std::int64_t kill = -1;
  std::string label;
  {
    CrashWorld w(QZ_CRASH_BOT, scenario, GetParam());
    BotRun recorded = run;
    recorded.until = CrashWorld::at_hour(2) + 900.0;
    recorded.record = true;
    ASSERT_EQ(w.run_bot(recorded), 0) << w.output();
    std::int64_t n = 0;
    bool delivered = false, run_over = false;
    for (const std::string& line : w.recorded()) {
      if (starts_with(line, "# ")) continue;
      if (delivered) {
        kill = n;
        label = line;
        break;
      }
      run_over = run_over || starts_with(line, "before sleep");
      delivered = run_over && starts_with(line, "before write order") && ends_with(line, "filled delivered");
      ++n;
    }
  }
  ASSERT_GE(kill, 0) << "no delivery in the wait";
  CrashWorld w(QZ_CRASH_BOT, scenario, GetParam());
  run.kill_at = kill;
  run.expect = label;
  run.until = scenario_end(scenario);
  EXPECT_EQ(w.run_bot(run), -9) << w.output();
  ASSERT_TRUE(w.store_locked());
  w.free_store();
  w.down_until(w.now() + kDownInHour);
  BotRun again;
  again.until = scenario_end(scenario);
  ASSERT_EQ(w.run_bot(again), 0) << w.output();
  const std::vector<std::string> bad = check(w, Placed{1, 0}, "");
  EXPECT_TRUE(bad.empty()) << report(w, bad, "killed at " + label);
}

INSTANTIATE_TEST_SUITE_P(Stoploss, StoreRefusedInTheWait, ::testing::Values("binance", "kucoin"));

// The checker fails on a planted fault, at a kill where the same run
// without it passes: a journal that drops the write that puts an order down
// before it is sent loses the strategy's buy when the bot is killed once the
// exchange took it (it fills while the bot is down, and nothing tells the
// new start of it); a chat that silently loses what tells "bought" leaves
// the buy without a delivered report.
TEST(CrashPointChecker, FailsOnAPlantedFault) {
  const Case c{"strategy", "binance"};
  const Baseline clean = baseline(c);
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
  auto point_of = [](const Baseline& b, const std::string& label) {
    const auto at =
        std::find_if(b.points.begin(), b.points.end(), [&](const auto& x) { return x.second == label; });
    return at == b.points.end() ? std::int64_t{-1} : at->first;
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.fault);
    const std::int64_t n = point_of(clean, p.kill);
    ASSERT_GE(n, 0);
    std::string shown;
    EXPECT_TRUE(killed_at(c, n, p.kill, clean, shown).empty()) << shown;
    // The fault planted from the first start on.
    const Baseline faulty = baseline(c, p.fault);
    const std::int64_t m = point_of(faulty, p.kill);
    ASSERT_GE(m, 0);
    const std::vector<std::string> bad = killed_at(c, m, p.kill, faulty, shown, p.fault);
    EXPECT_NE(join(bad, "\n").find(p.finds), std::string::npos) << join(bad, "\n");
  }
}

// What outlives the bot, as two worlds are compared: the time, the
// exchange's orders and balances, the chat's messages, the store's journal
// and coin data. The bot's client order ids are new in every start: each is
// named by its first appearance.
std::string world_state(CrashWorld& w) {
  std::string text = pyfmt("time {}\n", w.now());
  for (const sim::Order& o : w.f.exchange.orders())
    text += pyfmt("order {} {} {} {} {} {} {} {}\n", o.id, o.client_id, o.symbol, o.side, o.amount, o.price,
                  o.filled, o.status);
  for (const char* currency : {"USDT", "BTC", "ETH"}) {
    const BalanceEntry b = w.f.exchange.balance(currency);
    text += pyfmt("balance {} {} {}\n", currency, b.free, b.used);
  }
  for (const sim::SentMessage& m : w.f.telegram.sent()) text += "chat " + m.text + "\n";
  for (const char* table : {"orders", "coindata"})
    for (const std::string& row : testing::query(w.dbfile(), pyfmt("SELECT * FROM {} ORDER BY rowid", table)))
      text += pyfmt("{} {}\n", table, row);
  std::vector<std::string> ids;
  for (std::size_t at = text.find(kClientIdPrefix); at != std::string::npos;
       at = text.find(kClientIdPrefix, at + 1)) {
    const std::size_t end = text.find_first_not_of("0123456789abcdef", at + 2);
    const std::string id = text.substr(at, end - at);
    if (id.size() < 10) continue;
    auto known = std::find(ids.begin(), ids.end(), id);
    if (known == ids.end()) known = ids.insert(ids.end(), id);
    const std::string name = pyfmt("<id {}>", known - ids.begin());
    text.replace(at, id.size(), name);
  }
  return text;
}

// The world kept at a kill point is the world a process killed there
// leaves, and the bot started again goes on in both alike: at a kill after
// the stop-loss's cancel on KuCoin, whose order paths the restored exchange
// must serve again.
TEST(CrashWorldKept, IsTheWorldAKillLeaves) {
  const Case c{"stoploss", "kucoin"};
  const std::string kill = "after request DELETE /api/v1/orders/1000";
  const Baseline b = baseline(c);
  const auto point =
      std::find_if(b.points.begin(), b.points.end(), [&](const auto& x) { return x.second == kill; });
  ASSERT_NE(point, b.points.end());
  CrashWorld killed(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  BotRun first;
  first.kill_at = point->first;
  first.expect = point->second;
  first.until = scenario_end(killed.scenario);
  ASSERT_EQ(killed.run_bot(first), -9) << killed.output();
  CrashWorld kept(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  kept.restore(b.world->snapshot(point->first));
  EXPECT_EQ(world_state(kept), world_state(killed));
  for (CrashWorld* w : {&killed, &kept}) {
    w->down_until(w->now() + kDown);
    BotRun again;
    again.until = w->now() + kAfterRun;
    EXPECT_EQ(w->run_bot(again), 0) << w->output();
  }
  EXPECT_EQ(world_state(kept), world_state(killed));
}

// Another program takes the store's write lock at a chosen boundary and
// lets go at another: the bot's writes between fail (the chat hears it),
// and a world kept meanwhile is restored with the lock held.
TEST(CrashWorldKept, HoldsTheStoreLockedFromTheBoundaryAsked) {
  const Case c{"strategy", "binance"};
  const Baseline b = baseline(c);
  ASSERT_GE(b.points.size(), 3U);
  const std::int64_t from = b.points[0].first, to = b.points[2].first;
  CrashWorld w(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  BotRun run;
  run.until = scenario_end(w.scenario);
  run.snapshots = true;
  run.lock_store_at = from;
  run.free_store_at = to;
  run.store_busy_ms = 10;
  EXPECT_EQ(w.run_bot(run), 0) << w.output();
  EXPECT_FALSE(w.store_locked());
  const std::vector<sim::SentMessage> sent = w.f.telegram.sent();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const sim::SentMessage& m) {
    return m.text.find("database is locked") != std::string::npos;
  })) << w.output();
  EXPECT_TRUE(w.snapshot(from).store_locked);
  CrashWorld after(QZ_CRASH_BOT, crash_scenario(c.origin), c.venue);
  after.restore(w.snapshot(from));
  EXPECT_TRUE(after.store_locked());
  after.free_store();
  EXPECT_FALSE(after.store_locked());
}

}  // namespace
}  // namespace qz
