// The order lives the crash-point test kills the bot in, one per origin of an
// order: the strategy's limit buy that stays open and fills later, the
// stop-loss that takes back the strategy's partly filled sale and then sells,
// the chat's /sellmarket and its limit buy that stays open, and a buy the
// user places on the exchange's site while the bot runs; the stop-loss's sale
// that stands open through a stop and fills while the bot is down; the
// stop-loss's sale refused for the request rate and sent again after the wait
// within its run; the stop-loss's sale whose report the chat takes only in
// the wait after its run; two answers
// that do not tell an order's fate: the strategy's buy answered late (the
// exchange books it after the follow-ups gave it up) and answered
// "Duplicate order sent." (Binance); the strategy's buy that fills at
// once, the bot started again within the hour of its check; and a paper
// bot's orders (the chat's buy, the strategy's buy and sale), booked on its
// paper account, and a paper bot's stop-loss sale. Each says what the account holds, what the strategy
// answers, what the market and the user do
// when, and when it ends. Times count from the start of the hour the bot
// starts in (BotFixture::kStart's); the bot runs once an hour, a minute after
// the full hour. The test's process plays the events; the bot's process
// takes the strategy's answers.
//
//   const qz::testing::CrashScenario& s = qz::testing::crash_scenario("stoploss");
//   qz::testing::ScriptedStrategy strategy;  s.script(strategy, hour0);
//   for (const CrashEvent& e : qz::testing::crash_events(s, hour0, until)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qzsim/exchange.h"
#include "testsupport/scripted_strategy.h"

namespace qz::testing {

struct CrashEvent {
  enum class Kind : char {
    candles,           // the hour's candle appears on the exchange (every full hour)
    fill_open,         // the market fills every open order completely
    fill_at_once,      // orders placed from now on fill completely at once
    chat,              // the user types `text` into the chat
    outside_buy,       // the user buys 0.001 BTC at 29000 USDT on the exchange's site
    hold_placement,    // the next order placed is answered 503 and booked only at book_held
    book_held,         // the exchange books the order it held back
    repeat_placement,  // the next order placed reaches the exchange twice
    rate_placement,    // the next order placed is refused for the request rate, with a wait of 30 s (or
                       // `text` s)
    chat_flood,        // the chat refuses the next message for flooding, with a wait of 300 s
  };
  double at = 0.0;  // epoch seconds
  Kind kind = Kind::candles;
  std::string text;
};

struct CrashScenario {
  // "strategy", "stoploss", "chat", "outside"; "late", "duplicate", "doubt",
  // "copy", "same_hour" (the strategy's); "paper" (the chat's and the
  // strategy's, on paper); "paper_stopped" (the stop-loss's, on paper,
  // through a stop); "stopped" (the stop-loss's, through a stop);
  // "rate" (the stop-loss's, refused for the request rate and sent again);
  // "rate_often" (the same, refused four times);
  // "flooded" (the stop-loss's, its report delivered after the chat's wait)
  std::string origin;
  // "real", or "paper": the orders are booked on the bot's paper account,
  // none reaches the exchange.
  std::string trademode = "real";
  std::vector<std::pair<std::string, double>> balances;  // free, at the start
  sim::FillMode fill_mode = sim::FillMode::open;
  double partial_fraction = 0.5;
  // Besides the hourly candles; `at` from the first hour's start.
  std::vector<CrashEvent> events;
  // Seconds from the first hour's start to the scenario's end: its last
  // order's final report is out (the run that tells it is done).
  double end = 2 * 3600.0 + 120.0;
  // The most orders the bot may place on the exchange in it (a strategy
  // that asks again for a buy in doubt must not get a second one).
  std::size_t bot_orders_at_most = SIZE_MAX;
  // A killed bot is started again within the hour of the kill (ten minutes
  // later, at the hour's last minute at the latest), not an hour later: its
  // first run checks the candle the killed one checked.
  bool same_hour = false;
  // BTC is below its stop from this hour on (the stop-loss sells what is
  // free at every run), or never (-1).
  int stop_hour = -1;
  // The strategy's answers: hour, mode ("sell", "stoploss"), orders.
  struct Answer {
    int hour;
    std::string mode;
    OrderList orders;
  };
  std::vector<Answer> answers;

  // Writes the answers into `strategy`, hours counted from `hour0`.
  void script(ScriptedStrategy& strategy, std::int64_t hour0) const;
};

// The kind's name in a run's record ("candles", "fill_open", ...).
std::string event_name(CrashEvent::Kind kind);

const std::vector<CrashScenario>& crash_scenarios();
// Throws std::invalid_argument for an origin that has none.
const CrashScenario& crash_scenario(const std::string& origin);
// The scenario's events and the hourly candles after the first hour, in
// time order, up to `until` (epoch s).
std::vector<CrashEvent> crash_events(const CrashScenario& scenario, std::int64_t hour0, double until);

}  // namespace qz::testing
