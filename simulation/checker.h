// The trader's invariants of a simulated run, checked after every run of the
// bot and at the end, from what a trader could see: the exchange's orders
// and balances, the bot's journal and books, the chat's messages. The checker
// reads only what a Look hands it, so a test can plant a fault in a Look and
// see the invariant fire.
//
//   qz::simulation::Checker c(seed, 5.0, 4);
//   c.look(look);                          // after each run (look.bot_up: the bot runs)
//   c.killed(chat_messages_at_the_kill);   // a kill: reports told twice across it are allowed
//   c.look(last);                          // last.end: the clean hours are over
//   for (const auto& v : c.violations()) std::cout << v.text() << "\n";
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qzexchange/client/types.h"
#include "qzexchange/order/order.h"
#include "qzsim/exchange.h"

namespace qz::simulation {

enum class Invariant : unsigned char {
  journaled,                // every order the exchange took under the bot's client ids is in the journal
  one_final_report,         // ... and gets one final report (at most one at every look that reads the
                            // journal, exactly one at the end, stating the exchange's real fill)
  one_order_per_client_id,  // no client id of the bot's becomes two orders on the exchange
  strategy_buy_once,        // no strategy buy is placed twice: a pair's strategy buys on the exchange
                            // are no more than the candles whose answer held a buy of it
  no_oversell,              // no sale asks for more of a coin than the account held
  no_negative_balance,      // neither the exchange's balances nor the bot's books go below zero
  booked_matches_exchange,  // after a clean read the coins booked are the exchange's
  stoploss_sells,           // under the stop, what is free above the dust limit is sold within a few runs
  planned_stop,             // the run ends by its planned stop: no crash, no hang, no early end
  bounded,                  // the journal's rows and the pending reports stay bounded
  reconciled,               // after the clean hours the journal and the exchange agree
  commands_once,            // every chat command typed runs once (taken later when the chat's polling
                            // failed), unless a start skipped it as typed before it
  funds_hold_ends,          // a buy refused for funds while the user had withdrawn them holds its pair's
                            // next buys no longer than the documented look-ups take after the refusal
  doubt_holds_buys,         // no second strategy buy of a pair while an earlier buy of it may stand: one
                            // whose placement the exchange holds to book later, sent less than the
                            // documented window before
  closed_market_orders,     // no more than a few orders an hour go into a market the exchange has closed
};

const char* invariant_name(Invariant i);

struct Violation {
  unsigned seed = 0;
  double time = 0.0;  // simulated epoch seconds
  Invariant invariant = Invariant::journaled;
  std::string detail;
  // "seed 7 at 2023-11-15 04:20:00 UTC: stoploss_sells: ..."
  std::string text() const;
};

// A placement of the bot's that the exchange answered with an error and
// held back to book later (it may stand although the bot had no answer),
// on the exchange's clock.
struct HeldPlacement {
  std::string pair;  // "ETH/BTC"
  std::string side;  // "buy" / "sell"
  double sent = 0.0;
  double booked = -1.0;  // -1.0: not booked yet
};

// What the checker sees after a run.
struct Look {
  double time = 0.0;
  bool bot_up = true;  // the bot runs: its journal and books are read
  bool end = false;    // the last look, after the clean hours
  // The exchange: every order of the account, the balances by currency.
  std::vector<sim::Order> orders;
  // The orders the exchange no longer keeps in its records (purged on its
  // site) that its history keeps, as something of them filled.
  std::vector<sim::Order> purged;
  std::map<std::string, BalanceEntry> balances;
  // The bot: every order of its journal; the amount it books per pair.
  std::vector<TrackedOrder> journal;
  std::map<std::string, double> booked;
  // `booked` comes from a read of the balances with nothing changed since.
  bool clean_read = false;
  // Every message the chat has taken, in order; the chat took sends at the last run.
  std::vector<std::string> chat;
  bool chat_up = true;
  // Per coin its USDT price now; the coins whose price lies under their stop.
  std::map<std::string, double> prices;
  std::set<std::string> below_stop;
  // The coins whose market the exchange lists not trading: none can be sold.
  std::set<std::string> not_trading;
  // Placements the network carried twice so far (each may leave one client
  // id on two orders).
  int carried_twice = 0;
  // Per pair, the candles the strategy was asked about whose answer held a
  // buy of it: a restart asks again about the same candle, which still
  // counts once. (Counted by the candle, not by when the journal says the
  // buy was sent: that is the bot's clock, which may be stepped.)
  std::map<std::string, int> strategy_buys_asked;
  // The user's chat commands so far: typed, run by the bot (the starts that
  // ended), skipped by a start as typed before it (as documented), and taken
  // but told not run (a later one took the mailbox's one slot, or the bot
  // stopped first), and taken but gone with a kill before the bot ran them
  // (the chat has them as read: a kill of the process while a start waits
  // out a ban of the exchange's, with the commands read meanwhile waiting in
  // its memory).
  int commands_typed = 0;
  int commands_run = 0;
  int commands_skipped = 0;
  int commands_told_not_run = 0;
  int commands_lost_at_kill = 0;
  // Per pair, the bot's buy that holds its next buy back (open, or in
  // doubt), by client id: the journal's answer where a buy goes out.
  std::map<std::string, std::string> holding_buy;
  // The bot's buys the exchange refused while the user had withdrawn the
  // funds (the funds_gone kind), by client id: when the exchange refused
  // them (the true time).
  std::map<std::string, double> refused_while_gone;
  // Which start of the bot this look falls in (1 for the first).
  int start = 1;
  // A fault was armed on the reads of the orders' path since the last look
  // (a look-up of the run may have met it and counted nothing).
  bool order_reads_faulted = false;
  // What the user paid into the account since the last look, by currency
  // (the withdrawn funds given back): coins that came in as fills do.
  std::map<std::string, double> paid_in;
  // A look between two runs, at the wakes of a bot that waits for the next:
  // only the holds are checked (funds_hold_ends).
  bool between_runs = false;
  // Every placement of the bot's the exchange held back to book later since
  // the first start (the late and clock_restart kinds), by client id.
  std::map<std::string, HeldPlacement> held_placements;
  // Per market, when the exchange refused an order of the account's into it
  // because it was not trading (every such refusal so far).
  std::map<std::string, std::vector<double>> closed_refusals;
};

// What the checker sees of the stop-loss at every wake of the bot: the
// world changes only at the bot's requests and at the simulation's steps,
// both at a wake, so what one glance sees held since the glance before.
struct Glance {
  double time = 0.0;
  bool bot_up = true;  // the bot runs, its journal read
  int start = 1;
  std::set<std::string> below_stop;
  std::map<std::string, double> prices;  // per coin its USDT price (its bid)
  // Per coin what is free on the exchange, and what the bot's own sales of
  // it stand open for unfilled (the bot can take those back and sell; a
  // limit sale the user typed into the chat is the user's).
  std::map<std::string, double> free, standing;
  // The coins whose market the exchange lists not trading.
  std::set<std::string> not_trading;
  // The exchange leaves every order of the hour resting or part filled (the
  // resting and partial kinds): no sale at the bid sells now.
  bool sales_rest = false;
  // Since the glance before, the market filled orders that rested for hours
  // (the user's, or the bot's) between the bot's runs: coins that came in so
  // are first the next candle's check's to sell, whose time starts then.
  bool filled_between_runs = false;
  double next_candle = 0.0;
  // What is left of a wait the exchange asked for when it last refused a
  // request for the rate (seconds): no order of the account's goes out
  // before it ends, so that time is no chance to sell.
  double rate_wait_left = 0.0;
};

class Checker {
 public:
  // `dust`: the dust limit in USDT; `stop_runs`: the live runs under the stop
  // after which a free coin above the dust limit is a violation.
  Checker(unsigned seed, double dust, int stop_runs);

