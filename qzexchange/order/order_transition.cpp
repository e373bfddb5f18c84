// The order's one transition: the exchange's record read with its figures
// checked, then taken only where it moves the order forward (or where it
// shows an order the bot had given up on).
#include "qzexchange/order/order_transition.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>

#include "qzexchange/order/record_facts.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// What the exchanges' figures may be off by: they are decimal, and are read
// as binary numbers.
constexpr double kReadingRounding = 1e-9;

// Why the record's facts `f` cannot be true ("" when they can), against the
// order `o` as known (its amount for a record that does not say its own,
// its side, type and limit).
std::string why_untrue(const RecordFacts& f, const TrackedOrder& o) {
  if (!f.unreadable.empty()) return f.unreadable;
  // The record's own side and type, where it tells them, else the order's.
  const bool limit_buy = (f.tells_side ? f.side == Side::buy : o.side == Side::buy) &&
                         (f.type ? *f.type == "limit" : o.type == "limit");
  if (f.amount && !(*f.amount > 0.0)) return pyfmt("the amount is {}", *f.amount);
  if (f.cost && *f.cost < 0.0) return pyfmt("the cost is {}", *f.cost);
  if (f.filled) {
    const double of = f.amount ? *f.amount : o.amount;
    if (*f.filled < 0.0) return pyfmt("the fill is {}", *f.filled);
    // The exchange's figures are decimal: a fill beyond the order's amount
    // by more than the reading's rounding is no fill of this order.
    if (of > 0.0 && *f.filled > of * (1.0 + kReadingRounding))
      return pyfmt("the fill {} is larger than the order's {}", *f.filled, of);
    if (f.state == OrderState::filled && !(*f.filled > 0.0)) return "filled with nothing executed";
    // A limit buy fills at its limit or below; both exchanges tell the cost
    // without the fee (charged apart), so it never passes the fill's worth
    // at the limit.
    if (f.cost && limit_buy && o.price > 0.0 &&
        *f.cost > *f.filled * o.price * (1.0 + kReadingRounding) + kReadingRounding * o.price)
      return pyfmt("the cost {} is more than the fill {} at the limit {}", *f.cost, *f.filled, o.price);
  }
  return "";
}

// "No such order": counted, and the end only after enough of them.
Transition not_found(TrackedOrder& o, const TransitionRules& rules) {
  Transition t;
  t.changed = true;
  const double not_found_for =
      o.not_found == 0 ? 0.0 : rules.not_found_for.value_or(rules.now - o.not_found_since);
  if (o.not_found == 0) o.not_found_since = rules.now;
  ++o.not_found;
  const bool long_enough = not_found_for >= rules.not_found_window &&
                           rules.sent_for.value_or(rules.now - o.sent_at) >= rules.not_found_window;
  if (o.not_found >= rules.not_found_looks && long_enough) {
    // Never seen on the exchange: taken as not placed. Seen, and gone: it
    // is no longer known (the balances tell what it left). Both are the
    // bot's judgement, open to a later word of the exchange.
    o.state = o.id.empty() ? OrderState::never_found : OrderState::no_longer_known;
    o.ended_at = rules.now;
    t.ended = true;
  }
  return t;
}

// The event's record read against the order; none, `t.bad` saying why,
// when its figures cannot be true.
std::optional<RecordFacts> facts_of(const OrderEvent& event, const TrackedOrder& o, Transition& t) {
  RecordFacts f = record_facts(event.record);
  if (std::string why = why_untrue(f, o); !why.empty()) {
    t.bad = why;
    return std::nullopt;
  }
  return f;
}

