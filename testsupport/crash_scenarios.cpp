#include "testsupport/crash_scenarios.h"

#include <algorithm>
#include <stdexcept>

namespace qz::testing {

namespace {

constexpr double kHour = 3600.0;
using Kind = CrashEvent::Kind;

// The strategy's buy of 100 USDT of BTC at the check of hour 1.
const TradeOrder kBuy("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0);
// The strategy's limit sale of all BTC at the check of hour 1.
const TradeOrder kSale("BTC/USDT", "sell", 0.0, 0.0, 0.0, 0);
// The stop-loss's sale of all BTC.
const TradeOrder kStopSale("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY);

std::vector<CrashScenario> build() {
  std::vector<CrashScenario> out;
  {
    // The buy stays open through its wait and fills at hh:30.
    CrashScenario s;
    s.origin = "strategy";
    s.balances = {{"USDT", 1000.0}};
    s.answers = {{1, "sell", {kBuy}}};
    s.events = {{1.5 * kHour, Kind::fill_open, ""}};
    out.push_back(s);
  }
  {
    // The strategy's sale fills 30 % and stays open; from hour 2 on BTC is
    // below its stop: the stop-loss takes the sale back and sells the rest.
    CrashScenario s;
    s.origin = "stoploss";
    s.balances = {{"BTC", 0.01}};
    s.fill_mode = sim::FillMode::partial;
    s.partial_fraction = 0.3;
    s.answers = {{1, "sell", {kSale}}};
    s.stop_hour = 2;
    // Every run the scenario and a restart after it may reach.
    for (int h = s.stop_hour; h < s.stop_hour + 12; ++h) s.answers.push_back({h, "stoploss", {kStopSale}});
    s.events = {{1.5 * kHour, Kind::fill_at_once, ""}};
    out.push_back(s);
  }
  {
    // From hour 2 on BTC is below its stop; the stop-loss's sale of all BTC
    // stands open and fills at 2:30 (the bot is stopped by then: the test
    // holds the store's write lock through the stop).
    CrashScenario s;
    s.origin = "stopped";
    s.balances = {{"BTC", 0.01}};
    s.stop_hour = 2;
    for (int h = s.stop_hour; h < s.stop_hour + 4; ++h) s.answers.push_back({h, "stoploss", {kStopSale}});
    s.events = {{2.5 * kHour, Kind::fill_open, ""}};
    s.end = 3 * kHour + 120.0;
    out.push_back(s);
  }
  {
    // From hour 2 on BTC is below its stop; the stop-loss's sale of all BTC
    // is refused for the request rate, waits the 30 s the exchange asks
    // within its run and goes out again, filled at once.
    CrashScenario s;
    s.origin = "rate";
    s.balances = {{"BTC", 0.01}};
    s.fill_mode = sim::FillMode::fill;
    s.stop_hour = 2;
    for (int h = s.stop_hour; h < s.stop_hour + 4; ++h) s.answers.push_back({h, "stoploss", {kStopSale}});
    s.events = {{1.5 * kHour, Kind::rate_placement, ""}};
    s.end = 2 * kHour + 300.0;
    out.push_back(s);
  }
  {
    // From hour 2 on BTC is below its stop; the stop-loss's sale of all BTC
    // fills at once, but the chat refuses the run's first message for
    // flooding: the sale's report goes out in the wait after the run.
    CrashScenario s;
    s.origin = "flooded";
    s.balances = {{"BTC", 0.01}};
    s.fill_mode = sim::FillMode::fill;
    s.stop_hour = 2;
    for (int h = s.stop_hour; h < s.stop_hour + 4; ++h) s.answers.push_back({h, "stoploss", {kStopSale}});
    s.events = {{2 * kHour - 60.0, Kind::chat_flood, ""}};
    s.end = 3 * kHour + 120.0;
    out.push_back(s);
  }
  {
    // The chat's /sellmarket of all ETH fills at once; its limit buy stays
    // open and fills at 1:30.
    CrashScenario s;
    s.origin = "chat";
    s.balances = {{"USDT", 1000.0}, {"ETH", 1.0}};
    s.events = {{1200.0, Kind::chat, "/sellmarket ETH"},
                {2400.0, Kind::chat, "/buy BTC/USDT 0.002 limit 29000"},
                {1.5 * kHour, Kind::fill_open, ""}};
    out.push_back(s);
  }
  {
    // The strategy's buy is answered 503 and the exchange books it only at
    // 4:30, after the follow-ups of hours 2 to 4 gave it up as never found;
    // it is listed open at hour 5 and fills at 5:30.
    CrashScenario s;
    s.origin = "late";
    s.balances = {{"USDT", 1000.0}};
    s.answers = {{1, "sell", {kBuy}}};
    s.events = {{1800.0, Kind::hold_placement, ""},
                {4.5 * kHour, Kind::book_held, ""},
                {5.5 * kHour, Kind::fill_open, ""}};
    s.end = 6 * kHour + 120.0;
    out.push_back(s);
  }
  {
    // The strategy's buy reaches the exchange twice and is answered
    // "Duplicate order sent." (Binance); it stands open and fills at 1:30.
    CrashScenario s;
    s.origin = "duplicate";
    s.balances = {{"USDT", 1000.0}};
    s.answers = {{1, "sell", {kBuy}}};
    s.events = {{1800.0, Kind::repeat_placement, ""}, {1.5 * kHour, Kind::fill_open, ""}};
    out.push_back(s);
  }
  {
    // The "late" buy, while the strategy asks for the same buy at every run
    // until the exchange books it (hours 2 to 4): the buy given up as never
    // found is in doubt, and no second one goes out.
    CrashScenario s =
        *std::find_if(out.begin(), out.end(), [](const CrashScenario& c) { return c.origin == "late"; });
    s.origin = "doubt";
    for (int h = 2; h <= 4; ++h) s.answers.push_back({h, "sell", {kBuy}});
    s.bot_orders_at_most = 1;
    out.push_back(s);
  }
  {
    // The strategy's buy reaches the exchange twice and fills at once; the
    // second copy is refused for the USDT the first took. The refusal is
    // looked up: the first copy's fill is the order's.
    CrashScenario s;
    s.origin = "copy";
    s.balances = {{"USDT", 150.0}};
    s.fill_mode = sim::FillMode::fill;
    s.answers = {{1, "sell", {kBuy}}};
    s.events = {{1800.0, Kind::repeat_placement, ""}};
    s.bot_orders_at_most = 1;
    out.push_back(s);
  }
  {
    // The strategy's buy fills at once; the bot, killed anywhere in the
    // buy's life, is started again within the hour: the start finds the
    // hour's check made and buys no second time.
    CrashScenario s;
    s.origin = "same_hour";
    s.balances = {{"USDT", 1000.0}};
    s.fill_mode = sim::FillMode::fill;
    s.answers = {{1, "sell", {kBuy}}};
    s.same_hour = true;
    out.push_back(s);
  }
  {
    // On paper: the chat's market buy at 0:20, the strategy's buy at hour 1
    // and its sale of all BTC at hour 2, each booked at once.
    CrashScenario s;
    s.origin = "paper";
    s.trademode = "paper";
    s.balances = {{"USDT", 1000.0}};
    s.answers = {{1, "sell", {kBuy}}, {2, "sell", {kSale}}};
    s.events = {{1200.0, Kind::chat, "/buy BTC/USDT 0.002 market"}};
    out.push_back(s);
  }
  {
    // On paper: from hour 2 on BTC is below its stop, and the stop-loss
    // sells all BTC on the paper account at each run that finds some held.
    CrashScenario s;
    s.origin = "paper_stopped";
    s.trademode = "paper";
    s.balances = {{"BTC", 0.01}};
    s.stop_hour = 2;
    for (int h = s.stop_hour; h < s.stop_hour + 4; ++h) s.answers.push_back({h, "stoploss", {kStopSale}});
    s.end = 3 * kHour + 120.0;
    out.push_back(s);
  }
  {
    // The user's buy, placed at 0:10 while the bot runs, fills at 1:30.
    CrashScenario s;
    s.origin = "outside";
    s.balances = {{"USDT", 1000.0}};
    s.events = {{600.0, Kind::outside_buy, ""}, {1.5 * kHour, Kind::fill_open, ""}};
    out.push_back(s);
  }
  {
    // From hour 2 on BTC is below its stop; the stop-loss's sale of all BTC
    // is refused for the request rate four times, 2 s each: it waits and
    // goes out again each time within its run (the waits stay within the
    // stop-loss's budget), filled at once.
    CrashScenario s;
    s.origin = "rate_often";
    s.balances = {{"BTC", 0.01}};
    s.fill_mode = sim::FillMode::fill;
    s.stop_hour = 2;
    for (int h = s.stop_hour; h < s.stop_hour + 4; ++h) s.answers.push_back({h, "stoploss", {kStopSale}});
    for (int i = 0; i < 4; ++i) s.events.push_back({1.5 * kHour + i, Kind::rate_placement, "2"});
    s.end = 2 * kHour + 300.0;
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::string event_name(CrashEvent::Kind kind) {
  switch (kind) {
    case Kind::candles:
      return "candles";
    case Kind::fill_open:
      return "fill_open";
    case Kind::fill_at_once:
      return "fill_at_once";
    case Kind::chat:
      return "chat";
    case Kind::outside_buy:
      return "outside_buy";
    case Kind::hold_placement:
      return "hold_placement";
    case Kind::book_held:
      return "book_held";
    case Kind::repeat_placement:
      return "repeat_placement";
    case Kind::rate_placement:
      return "rate_placement";
    case Kind::chat_flood:
      return "chat_flood";
  }
  return "event " + std::to_string(static_cast<int>(kind));
}

void CrashScenario::script(ScriptedStrategy& strategy, std::int64_t hour0) const {
  for (const Answer& a : answers) strategy.answer(hour0 + 3600LL * a.hour, a.mode, a.orders);
}

const std::vector<CrashScenario>& crash_scenarios() {
  static const std::vector<CrashScenario> all = build();
  return all;
}

const CrashScenario& crash_scenario(const std::string& origin) {
  for (const CrashScenario& s : crash_scenarios())
    if (s.origin == origin) return s;
  throw std::invalid_argument("no crash scenario for the origin '" + origin + "'");
}

std::vector<CrashEvent> crash_events(const CrashScenario& scenario, std::int64_t hour0, double until) {
  std::vector<CrashEvent> out;
  const auto start = static_cast<double>(hour0);
  for (double t = start + kHour; t <= until; t += kHour) out.push_back({t, Kind::candles, ""});
  for (CrashEvent e : scenario.events) {
    e.at += start;
    if (e.at <= until) out.push_back(e);
  }
  // The candles of an hour come before what happens in it.
  std::stable_sort(out.begin(), out.end(),
                   [](const CrashEvent& a, const CrashEvent& b) { return a.at < b.at; });
  return out;
}

}  // namespace qz::testing