  void look(const Look& l);
  // At every wake of the bot: the stop-loss's time to sell.
  void glance(const Glance& g);
  // The bot was killed with the chat holding `chat_messages` (the chat as it
  // stands after the kill: what came later is gone). A report told before
  // and again after a kill is allowed, and counted. `rowless_sales`: the
  // client ids of the stop-loss sales the bot had sent while the store
  // refused writes and kept nowhere a start reads (neither the store nor the
  // file of unwritten orders); such a sale missing from the journal later
  // (it filled while the bot was down) is allowed, and counted.
  void killed(std::size_t chat_messages, const std::set<std::string>& rowless_sales = {});
  // A violation the driver found (a crash, a hang, an early end).
  void fail(Invariant i, double time, const std::string& detail);

  const std::vector<Violation>& violations() const { return violations_; }
  // What the project allows and counts: "report twice after a kill", "client id carried twice",
  // "stop-loss sale without its row after a kill", "command skipped at a start".
  const std::map<std::string, int>& allowed() const { return allowed_; }
  int looks() const { return looks_; }

  // Live runs in a row under the stop with the coin free above the dust
  // limit before it is a violation: the default for the simulations.
  static constexpr int kStopRuns = 4;
  // From the first chance to sell a coin under its stop (the coin free or in
  // the bot's own standing sale, the bot running, its market trading, a sale
  // at the bid filling) its coins are sold within this time: an owed sale is
  // checked again 3, 9, 21 and 45 minutes after the check that first sent it
  // (the spacing 3, 6, 12, 24 minutes of qzbot/loop/schedule.h), and that
  // check comes within the first minutes of the run, which starts a minute
  // after the hour and may wait for the request rate first: five tries, four
  // of them met by faults, still sell within 50 minutes. The time the
  // exchange's waits for the request rate take (which the bot keeps, and
  // which spread its tries) is no chance to sell and is added.
  static constexpr double kStopSellSeconds = 50 * 60.0;
  // Orders into one closed market in any hour: an owed stop-loss sale is
  // checked at most five times in its spell's first hour (at 0, 3, 9, 21 and
  // 45 minutes, docs/bot.md), each check sending one sale; a market the
  // exchange lists closed gets no order at all after the one refusal that
  // made the bot read the markets again.
  static constexpr int kClosedOrdersPerHour = 5;
  // Pending reports allowed once the chat has taken sends for this many runs.
  static constexpr std::size_t kPendingReports = 20;
  static constexpr int kChatBackRuns = 3;
  // The bot looks up an order in doubt about this often between its runs
  // (as it checks an owed stop-loss sale), not only at the hourly runs.
  static constexpr double kLookupEvery = 5 * 60.0;
  // A buy refused for funds holds its pair only until three look-ups over
  // at least ten minutes find no earlier copy of it (docs/bot.md): the
  // first comes with the refusal, the one that ends the hold is the next
  // look-up once the ten minutes are over. Where the bot was down
  // meanwhile (no look-up was made), from the look after a start's first run.
  static constexpr double kFundsHoldEnds = 10 * 60.0 + kLookupEvery;
  // A look-up that met a fault armed on the orders' reads counts nothing
  // and is made again at the next: each such fault an hour arms (two of
  // the reads kind, the rate's, the odd figures', the step_after_wait's
  // refusal) may push the hold's end one look-up further.
  static constexpr int kOrderReadFaultsAnHour = 5;

