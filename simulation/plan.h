// What a simulated run's trader and market do, drawn from its seed before
// the run: the strategy's buys and sales at random hours, falls of BTC's
// price that stay down for hours (the stop-loss answers with a sale of all
// BTC at every check while it lies under the stop), and the user's chat
// commands. The faults are drawn apart (driver.cpp) from a stream of their
// own, so that switching a kind of fault off leaves the plan as it was.
//
//   qz::simulation::Plan p = qz::simulation::draw_plan(seed, 168, 6);
//   p.script(strategy, hour0);            // the strategy's answers
//   p.fall_at(h); p.command_at(h);        // a fall's depth, the chat command of hour h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/scripted_strategy.h"

namespace qz::simulation {

struct Fall {
  int from = 0;  // the first hour BTC lies under its stop
  int to = 0;    // the first hour it is back
  double depth = 0.1;
};

// A chat command of the user's; `kind` "delorder" is typed with an order
// open at the moment (or as /balance when none is).
struct ChatCommand {
  int hour = 0;
  std::string kind;  // "buy_limit", "buy_market", "sell_limit", "sellmarket", "delorder", "balance"
  double amount = 0.0;
};

struct Plan {
  int hours = 0;
  int quiet_from = 0;  // from this hour on nothing is planned (the clean hours)
  std::vector<Fall> falls;
  std::vector<ChatCommand> commands;
  // The strategy's answers: hour (the candle time's), mode, orders.
  struct Answer {
    int hour;
    std::string mode;
    OrderList orders;
  };
  std::vector<Answer> answers;

  // The fall BTC lies in at hour `h` (its run), if any.
  const Fall* fall_at(int h) const;
  // BTC lies under its stop at the run of hour `h`, for the checker: the
  // fall's hours, its first and last hour left out (the candle the stop-loss
  // check reads may be the hour's or the one before).
  bool under_stop(int h) const;
  std::optional<ChatCommand> command_at(int h) const;
  // Writes the answers into the strategy; `hour0` is the first hour's start.
  void script(testing::ScriptedStrategy& s, std::int64_t hour0) const;
};

// `hours` of runs, the last `quiet` of them with nothing planned.
Plan draw_plan(unsigned seed, int hours, int quiet);

}  // namespace qz::simulation