Transition from_record(TrackedOrder& o, const OrderEvent& word, const TransitionRules& rules) {
  Transition t;
  const std::optional<RecordFacts> read = facts_of(word, o, t);
  if (!read) return t;
  const RecordFacts& f = *read;
  if (!f.id.empty() && !o.id.empty() && f.id != o.id) {
    t.bad = pyfmt("the record names order {}", f.id);
    return t;
  }
  if (!f.client_id.empty() && !o.client_id.empty() && f.client_id != o.client_id) {
    t.bad = pyfmt("the record names client order id {}", f.client_id);
    return t;
  }
  // "Filled" states the order's whole fill: one below a fill read before
  // cannot be true.
  if (f.filled && *f.filled < o.filled && f.state == OrderState::filled) {
    t.bad = pyfmt("the fill {} at its end is smaller than the {} read before", *f.filled, o.filled);
    return t;
  }
  // An exchange that lags may answer with what it knew before.
  if (f.filled && *f.filled < o.filled) {
    t.stale = true;
    return t;
  }
  t.told_fill = f.filled.has_value();
  auto set = [&t](auto& field, const auto& value) {
    if (field != value) {
      field = value;
      t.changed = true;
    }
  };
  set(o.not_found, 0);
  if (o.id.empty() && !f.id.empty()) set(o.id, f.id);
  if (o.client_id.empty() && !f.client_id.empty()) set(o.client_id, f.client_id);
  if (f.amount) set(o.amount, *f.amount);
  // A larger fill whose cost the record does not tell leaves the cost unknown
  // (0.0): the cost read before is that of a smaller fill.
  if (f.filled && *f.filled > o.filled && !f.cost) set(o.cost, 0.0);
  if (f.filled) set(o.filled, *f.filled);
  if (f.cost && *f.cost > o.cost) set(o.cost, *f.cost);
  std::optional<OrderState> said = f.state;
  // A listing holds open orders only.
  if (!said && word.kind == OrderEvent::Kind::listed) said = OrderState::open;
  if (said && has_ended(*said)) {
    // Ended, but with what filled? The order stays as it is until a look-up
    // tells.
    if (!t.told_fill) {
      t.end_untold = true;
      return t;
    }
    set(o.state, *said);
    o.ended_at = rules.now;
    t.ended = true;
    t.changed = true;
    return t;
  }
  // A status that names no state is not understood: an order still being
  // placed stays so (its id now known); an open one stays open, what it
  // filled telling which of the open states it is in.
  if (!said && o.state == OrderState::sending) return t;
  set(o.state, o.filled > 0.0 ? OrderState::partly_filled : OrderState::open);
  return t;
}

// A record of an order the bot gave up on: when it names the order (by
// client id or id), the order is the bot's again as the record tells it;
// otherwise nothing of it is taken.
Transition reopen(TrackedOrder& o, const OrderEvent& event, const TransitionRules& rules) {
  Transition t;
  const std::optional<RecordFacts> f = facts_of(event, o, t);
  if (!f) return t;
  // An id names an order only on its own pair (Binance numbers orders per pair).
  const bool names_it = (!f->client_id.empty() && f->client_id == o.client_id) ||
                        (!f->id.empty() && f->id == o.id && (f->symbol.empty() || f->symbol == o.pairname));
  if (!names_it) {
    t.stale = true;
    return t;
  }
  TrackedOrder again = o;
  again.state = OrderState::sending;
  again.not_found = 0;
  again.not_found_since = 0.0;
  again.ended_at = 0.0;
  again.report_tag.clear();
  again.report.clear();
  again.delivered = false;
  again.delivered_at = 0.0;
  t = from_record(again, event, rules);
  if (!t.bad.empty() || t.stale) return t;
  o = std::move(again);
  t.reopened = true;
  t.changed = true;
  return t;
}

// The paper book filled the order in full at its price, and booked it on
// the pairs at once (there is nothing left to book).
Transition paper_fill(TrackedOrder& o, const OrderEvent& event, const TransitionRules& rules) {
  Transition t;
  const RecordFacts f = record_facts(event.record);
  o.amount = f.amount.value_or(0.0);
  o.filled = o.amount;
  o.cost = f.cost.value_or(0.0);
  o.booked = o.filled;
  o.booked_cost = o.cost;
  o.state = OrderState::filled;
  o.ended_at = rules.now;
  t.changed = t.ended = t.told_fill = true;
  return t;
}

using Rule = TransitionRule;
using Kind = OrderEvent::Kind;

constexpr const char* kRefusalOfHeld = "a refusal of an order the exchange holds";

// A refusal of an order still being placed ends it; one an earlier copy can
// cause ends it as the bot's guess, open to the exchange's later word
// (never seen on the exchange). Once the exchange answered with the order's
// id, it holds the order: a refusal is no word on it.
Transition refusal(TrackedOrder& o, Rule rule, const TransitionRules& rules) {
  Transition t;
  if (!o.id.empty()) {
    t.bad = kRefusalOfHeld;
    return t;
  }
  o.state = rule == Rule::end_not_placed ? OrderState::not_placed : OrderState::never_found;
  o.ended_at = rules.now;
  // The look-ups after it count from nothing (a doubt they settle).
  o.not_found = 0;
  o.not_found_since = 0.0;
  t.changed = t.ended = true;
  return t;
}

constexpr std::size_t kStates = static_cast<std::size_t>(OrderState::no_longer_known) + 1;
constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::paper_fill) + 1;

