#include "simulation/plan.h"

#include <algorithm>
#include <random>

namespace qz::simulation {

namespace {

// The plan's own streams of chance, apart from the faults': one per hour
// and purpose, so that the plan of an hour does not depend on how long the
// run is (a shorter run meets the first hours of a longer one's plan).
std::mt19937 plan_stream(unsigned seed, unsigned purpose, int hour) {
  std::seed_seq seq{seed, 0x706c616eu, purpose, static_cast<unsigned>(hour)};  // "plan"
  return std::mt19937(seq);
}
constexpr unsigned kFalls = 1;
constexpr unsigned kHours = 2;

}  // namespace

const Fall* Plan::fall_at(int h) const {
  for (const Fall& f : falls)
    if (h >= f.from && h < f.to) return &f;
  return nullptr;
}

bool Plan::under_stop(int h) const {
  for (const Fall& f : falls)
    if (h > f.from && h < f.to - 1) return true;
  return false;
}

std::optional<ChatCommand> Plan::command_at(int h) const {
  for (const ChatCommand& c : commands)
    if (c.hour == h) return c;
  return std::nullopt;
}

void Plan::script(testing::ScriptedStrategy& s, std::int64_t hour0) const {
  for (const Answer& a : answers) s.answer(hour0 + 3600LL * a.hour, a.mode, a.orders);
}

Plan draw_plan(unsigned seed, int hours, int quiet) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Plan p;
  p.hours = hours;
  p.quiet_from = std::max(1, hours - quiet);
  // Falls: about one every three days, four to twelve hours long, 8 to 20 %
  // deep, apart from each other; one that would reach the clean hours ends
  // before them (the next is drawn after its whole length all the same).
  for (int h = 6; h < p.quiet_from - 4; ++h) {
    std::mt19937 rng = plan_stream(seed, kFalls, h);
    if (u(rng) >= 1.0 / 72.0) continue;
    const int length = 4 + static_cast<int>(rng() % 9);
    Fall f{h, std::min(h + length, p.quiet_from - 1), 0.08 + 0.12 * u(rng)};
    p.falls.push_back(f);
    h += length + 2;
  }
  const auto near_fall = [&](int h) {
    for (const Fall& f : p.falls)
      if (h >= f.from - 1 && h <= f.to) return true;
    return false;
  };
  for (int h = 1; h < p.quiet_from; ++h) {
    std::mt19937 rng = plan_stream(seed, kHours, h);
    const double r = u(rng);
    const double cost = 50.0 + 100.0 * u(rng);
    const double eth_cost = 0.002 + 0.004 * u(rng);
    OrderList orders;
    // Around a fall the strategy neither buys nor sells BTC: what is held
    // when it begins is the stop-loss's to sell (a buy two hours before
    // makes sure there is some).
    const bool before_fall =
        std::any_of(p.falls.begin(), p.falls.end(), [&](const Fall& f) { return h == f.from - 2; });
    if (before_fall) {
      orders.emplace_back("BTC/USDT", "buy", -1.0, 0.0, cost, 0);
    } else if (r < 0.18) {
      if (!near_fall(h)) orders.emplace_back("BTC/USDT", "buy", -1.0, 0.0, cost, 0);
    } else if (r < 0.32) {
      if (!near_fall(h)) orders.emplace_back("BTC/USDT", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY);
    } else if (r < 0.40) {
      if (!near_fall(h)) orders.emplace_back("ETH/BTC", "buy", -1.0, 0.0, eth_cost, 0);
    } else if (r < 0.45) {
      orders.emplace_back("ETH/BTC", "sell", 0.0, 0.0, 0.0, TradeOrder::IMMEDIATELY);
    }
    if (!orders.empty()) p.answers.push_back({h, "sell", orders});
    const double c = u(rng);
    const double amount = 0.001 + 0.002 * u(rng);
    if (c < 0.12) {
      static const char* const kinds[] = {"buy_limit",  "buy_market", "sell_limit",
                                          "sellmarket", "delorder",   "balance"};
      std::string kind = kinds[rng() % 6];
      // The user leaves BTC to the stop-loss while it falls.
      if (near_fall(h) && kind != "delorder") kind = "balance";
      p.commands.push_back({h, kind, amount});
    }
  }
  // The stop-loss's answer while BTC lies under its stop: sell all of it, at
  // every check (on the candle of the hour and of the hour before).
  for (const Fall& f : p.falls)
    for (int h = f.from - 1; h <= f.to; ++h)
      p.answers.push_back(
          {h, "stoploss", {TradeOrder("BTC/USDT", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY)}});
  return p;
}

}  // namespace qz::simulation