 private:
  struct ChatIndex {
    std::vector<std::string> texts;
    std::map<std::string, std::vector<std::size_t>> by_body, by_id;
    void add(const std::string& text);
    void cut(std::size_t n);
    // The indexes of the final reports of an order.
    std::vector<std::size_t> finals(const std::string& report, const std::string& id,
                                    const std::string& symbol) const;
  };

  void record(Invariant i, double time, const std::string& subject, const std::string& detail);
  // The exchange's orders per client id of the bot's (at least two for one
  // that was ever two).
  std::map<std::string, int> client_ids(const Look& l);
  void check_orders(const Look& l);
  // `owners`: the orders whose final report is the same text.
  void check_reports(const Look& l, const std::string& what, const std::vector<std::size_t>& finals,
                     bool exactly_one, int owners);
  // Per report text the orders any look's journal held ended with it.
  std::map<std::string, int> report_owners(const Look& l);
  void check_sales(const Look& l);
  void check_balances(const Look& l);
  void check_stop(const Look& l);
  void check_bounds(const Look& l);
  void check_end(const Look& l);
  void check_commands(const Look& l);
  void check_funds_hold(const Look& l);
  // A strategy buy first seen on the exchange: no earlier buy of its pair
  // the exchange held back could still be booked when it was placed.
  void check_held_before(const Look& l, const sim::Order& o);
  void check_closed_markets(const Look& l);

  unsigned seed_;
  double dust_;
  int stop_runs_;
  int looks_ = 0;
  std::vector<Violation> violations_;
  std::set<std::string> told_;  // invariant and subject already recorded
  std::map<std::string, int> allowed_;
  std::set<std::string> allowed_seen_;
  ChatIndex chat_;
  std::vector<std::size_t> kill_marks_;
  std::set<std::string> rowless_sales_;  // client ids
  // Orders seen ended, reported once and matching: their report text.
  std::map<std::string, std::string> settled_;
  // Per report text the orders (by client id) any look's journal ended with it.
  std::map<std::string, std::set<std::string>> report_owners_;
  // The client ids of the strategy buys on the exchange, by pair.
  std::map<std::string, std::set<std::string>> strategy_buys_;
  std::set<std::string> duplicated_;  // client ids seen on two orders
  std::set<std::string> sales_seen_;  // client ids
  // Per coin the most the account held at any look since the bot's journal
  // was last read (a sale made before a stop is first seen once the next
  // start has read its journal, maybe after the start waited out a ban for
  // an hour), and what fills brought in meanwhile.
  std::map<std::string, double> held_since_;
  std::map<std::string, double> came_in_since_;
  std::map<std::string, double> last_fills_;  // each exchange order's fill at the last look
  std::map<std::string, int> over_stop_;
  int chat_up_runs_ = 0;
  int start_ = 0;           // the start of the last look
  double up_since_ = -1.0;  // the first look after a run of that start with the journal read (-1: none yet)
  std::vector<double> order_reads_faulted_;  // the looks whose runs had faults on the orders' reads
  // Per coin under its stop the first glance of its chance to sell (it held
  // since), and the start of the last glance.
  std::map<std::string, double> chance_since_;
  // Per coin with a chance the time of it the exchange's waits for the
  // request rate took; until when the last such wait lasts, and the glance
  // before.
  std::map<std::string, double> chance_waited_;
  double rate_wait_until_ = 0.0;
  double last_glance_ = 0.0;
  int glance_start_ = 0;
};

}  // namespace qz::simulation
