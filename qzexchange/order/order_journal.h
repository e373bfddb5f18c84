// The account's journal of orders: every order the bot places is written
// down (origin, side, pair, amount, price, client id, "sending") before its
// request leaves, every order the exchange lists open is written down when
// first seen, and every event of an order (the exchange's words, the paper
// book's fill) goes through the one transition (order_transition.h), the
// only code that changes an order's state and fill, and is written at once:
// in its one apply, or for a paper order, which never leaves the bot, in the
// one write that begins it. An order that ends gets
// its final report in the same write; the report stays until the chat has
// taken it, and the ended order stays for a retention window after that, so
// that a listing that still shows it (exchanges lag) never reports it twice
// and an end that was only the bot's guess stays open to the exchange's
// later word. A kill at any moment leaves the store saying what the next
// start needs: what may be on the exchange, what filled, what is still to be
// told.
//
//   qz::OrderJournal journal(clock, make_report);
//   journal.open(&store);                                  // what an earlier run wrote down
//   const qz::TrackedOrder& o = journal.begin(order);      // throws: not written, so not sent
//   ... send it with o.client_id ...
//   journal.apply(o.key, qz::OrderEvent::placed(answer));  // its state, fill, and report when it ended
//   for (const auto& r : journal.undelivered()) { if (chat accepted r.report) journal.note_delivered(r.key);
//   }
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/order/order.h"
#include "qzexchange/order/order_transition.h"

namespace qz {

class Clock;

// An ended order's report: the chat tag it goes out with ("[EURO]",
// "[MONEY]") and its text (HTML). `said_elsewhere`: the end is told where it
// happened (a paper order's result line, a chat command's reply), and the
// journal has nothing to deliver.
struct OrderReport {
  std::string tag;
  std::string text;
  bool said_elsewhere = false;
  static OrderReport elsewhere() { return {"", "", true}; }
};
using ReportMaker = std::function<OrderReport(const TrackedOrder&)>;

// Paper fills the store has not taken (by their keys), each with the paper
// account it left: a fill goes into the store only together with its
// account, as one write, and after every earlier one (its account counts
// them).
using UnwrittenPaper = std::map<std::int64_t, PaperHoldings>;

// The store could not write an order down: it must not be sent.
class JournalWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OrderJournal {
 public:
  // `clock` stamps every word; `report` makes the final report of an order
  // that ends without a maker of its own.
  OrderJournal(const Clock& clock, ReportMaker report);

  // From here on every change is written to `store`, and the orders an
  // earlier run left are taken back; each order still to be followed is
  // said once on the console ("following the sell order 1000 for ETH/BTC
  // again, as before the restart"). The store must outlive the journal.
  void open(OrderStore* store);
  bool has_store() const { return store_ != nullptr; }

