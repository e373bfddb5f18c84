// The kinds of fault a simulation draws at every hour, each on a switch of
// its own, by name: a seed that fails with all of them on can be run again
// with some off to see which it needs.
//
//   qz::simulation::FaultKinds k = qz::simulation::FaultKinds::parse("all,-kill");
//   qz::simulation::FaultKinds::parse("every");   // also the kinds played only when named
//   if (k.on(qz::simulation::Fault::lost)) ...;
//   k.text();                                  // "reads,rate,lost,late,twice,..."
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qz::simulation {

enum class Fault : unsigned char {
  reads,         // a read answered with a 5xx, a body cut short, a gateway page, or not at all (a timeout)
  rate,          // a request refused for the rate (429, Binance's ban 418) with a wait asked for
  lost,          // an order taken whose answer is lost (a 503 or a timeout)
  late,          // an order answered 503 and booked by the exchange only later
  twice,         // an order placement the network carries twice
  partial,       // orders that fill a part and rest open
  resting,       // orders that rest open, filled by the market hours later
  site_cancel,   // an open order of the bot's cancelled by the user on the exchange's site
  outside,       // an order the user places on the exchange's site
  chat_down,     // the chat service fails every send for hours
  chat_flood,    // the chat service refuses sends for flooding, with a wait
  restart,       // the bot stopped and started again hours later
  kill,          // the bot killed in a run (after a placement) and started again hours later
  lags,          // for hours the exchange's records lag: a cancelled order reads open, an ended one is listed
  purge,         // the exchange no longer keeps an order (one ended, or one open cancelled by hand)
  store_lock,    // another program holds the store's write lock for hours
  full_disk,     // the store's disk is full for hours
  kill_step,     // the bot killed at a boundary of a run drawn from the seed, started again hours later
  clock,         // the bot's wall clock stepped back or forward for hours; the exchange's clock off from it
  chat_refused,  // the chat refuses every send for good for hours (the bot blocked, the chat not found)
  chat_updates,  // for hours the chat's getUpdates fails (5xx, a cut body, a timeout) or asks to wait (429)
  pool,          // KuCoin: for hours the request pool of a window is small (Binance: nothing)
  ban_start,     // a start meets a ban of half an hour or more (Binance 418 or 429, KuCoin 429)
  clock_off,     // the bot's wall clock hours off the exchange's from the first start to the end
  stop_wait,     // a stop (a signal) while a run waits for the request rate; started again hours later
  lookup_lag,    // for hours the exchange knows a new order late: look-ups, listing and history alike
  odd_figures,   // a look-up answered with figures no order can have (filled with nothing, a cost 8x)
  step_after_wait,  // a read refused for the rate, and hours after its wait the wall clock set back hours
  chat_tick,        // the user's chat limit order typed with a price off the market's tick
  stop_lookup,      // a placement taken, its answer lost, its look-up met by a rate wait, a stop in that wait
  site_lock,        // under the stop, the user's order on the exchange's site locks BTC just before the sale
  funds_gone,       // the funds withdrawn just before a strategy buy, paid in again two or three hours later
  clock_restart,    // a strategy buy booked by the exchange hours late; while it is in doubt the bot is
                    // started again with its wall clock up to 30 h ahead or 10 h behind the exchange's
  stoploss_rest,    // under the stop, the market moves away right after the sale: it rests unfilled or half
                    // filled; the market comes back at the next hour
  stoploss_gateway,  // under the stop, the sale answered with a gateway's 502 or 500 page, never taken
  market_closed,     // under the stop, BTC/USDT closes for hours (before the run, or just before its sale)
};

inline constexpr std::size_t kFaultCount = 36;

// Its name as the switches spell it ("site_cancel").
const char* fault_name(Fault f);
// A kind "all" leaves off: it is on only when named, or with "every". The
// figures of a seed under "all" stay what they were before the kind came.
bool named_only(Fault f);
// Every kind, in order.
const std::array<Fault, kFaultCount>& all_faults();

class FaultKinds {
 public:
  // A list of names separated by commas: "all", "every", "none", a kind's
  // name, or "-<name>" (that kind off); read from left to right. Throws
  // std::invalid_argument naming an unknown word.
  static FaultKinds parse(const std::string& text);
  // Every kind but the named-only ones.
  static FaultKinds all();
  // Every kind.
  static FaultKinds every();
  static FaultKinds none() { return {}; }

  bool on(Fault f) const { return on_[static_cast<std::size_t>(f)]; }
  void set(Fault f, bool value) { on_[static_cast<std::size_t>(f)] = value; }
  bool any() const;
  // The names of the kinds on, comma-separated ("none" when none).
  std::string text() const;
  // The kinds on.
  std::vector<Fault> kinds() const;

 private:
  std::array<bool, kFaultCount> on_{};
};

}  // namespace qz::simulation
