// The main loop over many simulated candles with a flaky exchange and a flaky
// Telegram: it runs until it is stopped, and what it keeps stays whole; in
// real mode every order the exchange took is reported once, also when the bot
// is restarted halfway.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include "qzhelper/convert.h"
#include "qzhelper/http.h"
#include "qzhelper/strings.h"
#include "testsupport/capture.h"
#include "testsupport/loop_fixture.h"

namespace qz {
namespace {

using testing::LoopFixture;

// Fewer under the sanitizers, which make every step several times slower;
// QZ_LOOP_HOURS overrides it (a quick look at a failure).
int hours_to_run() {
  if (const char* h = std::getenv("QZ_LOOP_HOURS")) return static_cast<int>(to_int(h, "QZ_LOOP_HOURS"));
#if defined(__SANITIZE_ADDRESS__)
  return 150;
#else
  return 1000;
#endif
}
const int kHours = hours_to_run();

// Answers of one query, each row joined by '|'.
std::vector<std::string> query(const std::string& dbfile, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) row += "|";
      const unsigned char* t = sqlite3_column_text(st, i);
      row += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The bot's requests give up after this long (the timeouts played below).
constexpr std::chrono::milliseconds kTimeout{100};

std::shared_ptr<HttpClient> quick_transport() {
  HttpOptions quick;
  quick.total_timeout = kTimeout;
  quick.max_redirects = 0;
  quick.max_body_bytes = 16u << 20;
  return std::make_shared<CurlHttpClient>(quick);
}

// About one request in twenty fails: a run asks the exchange some ten times,
// so every second run gets one fault on a random path, queued as the run
// begins; now and then a send to Telegram fails as well. Orders lose their
// answer now and then (a server error or a timeout after the exchange took
// them), and a few reads time out.
void inject_faults(LoopFixture& lf, std::mt19937& rng) {
  static const std::vector<std::string> paths = {"/api/v3/ticker/bookTicker", "/api/v3/account",
                                                 "/api/v3/klines", "/api/v3/depth", "/api/v3/order"};
  static const std::vector<sim::LoopbackAnswer> answers = {
      {500, R"({"code":-1000,"msg":"busy"})"},
      {429, R"({"code":-1003,"msg":"too many requests"})"},
      {200, R"({"bidPrice": )"},
      {502, "<html>bad gateway</html>"},
  };
  auto last_hour = std::make_shared<long long>(-1);
  lf.on_wake = [&lf, &rng, last_hour](double now) {
    const long long hour = static_cast<long long>(now) / 3600;
    if (hour == *last_hour) return;
    *last_hour = hour;
    std::uniform_int_distribution<int> pct(0, 99);
    if (pct(rng) < 50) lf.f.exchange.fail_next(paths[rng() % paths.size()], answers[rng() % answers.size()]);
    if (pct(rng) < 5) lf.f.telegram.fail_sends(1);
    if (pct(rng) < 8)
      lf.f.exchange.lose_answer_next("/api/v3/order", {503, R"({"code":-1000,"msg":"busy"})"});
    if (pct(rng) < 2) {
      lf.f.exchange.lose_answer_next("/api/v3/order", sim::LoopbackAnswer(200, "{}").delayed(kTimeout * 3));
    }
    if (pct(rng) < 1) {
      lf.f.exchange.fail_next("/api/v3/account", sim::LoopbackAnswer(200, "{}").delayed(kTimeout * 3));
    }
  };
}

// A market where limit orders rest: it takes each at the first half hour
// (hh:30) that lies three hours or more after the order was placed. Runs come
// a minute after the full hour: an order is seen open by a few runs first.
void take_resting_orders(LoopFixture& lf, double now) {
  if (std::fmod(now, 3600.0) < 1800.0) return;
  for (const sim::Order& o : lf.f.exchange.orders()) {
    if (o.status == "open" && now * 1000.0 - static_cast<double>(o.time_ms) >= 3 * 3600 * 1000.0) {
      lf.f.exchange.fill_order(o.id, to_float(o.amount));
    }
  }
}

// Every order the exchange took ends in exactly one final report (filled, or
// ended unfilled), however its answers were lost; orders still resting are
// taken by the market, and those open or unknown are looked up again. The
// reports are read from the console, where each result line is printed once
// as "- …" (a chat send may fail).
void check_final_reports(LoopFixture& lf) {
  auto is_final = [](const std::string& m) {
    return m.find("<b>bought</b>") != std::string::npos || m.find("<b>sold</b>") != std::string::npos ||
           m.find(", order cancelled, id ") != std::string::npos ||
           m.find(", order expired, id ") != std::string::npos;
  };
  for (const sim::Order& o : lf.f.exchange.orders()) {
    if (o.status == "open") lf.f.exchange.fill_order(o.id, to_float(o.amount));
  }
  // A fault still queued may fail a look-up: each is asked again.
  std::string rest;
  for (int round = 0; round < 5 && !lf.bot().exchange->tracked_orders().empty(); ++round) {
    rest += testing::stdout_of([&] { lf.bot().exchange->followup_orders(); });
  }
  std::vector<std::string> finals;
  for (const std::string& line : split(lf.printed + rest, "\n")) {
    if (starts_with(line, "- ") && is_final(line)) finals.push_back(line);
  }
  for (const sim::Order& o : lf.f.exchange.orders()) {
    const std::string tail = ", id " + o.id;
    const auto n = std::count_if(finals.begin(), finals.end(), [&](const std::string& m) {
      return m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    });
    EXPECT_EQ(n, 1) << "order " << o.id << " (" << o.side << " " << o.status << ")";
  }
  EXPECT_EQ(finals.size(), lf.f.exchange.orders().size());
  EXPECT_TRUE(lf.bot().exchange->tracked_orders().empty());
}

void check_files(LoopFixture& lf, std::size_t runs) {
  // One equity row per run (the start-up's row stands for the first), each
  // one parsing.
  const auto rows = lf.equity_lines();
  ASSERT_EQ(rows.size(), 1u + runs);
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
// rest for hours, with the bot stopped and started again halfway at hh:20;
// while it is down the market takes the orders still open, and the user
// places a buy of their own on the exchange's site: each is reported once
// after the start.
class Reliability : public ::testing::TestWithParam<std::string> {};

TEST_P(Reliability, ThousandCandlesWithFaults) {
  const bool restart = GetParam() == "restart";
  LoopFixture lf({{"common", "trademode", restart ? "real" : GetParam()}}, quick_transport());
  lf.f.exchange.set_balance("USDT", 1000.0);
  std::mt19937 rng(7);
  // Every fourth hour a buy of BTC, every fourth hour two later a sale.
  for (int h = 1; h < kHours; h += 4) {
    lf.script().answer(lf.hour(h), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
    lf.script().answer(lf.hour(h + 2), "sell",
                       {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY)});
  }
  inject_faults(lf, rng);
  std::string printed;
  if (restart) {
    lf.f.exchange.set_fill_mode(sim::FillMode::open);
    lf.on_wake = [&lf, faults = lf.on_wake](double now) {
      faults(now);
      take_resting_orders(lf, now);
    };
    EXPECT_EQ(lf.run_until(static_cast<double>(lf.hour(kHours / 2)) + 1200.0), State::STOPPED);
    printed = lf.printed;
    for (const sim::Order& o : lf.f.exchange.orders()) {
      if (o.status == "open") lf.f.exchange.fill_order(o.id, to_float(o.amount) / 2.0);
    }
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
  // The loop ran to the end: one run per hour (and the restart's own run).
  EXPECT_GE(lf.f.clock.now(), static_cast<double>(lf.hour(kHours)));
  const std::size_t runs = static_cast<std::size_t>(kHours) + (restart ? 1 : 0);
  check_files(lf, runs);
  if (GetParam() != "paper") {
    // Every order the exchange took was reported with its result, once.
    EXPECT_FALSE(lf.f.exchange.orders().empty()) << lf.printed.substr(0, 20000);
    check_final_reports(lf);
    // A clean read of the balances matches the exchange (a fault still
    // queued may fail a read: it is read again).
    Balances b;
    for (int i = 0; i < 5 && b.empty(); ++i) b = lf.bot().exchange->getbalances();
    lf.bot().checkpairbalances(lf.bot().pairs, b, 0);
    const BalanceEntry btc = lf.f.exchange.balance("BTC");
    EXPECT_EQ(lf.bot().pairs.at("BTC/USDT").getamount(), btc.free + btc.used);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Reliability, ::testing::Values("paper", "real", "restart"));

}  // namespace
}  // namespace qz