  // Writes down an order of the bot's before it is sent: its key, its client
  // id (made here when it has none) and the state "sending". Throws
  // JournalWriteError, keeping nothing, when the store cannot write it or
  // another order already holds the client id; only a stop-loss sale is kept
  // in memory when the store cannot write it (nothing may hold it back) and
  // written at the first write that works.
  const TrackedOrder& begin(TrackedOrder order);
  // An order that never leaves the bot (a paper order), written down as
  // `event` leaves it, in one write: a kill or a store that fails never
  // leaves it "sending". `account`, when given, is the paper account the
  // order leaves (booked already), written in that same write. Throws as
  // the above; `report` as apply's.
  const TrackedOrder& begin(TrackedOrder order, const OrderEvent& event, const ReportMaker& report,
                            const PaperHoldings* account = nullptr);
  // An order of the account first seen in an open-order listing: written
  // down, then `listed` applied to it, and followed from now on (a store
  // that fails is reported; it is followed in memory).
  const TrackedOrder& adopt(TrackedOrder order, const OrderEvent& listed);
  // The one apply: an event of the order of `key` through the one
  // transition, written at once. A bad answer is logged (console and log)
  // and nothing of it is taken; the second of a row of them, and the first
  // answer read right after those, give a notice for the chat. A record that
  // shows an order the bot had given up on makes it the bot's again (a
  // notice too, unless the record ended it). When the event ends the order,
  // `report` (or the journal's own maker) makes its final report, written
  // with the end (the caller shows it on the console and sends it to the
  // chat; a report said elsewhere counts as delivered).
  Transition apply(std::int64_t key, const OrderEvent& event, const ReportMaker& report = nullptr);
  // The limit price the order is sent at now (sent again, priced anew, after
  // the exchange refused it for the request rate).
  void note_price(std::int64_t key, double price);
  // The fill up to `booked` (costing `booked_cost`) is booked into the buy price.
  void note_booked(std::int64_t key, double booked, double booked_cost);
  // The chat has taken the order's final report (now: the retention counts from here).
  void note_delivered(std::int64_t key);
  // Forgets ended orders whose report was delivered kRetention ago or more.
  void forget_past_retention();
  // The lines the chat is to hear about the orders since the last call
  // (answers that cannot be true, and again readable; an order given up on
  // that turned up), oldest first.
  std::vector<std::string> take_notices();
  // Writes the orders whose last change the store has not taken yet (a
  // stop-loss sale sent while it could not write, any order whose write
  // failed), each as it stands now; false while some are still unwritten.
  bool write_unwritten();
  // The orders whose last change the store has not taken yet, as they stand
  // now, oldest first (what a stop keeps outside the store).
  std::vector<TrackedOrder> unwritten() const;
  bool is_written(std::int64_t key) const { return unwritten_.count(key) == 0; }
  // The paper fills among the unwritten, each with the paper account it
  // left; the last one's is the paper account as it stands.
  const UnwrittenPaper& unwritten_paper() const { return unwritten_paper_; }
  // Orders kept outside the store (by a stop the store refused them at)
  // taken back: each written down and followed as if the store had had it.
  // One whose id or client id the journal already holds keeps the further of
  // the two (see `further`), so no fill, end or delivery is lost either way,
  // nor a fill booked twice. A paper fill among them (`paper`, by the key it
  // was kept with) that the journal does not hold goes into the store only
  // with the account it left. The keys they have here, in their order;
  // those the store refuses wait as any unwritten change does.
  std::vector<std::int64_t> take_in(std::vector<TrackedOrder> orders, const UnwrittenPaper& paper = {});
  // `a` tells more of the order than `b`: an end the exchange stated, then
  // the larger fill, then any end, the later state, the exchange's id, a
  // delivered report, more look-ups that did not find it.
  static bool further(const TrackedOrder& a, const TrackedOrder& b);

  const TrackedOrder* get(std::int64_t key) const;
  // The order an exchange's record names: the one of this pair with this
  // id (an exchange may number orders per pair: Binance's ETH/BTC and
  // LTC/BTC orders can share an id), or the one with this client id (the
  // bot's client ids are its own, one per order); nullptr when none.
  const TrackedOrder* find(const std::string& pairname, const std::string& id,
                           const std::string& client_id) const;
  // Every order written down, oldest first.
  // (An order's place stays valid while others are written down; only
  // forget_ended_before moves them.)
  const std::deque<TrackedOrder>& orders() const { return orders_; }
  // The orders still to be followed (not ended), oldest first.
  std::vector<TrackedOrder> active() const;
  // The orders the bot gave up on by its own judgement, still written down:
  // a listing or a look-up that shows one makes it the bot's again.
  std::vector<TrackedOrder> given_up() const;
  // The ended orders whose final report the chat has not taken yet, in the
  // order they ended.
  std::vector<TrackedOrder> undelivered() const;

  // The bot's own buy that keeps a second buy off this pair, or nullptr:
  // one not ended, or one the bot gave up on as never found (in doubt: the
  // exchange may still book it) for kDoubtWindow after it was sent. Sales
  // are never held back, and orders placed outside the bot hold back
  // nothing.
  const TrackedOrder* pending_buy(const std::string& pairname) const;
  // The order is a buy of the bot's given up as never found, sent less than
  // kDoubtWindow ago, its doubt not settled: a second buy of its pair waits.
  bool buy_in_doubt(const TrackedOrder& order) const;
  // The order was refused in words an earlier copy of it can cause (for
  // funds), and no copy has been found since: given up as never found.
  bool refused_in_doubt(const TrackedOrder& order) const;
  // A refusal in doubt whose look-ups since found no copy as often, and
  // over as long, as end an order never found (TransitionRules), its order
  // history searched each time: such a copy was on the exchange before the
  // refusal came, so there is none, and no second buy need wait for it.
  bool doubt_settled(const TrackedOrder& order) const;
  // Seconds since the order was first not found (its `not_found_since`),
  // as the doubt's rules measure them.
  double not_found_for(const TrackedOrder& order) const;