// One row per state and one column per kind of word, each in its enum's
// order. An order still live takes the exchange's records forward; an end
// the exchange stated (or a refusal) is final, and every later word on it
// is stale; an end that was the bot's guess is reopened by a record that
// names the order.
constexpr Rule kTake = Rule::take_record;
constexpr Rule kReopen = Rule::reopen;
constexpr Rule kStale = Rule::stale;
constexpr Rule kNoOp = Rule::no_op;
constexpr Rule kCount = Rule::count_not_found;
constexpr Rule kNotPlaced = Rule::end_not_placed;
constexpr Rule kNeverFound = Rule::end_never_found;
constexpr Rule kCountOn = Rule::count_after_end;
constexpr Rule kHeld = Rule::refusal_of_held;
constexpr Rule kPaper = Rule::paper_fill;
// clang-format off
constexpr Rule kRules[][kKinds] = {
  //                     placed            cancel_answer     not_found      refused                 paper_fill
  //                              looked_up         listed           no_answer          refused_in_doubt
  /* sending         */ {kTake,   kTake,   kTake,   kTake,   kCount, kNoOp, kNotPlaced, kNeverFound, kPaper},
  /* open            */ {kTake,   kTake,   kTake,   kTake,   kCount, kNoOp, kHeld,      kHeld,       kPaper},
  /* partly_filled   */ {kTake,   kTake,   kTake,   kTake,   kCount, kNoOp, kHeld,      kHeld,       kPaper},
  /* filled          */ {kStale,  kStale,  kStale,  kStale,  kStale, kNoOp, kStale,     kStale,      kStale},
  /* cancelled       */ {kStale,  kStale,  kStale,  kStale,  kStale, kNoOp, kStale,     kStale,      kStale},
  /* expired         */ {kStale,  kStale,  kStale,  kStale,  kStale, kNoOp, kStale,     kStale,      kStale},
  /* not_taken       */ {kStale,  kStale,  kStale,  kStale,  kStale, kNoOp, kStale,     kStale,      kStale},
  /* not_placed      */ {kStale,  kStale,  kStale,  kStale,  kStale, kNoOp, kStale,     kStale,      kStale},
  /* never_found     */ {kReopen, kReopen, kReopen, kReopen, kCountOn, kNoOp, kStale,   kStale,      kStale},
  /* no_longer_known */ {kReopen, kReopen, kReopen, kReopen, kStale, kNoOp, kStale,     kStale,      kStale},
};
// clang-format on
static_assert(std::size(kRules) == kStates, "one row per state");

// The states a rule can leave an order in `from` in.
bool rule_may_lead_to(Rule rule, OrderState from, OrderState to) {
  const bool stated_end = to == OrderState::filled || to == OrderState::cancelled ||
                          to == OrderState::expired || to == OrderState::not_taken;
  const bool live = to == OrderState::open || to == OrderState::partly_filled;
  switch (rule) {
    case Rule::no_op:
    case Rule::stale:
    case Rule::refusal_of_held:
    case Rule::count_after_end:
      return to == from;
    case Rule::take_record:  // a status that names no state leaves an order being placed so
      return to == from || live || stated_end;
    case Rule::reopen:  // as the record tells it, from "being placed" on
      return to == from || to == OrderState::sending || live || stated_end;
    case Rule::count_not_found:
      return to == from || to == OrderState::never_found || to == OrderState::no_longer_known;
    case Rule::end_not_placed:
      return to == from || to == OrderState::not_placed;
    case Rule::end_never_found:
      return to == from || to == OrderState::never_found;
    case Rule::paper_fill:
      return to == OrderState::filled;
  }
  return false;
}

}  // namespace

OrderEvent OrderEvent::paper_fill(double amount, double price) {
  return of(Kind::paper_fill,
            OrderRecord{{"status", "closed"}, {"amount", amount}, {"cost", amount * price}});
}

TransitionRule transition_rule(OrderState state, OrderEvent::Kind kind) {
  const auto s = static_cast<std::size_t>(state);
  const auto k = static_cast<std::size_t>(kind);
  // A state or kind of no enumerator is no word on anything the bot keeps.
  if (s >= kStates || k >= kKinds) return Rule::stale;
  return kRules[s][k];
}

bool transition_may_lead_to(OrderState from, OrderEvent::Kind kind, OrderState to) {
  return rule_may_lead_to(transition_rule(from, kind), from, to);
}

Transition advance(TrackedOrder& order, const OrderEvent& event, const TransitionRules& rules) {
  const Rule rule = transition_rule(order.state, event.kind);
  switch (rule) {
    case Rule::no_op:
      return {};
    case Rule::stale: {
      Transition t;
      t.stale = true;
      return t;
    }
    case Rule::take_record:
      return from_record(order, event, rules);
    case Rule::reopen:
      return reopen(order, event, rules);
    case Rule::count_not_found:
      return not_found(order, rules);
    case Rule::count_after_end: {
      Transition t;
      t.changed = true;
      if (order.not_found == 0) order.not_found_since = rules.now;
      ++order.not_found;
      return t;
    }
    case Rule::end_not_placed:
    case Rule::end_never_found:
      return refusal(order, rule, rules);
    case Rule::refusal_of_held: {
      Transition t;
      t.bad = kRefusalOfHeld;
      return t;
    }
    case Rule::paper_fill:
      return paper_fill(order, event, rules);
  }
  return {};
}

}  // namespace qz
