// The one transition of an order's state: every event of an order (the
// placement's answer, a look-up, a cancel's answer, an open-order listing,
// "no such order", no answer at all, a refusal, a paper fill) goes through
// `advance`, which only ever moves the order forward. An end the exchange
// stated never reopens, a fill never shrinks, and an answer whose figures
// cannot be true (a fill that is negative, not finite or larger than the
// order, an amount that is no positive number, "filled" with nothing
// executed, "filled" with less than was read before, a limit buy that
// cost more than its fill at its limit) is a bad answer: nothing of it is
// taken, and the order is asked about again. An order the exchange
// says it does not know ends only when the look-ups have said so several
// times in a row over the exchange's own window; such an end is the bot's
// guess, and a later record that names the order reopens it. The journal
// (order_journal.h) is its only caller.
//
//   qz::TrackedOrder o = ...;                        // open, 0.3 of 1 filled
//   qz::Transition t = qz::advance(o, qz::OrderEvent::looked_up(record), rules);
//   if (!t.bad.empty()) ...;                         // logged; asked again at the next run
//   if (t.ended) ...;                                // its final report is due
#pragma once

#include <optional>
#include <string>

#include "qzexchange/client/types.h"
#include "qzexchange/order/order.h"

namespace qz {

// Something that happened to an order: a word of the exchange, or the
// paper book's fill.
struct OrderEvent {
  enum class Kind {
    placed,         // the answer to the order's placement
    looked_up,      // a look-up of the order (by id or by client id)
    cancel_answer,  // the answer to a cancel of the order
    listed,         // the order as an open-order listing shows it
    not_found,      // the exchange says it holds no such order
    no_answer,      // the request failed: nothing is known
    refused,        // the exchange refused to place it (nothing was placed)
    // Refused in words an earlier copy of the same placement can cause (the
    // network carried it twice: "insufficient funds" after the first copy
    // took them), and no look-up found that copy: ended on the bot's guess.
    refused_in_doubt,
    paper_fill,  // the paper book filled it in full (and booked it on the pairs)
  };
  Kind kind = Kind::no_answer;
  OrderRecord record;  // for the kinds that carry a record
  std::string why;     // for the others: the exchange's or the client's words

  static OrderEvent of(Kind kind, OrderRecord record) { return {kind, std::move(record), ""}; }
  static OrderEvent placed(OrderRecord r) { return of(Kind::placed, std::move(r)); }
  static OrderEvent looked_up(OrderRecord r) { return of(Kind::looked_up, std::move(r)); }
  static OrderEvent cancel_answer(OrderRecord r) { return of(Kind::cancel_answer, std::move(r)); }
  static OrderEvent listed(OrderRecord r) { return of(Kind::listed, std::move(r)); }
  static OrderEvent without_record(Kind kind, std::string why) {
    return {kind, OrderRecord(), std::move(why)};
  }
  // `amount` filled at `price` on paper.
  static OrderEvent paper_fill(double amount, double price);
  bool has_record() const {
    return kind != Kind::not_found && kind != Kind::no_answer && kind != Kind::refused &&
           kind != Kind::refused_in_doubt;
  }
};

struct TransitionRules {
  double now = 0.0;
  // "No such order" ends an order only after this many look-ups in a row
  // said so, over at least this many seconds since the first of them and
  // since it was sent (an exchange may list a new order late).
  int not_found_looks = 3;
  double not_found_window = 600.0;
  // The seconds since the order was sent and since the first of those
  // look-ups, on the exchange's clock, which no step of this computer's
  // moves (OrderJournal::since); unset, they are read from the order's
  // wall times.
  std::optional<double> sent_for = std::nullopt, not_found_for = std::nullopt;
};

struct Transition {
  bool changed = false;    // something of the order changed: to be written down
  bool ended = false;      // this word ended the order
  bool told_fill = false;  // the word told the order's fill
  // The word says the order ended, but not what it filled: it stays open
  // until a look-up tells it.
  bool end_untold = false;
  // Older than what is known (a fill smaller than one read before, any word
  // on an order whose end the exchange stated): nothing of it was taken.
  bool stale = false;
  // A record that names an order the bot had given up on (never found, no
  // longer known): the order is the bot's again, as the record tells it.
  bool reopened = false;
  std::string bad;  // a bad answer: why; nothing of it was taken
};

Transition advance(TrackedOrder& order, const OrderEvent& event, const TransitionRules& rules);

// The legal moves: what a word of each kind does to an order in each state.
// `advance` does what `transition_rule` names; where the outcome hangs on
// what a record says (open, filled, cancelled, another order's figures),
// the rule's own step decides within it.
enum class TransitionRule {
  no_op,            // nothing is known (no answer): nothing changes
  stale,            // no word on the order any more (its end is final): nothing of it is taken
  take_record,      // the record is taken where it moves the order forward
  reopen,           // a record that names an order the bot gave up on makes it the bot's again
  count_not_found,  // "no such order" is counted; the end comes only after enough in a row
  // Refused: ended as not placed, or, in words an earlier copy can cause, as
  // never found (the bot's guess). Once the exchange answered with the
  // order's id it holds the order, and either is a bad answer.
  end_not_placed,
  end_never_found,
  refusal_of_held,  // a refusal of an order the exchange holds: a bad answer
  // An order given up as never found: "no such order" is counted again (the
  // look-ups that settle a doubt), its end stands.
  count_after_end,
  paper_fill,  // the paper book filled it in full
};

TransitionRule transition_rule(OrderState state, OrderEvent::Kind kind);
// Whether a word of `kind` can leave an order in state `from` in state `to`
// (`from` itself where the order may stay as it is).
bool transition_may_lead_to(OrderState from, OrderEvent::Kind kind, OrderState to);

}  // namespace qz