  // Where the journal reads the exchange's clock: the exchange's clock
  // minus this computer's in seconds, none while it is not measured. Every
  // window of an order (a doubt, a hold, a giving-up, the retention) is
  // measured on it: this computer's clock set forward or back, while the
  // bot is down or during a run, changes none of them. Unset: this
  // computer's clock stands for the exchange's.
  void set_exchange_offset(std::function<std::optional<double>()> offset) { offset_ = std::move(offset); }
  // The exchange's time now; none while its offset is not measured.
  std::optional<double> exchange_now() const;
  // The one measure of an order's windows: seconds from the order's time to
  // the exchange's now, on the exchange's clock. `on_exchange` is the time as
  // stamped on it; 0 (not measured then: a store written before, an offset
  // not known yet) reads the wall time `wall` the late way (the window
  // longer, never shorter). 0 while the exchange's clock is not known:
  // nothing a step of this computer's clock could shorten ends until it is.
  double since(double on_exchange, double wall) const;
  // "sell order for ETH/BTC: 1 ETH locked in order 1000, not sold", one per
  // sale of the pair, not ended, that the exchange holds with coins
  // unfilled; the orders of `named` have a line of their own (a cancel this
  // run asked for).
  std::vector<std::string> locked_lines(const std::string& pairname,
                                        const std::set<std::int64_t>& named = {}) const;

  // Where begin takes the client id of an order that has none: empty for a
  // random one (new_client_order_id); a simulation that must repeat itself
  // gives its own (each new, with the prefix kClientIdPrefix).
  void set_client_ids(std::function<std::string()> make) { make_client_id_ = std::move(make); }
  // Called each time a change is kept in memory only, the store having
  // refused it (a stop-loss sale sent all the same, any write that failed),
  // once its order is among the unwritten: what keeps those outside the
  // store follows at once, not only after the run. Empty for none.
  void on_unwritten(std::function<void()> kept) { on_unwritten_ = std::move(kept); }

  // The answers in a row whose figures cannot be true at which the chat is told.
  static constexpr int kOddAnswersTold = 2;
  // How long an ended order stays written down after its report was
  // delivered; for an order the bot gave up on, also how long it is looked
  // up at every follow-up. This and the next are on the exchange's clock
  // (`since`).
  static constexpr double kRetention = 30.0 * 86400.0;
  // How long after it was sent (on the exchange's clock) a buy given up as
  // never found still holds a second buy of its pair back. Neither exchange
  // books a request that old; the look-ups (and the search of the order
  // history) go on for the whole retention window all the same.
  static constexpr double kDoubtWindow = 86400.0;

 private:
  TrackedOrder* find_key(std::int64_t key);
  // Writes one order, and after it those the store has not taken yet (a
  // paper fill after the earlier ones); a store that fails is reported on
  // the console and in the log, and the order stays as it is in memory, to
  // be written at the first write that works. False on failure.
  bool write(const TrackedOrder& order);
  const TrackedOrder& start(TrackedOrder order, const OrderEvent* event, const ReportMaker& report,
                            const PaperHoldings* account);
  // The final report of the order `o` that just ended, made by `report` or
  // the journal's own maker.
  void close(TrackedOrder& o, const ReportMaker& report, double now) const;
  // The notices of `t` on the order `o` (answers that cannot be true, or
  // read right again; an order that turned up); true when `o` changed.
  bool note_answers(TrackedOrder& o, const OrderEvent& event, const Transition& t);
  bool write_one(const TrackedOrder& order);

  // An order's time on the exchange's clock: `on_exchange` when it was
  // stamped so, else its wall time `wall` read the late way; none while
  // the exchange's clock is not known (or there is no time).
  std::optional<double> on_exchange_clock(double on_exchange, double wall) const;
  // Stamps on the exchange's clock each time of `o` (first not found,
  // ended, delivered) set or changed since `before`, and the sending of a
  // new order (`before` has no key): 0 when it was cleared, or while the
  // exchange's clock is not known.
  void stamp_on_exchange(TrackedOrder& o, const TrackedOrder& before) const;

  const Clock& clock_;
  ReportMaker report_;
  std::function<std::string()> make_client_id_;
  std::function<void()> on_unwritten_;
  OrderStore* store_ = nullptr;
  std::deque<TrackedOrder> orders_;
  std::vector<std::string> notices_;
  std::int64_t next_key_ = 1;
  // Orders whose last change the store has not taken yet.
  std::set<std::int64_t> unwritten_;
  // The paper orders among the unwritten whose fill the store has not taken
  // with an account yet (a stop-loss sale goes on all the same), each with
  // the account it left.
  UnwrittenPaper unwritten_paper_;
  std::function<std::optional<double>()> offset_;
};

}  // namespace qz
