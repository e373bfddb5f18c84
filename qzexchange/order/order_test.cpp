// The order's one transition (every word of the exchange moves an order
// forward only; bad answers are taken for nothing) and the journal that
// writes each change down before anything else happens.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/order/order_journal.h"
#include "qzexchange/order/order_transition.h"
#include "qzsim/clock.h"
#include "testsupport/capture.h"
#include "testsupport/memory_order_store.h"

namespace qz {
namespace {

using json = nlohmann::ordered_json;
using Kind = OrderEvent::Kind;

// A sale of 1 ETH at 0.06, id 1000, in the given state and fill.
TrackedOrder sale(OrderState state, double filled = 0.0) {
  TrackedOrder t;
  t.key = 1;
  t.id = "1000";
  t.client_id = "qz1";
  t.pairname = "ETH/BTC";
  t.side = Side::sell;
  t.state = state;
  t.amount = 1.0;
  t.filled = filled;
  t.price = 0.06;
  t.sent_at = 1000.0;
  return t;
}

// A buy of 1 ETH at 0.06, id 1000.
TrackedOrder buy(OrderState state) {
  TrackedOrder t = sale(state);
  t.side = Side::buy;
  return t;
}

// A sale still being placed: no id yet.
TrackedOrder unplaced() {
  TrackedOrder t = sale(OrderState::sending);
  t.id.clear();
  return t;
}

TEST(OrderTransition, EveryWordMovesTheOrderForwardOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    TrackedOrder before;
    OrderEvent word;
    OrderState state;  // after the word
    double filled;
    bool ended;
    bool bad;
  };
  const Case cases[] = {
      {"the placement's answer: open, part filled", sale(OrderState::sending),
       OrderEvent::placed(json{{"id", "1000"}, {"status", "open"}, {"amount", 1.0}, {"filled", 0.3}}),
       OrderState::partly_filled, 0.3, false, false},
      {"a look-up: filled", sale(OrderState::partly_filled, 0.3),
       OrderEvent::looked_up(json{{"status", "closed"}, {"amount", 1.0}, {"filled", 1.0}, {"cost", 0.06}}),
       OrderState::filled, 1.0, true, false},
      {"an answer with texts for numbers", sale(OrderState::open),
       OrderEvent::looked_up(json{{"status", "canceled"}, {"amount", "1.0"}, {"filled", "0.25"}}),
       OrderState::cancelled, 0.25, true, false},
      {"an ended order never reopens", sale(OrderState::cancelled, 0.3),
       OrderEvent::listed(json{{"id", "1000"}, {"status", "open"}, {"amount", 1.0}, {"filled", 0.3}}),
       OrderState::cancelled, 0.3, false, false},
      {"a fill never shrinks (a lagging answer is not taken)", sale(OrderState::partly_filled, 0.5),
       OrderEvent::looked_up(json{{"status", "canceled"}, {"amount", 1.0}, {"filled", 0.2}}),
       OrderState::partly_filled, 0.5, false, false},
      {"an end that does not tell the fill keeps the order open", sale(OrderState::open),
       OrderEvent::cancel_answer(json{{"id", "1000"}, {"status", "canceled"}}), OrderState::open, 0.0, false,
       false},
      {"a negative fill is a bad answer", sale(OrderState::open),
       OrderEvent::placed(json{{"status", "closed"}, {"amount", 0.998}, {"filled", -0.998}}),
       OrderState::open, 0.0, false, true},
      {"a fill twice the amount is a bad answer", sale(OrderState::sending),
       OrderEvent::placed(json{{"status", "closed"}, {"amount", 0.998}, {"filled", 1.996}}),
       OrderState::sending, 0.0, false, true},
      {"a fill that is no number is a bad answer", sale(OrderState::open),
       OrderEvent::looked_up(json{{"status", "closed"}, {"filled", "lots"}}), OrderState::open, 0.0, false,
       true},
      {"a fill that is not finite is a bad answer", sale(OrderState::open),
       OrderEvent::looked_up(json{{"status", "closed"}, {"filled", nan}}), OrderState::open, 0.0, false,
       true},
      {"an amount of 0 is a bad answer", sale(OrderState::open),
       OrderEvent::looked_up(json{{"status", "closed"}, {"amount", 0.0}, {"filled", 0.0}}), OrderState::open,
       0.0, false, true},
      {"a record of another order is a bad answer", sale(OrderState::open),
       OrderEvent::looked_up(json{{"id", "1001"}, {"status", "closed"}, {"amount", 1.0}, {"filled", 1.0}}),
       OrderState::open, 0.0, false, true},
      {"a status that names no state leaves the state", sale(OrderState::open),
       OrderEvent::looked_up(json{{"status", "PENDING_NEW"}, {"amount", 1.0}, {"filled", 0.1}}),
       OrderState::partly_filled, 0.1, false, false},
      {"filled with nothing executed is a bad answer", sale(OrderState::open),
       OrderEvent::looked_up(json{{"status", "closed"}, {"amount", 1.0}, {"filled", 0.0}}), OrderState::open,
       0.0, false, true},
      {"filled with less than a fill read before is a bad answer", sale(OrderState::partly_filled, 0.6),
       OrderEvent::looked_up(json{{"status", "closed"}, {"amount", 1.0}, {"filled", 0.3}}),
       OrderState::partly_filled, 0.6, false, true},
      {"a limit buy that cost more than its fill at its limit is a bad answer", buy(OrderState::open),
       OrderEvent::looked_up(json{{"status", "closed"}, {"amount", 1.0}, {"filled", 0.5}, {"cost", 0.24}}),
       OrderState::open, 0.0, false, true},
      {"a limit buy that cost its fill at its limit is taken", buy(OrderState::open),
       OrderEvent::looked_up(json{{"status", "closed"}, {"amount", 1.0}, {"filled", 0.5}, {"cost", 0.03}}),
       OrderState::filled, 0.5, true, false},
      {"a refusal ends an order still being placed", unplaced(),
       OrderEvent::without_record(Kind::refused, "InsufficientFunds"), OrderState::not_placed, 0.0, true,
       false},
      {"a refusal a copy can cause ends it as a guess", unplaced(),
       OrderEvent::without_record(Kind::refused_in_doubt, "InsufficientFunds"), OrderState::never_found, 0.0,
       true, false},
      {"a refusal of an order the exchange answered with its id is a bad answer", sale(OrderState::sending),
       OrderEvent::without_record(Kind::refused, "InsufficientFunds"), OrderState::sending, 0.0, false, true},
      {"no answer changes nothing", sale(OrderState::open, 0.2),
       OrderEvent::without_record(Kind::no_answer, "timeout"), OrderState::open, 0.2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackedOrder o = c.before;
    const Transition t = advance(o, c.word, {2000.0, 3, 600.0});
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.filled, c.filled);
    EXPECT_EQ(t.ended, c.ended);
    EXPECT_EQ(!t.bad.empty(), c.bad) << t.bad;
    if (c.ended) {
      EXPECT_EQ(o.ended_at, 2000.0);
    }
  }
}

// A record that tells a larger fill but not its cost leaves the cost
// unknown: the cost read before is that of the smaller fill.
TEST(OrderTransition, AFillWithoutItsCostLeavesTheCostUnknown) {
  TrackedOrder o = sale(OrderState::open);
  advance(o, OrderEvent::looked_up(json{{"status", "open"}, {"filled", 0.5}, {"cost", 0.03}}), {2000.0});
  EXPECT_EQ(o.cost, 0.03);
  advance(o, OrderEvent::looked_up(json{{"status", "open"}, {"filled", 0.5}}), {2100.0});
  EXPECT_EQ(o.cost, 0.03);  // the same fill: its cost stands
  const Transition t =
      advance(o, OrderEvent::looked_up(json{{"status", "closed"}, {"filled", 1.0}}), {2200.0});
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(o.filled, 1.0);
  EXPECT_EQ(o.cost, 0.0);
  EXPECT_EQ(o.mean_price(), 0.0);
}

// One "no such order" does not end an order the exchange may still hold:
// only look-ups in a row that say so, over at least the window since the
// first of them (and since it was sent), do; a record in between starts the
// count again.
TEST(OrderTransition, NotFoundEndsAnOrderOnlyAfterLookUpsInARowOverTheWindow) {
  const OrderEvent gone = OrderEvent::without_record(Kind::not_found, "Order does not exist.");
  TrackedOrder o = sale(OrderState::open);
  auto at = [](double now) { return TransitionRules{now, 3, 600.0}; };
  EXPECT_FALSE(advance(o, gone, at(2000)).ended);
  EXPECT_FALSE(advance(o, gone, at(2300)).ended);
  EXPECT_FALSE(advance(o, gone, at(2500)).ended);  // three in a row, but within 600 s
  // Found again: the count starts anew.
  advance(o, OrderEvent::looked_up(json{{"status", "open"}, {"amount", 1.0}, {"filled", 0.0}}), at(2550));
  EXPECT_EQ(o.not_found, 0);
  EXPECT_FALSE(advance(o, gone, at(3000)).ended);
  EXPECT_FALSE(advance(o, gone, at(3700)).ended);
  EXPECT_TRUE(advance(o, gone, at(4400)).ended);
  EXPECT_EQ(o.state, OrderState::no_longer_known);
  // Never seen on the exchange (no id): never found.
  TrackedOrder lost = sale(OrderState::sending);
  lost.id.clear();
  for (double now : {1100.0, 1500.0}) advance(lost, gone, at(now));
  EXPECT_TRUE(advance(lost, gone, at(1700)).ended);
  EXPECT_EQ(lost.state, OrderState::never_found);
}

// The legal moves as one table: every state meets every kind of word, each
// word one that shows what its rule does. An order being placed has no id
// yet, nor has one never found; a live one has had two look-ups in a row
// over the window say "no such order", so that a third ends it.
TEST(OrderTransition, EveryStateMeetsEveryKindOfWordAsTheTableSays) {
  using S = OrderState;
  using R = TransitionRule;
  enum Flags { none = 0, ended = 1, stale = 2, reopened = 4, bad = 8 };
  auto in = [](S state) {
    TrackedOrder o = sale(state, state == S::partly_filled ? 0.2 : state == S::filled ? 1.0 : 0.0);
    if (state == S::sending || state == S::never_found) o.id.clear();
    if (has_ended(state)) {
      o.ended_at = 1500.0;
    } else {
      o.not_found = 2;
      o.not_found_since = 1300.0;
    }
    return o;
  };
  auto record = [](const json& more) {
    json r{{"id", "1000"}, {"clientOrderId", "qz1"}, {"amount", 1.0}};
    r.update(more);
    return r;
  };
  const std::map<Kind, OrderEvent> words = {
      {Kind::placed, OrderEvent::placed(record({{"status", "open"}, {"filled", 0.5}}))},
      {Kind::looked_up,
       OrderEvent::looked_up(record({{"status", "closed"}, {"filled", 1.0}, {"cost", 0.06}}))},
      {Kind::cancel_answer, OrderEvent::cancel_answer(record({{"status", "canceled"}, {"filled", 0.5}}))},
      {Kind::listed, OrderEvent::listed(record(json::object()))},  // no status, no fill: listed open
      {Kind::not_found, OrderEvent::without_record(Kind::not_found, "Order does not exist.")},
      {Kind::no_answer, OrderEvent::without_record(Kind::no_answer, "timeout")},
      {Kind::refused, OrderEvent::without_record(Kind::refused, "InsufficientFunds")},
      {Kind::refused_in_doubt, OrderEvent::without_record(Kind::refused_in_doubt, "InsufficientFunds")},
      {Kind::paper_fill, OrderEvent::paper_fill(1.0, 0.06)},
  };
  const std::map<Kind, const char*> kind_names = {
      {Kind::placed, "placed"},
      {Kind::looked_up, "looked up"},
      {Kind::cancel_answer, "cancel answer"},
      {Kind::listed, "listed"},
      {Kind::not_found, "not found"},
      {Kind::no_answer, "no answer"},
      {Kind::refused, "refused"},
      {Kind::refused_in_doubt, "refused in doubt"},
      {Kind::paper_fill, "paper fill"},
  };
  struct Cell {
    S state;
    Kind kind;
    R rule;
    S after;
    int flags;
  };
  // clang-format off
  const Cell cells[] = {
      {S::sending,         Kind::placed,           R::take_record,     S::partly_filled,   none},
      {S::sending,         Kind::looked_up,        R::take_record,     S::filled,          ended},
      {S::sending,         Kind::cancel_answer,    R::take_record,     S::cancelled,       ended},
      {S::sending,         Kind::listed,           R::take_record,     S::open,            none},
      {S::sending,         Kind::not_found,        R::count_not_found, S::never_found,     ended},
      {S::sending,         Kind::no_answer,        R::no_op,           S::sending,         none},
      {S::sending,         Kind::refused,          R::end_not_placed,  S::not_placed,      ended},
      {S::sending,         Kind::refused_in_doubt, R::end_never_found, S::never_found,     ended},
      {S::sending,         Kind::paper_fill,       R::paper_fill,      S::filled,          ended},

      {S::open,            Kind::placed,           R::take_record,     S::partly_filled,   none},
      {S::open,            Kind::looked_up,        R::take_record,     S::filled,          ended},
      {S::open,            Kind::cancel_answer,    R::take_record,     S::cancelled,       ended},
      {S::open,            Kind::listed,           R::take_record,     S::open,            none},
      {S::open,            Kind::not_found,        R::count_not_found, S::no_longer_known, ended},
      {S::open,            Kind::no_answer,        R::no_op,           S::open,            none},
      {S::open,            Kind::refused,          R::refusal_of_held, S::open,            bad},
      {S::open,            Kind::refused_in_doubt, R::refusal_of_held, S::open,            bad},
      {S::open,            Kind::paper_fill,       R::paper_fill,      S::filled,          ended},

      {S::partly_filled,   Kind::placed,           R::take_record,     S::partly_filled,   none},
      {S::partly_filled,   Kind::looked_up,        R::take_record,     S::filled,          ended},
      {S::partly_filled,   Kind::cancel_answer,    R::take_record,     S::cancelled,       ended},
      {S::partly_filled,   Kind::listed,           R::take_record,     S::partly_filled,   none},
      {S::partly_filled,   Kind::not_found,        R::count_not_found, S::no_longer_known, ended},
      {S::partly_filled,   Kind::no_answer,        R::no_op,           S::partly_filled,   none},
      {S::partly_filled,   Kind::refused,          R::refusal_of_held, S::partly_filled,   bad},
      {S::partly_filled,   Kind::refused_in_doubt, R::refusal_of_held, S::partly_filled,   bad},
      {S::partly_filled,   Kind::paper_fill,       R::paper_fill,      S::filled,          ended},

      {S::filled,          Kind::placed,           R::stale,           S::filled,          stale},
      {S::filled,          Kind::looked_up,        R::stale,           S::filled,          stale},
      {S::filled,          Kind::cancel_answer,    R::stale,           S::filled,          stale},
      {S::filled,          Kind::listed,           R::stale,           S::filled,          stale},
      {S::filled,          Kind::not_found,        R::stale,           S::filled,          stale},
      {S::filled,          Kind::no_answer,        R::no_op,           S::filled,          none},
      {S::filled,          Kind::refused,          R::stale,           S::filled,          stale},
      {S::filled,          Kind::refused_in_doubt, R::stale,           S::filled,          stale},
      {S::filled,          Kind::paper_fill,       R::stale,           S::filled,          stale},

      {S::cancelled,       Kind::placed,           R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::looked_up,        R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::cancel_answer,    R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::listed,           R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::not_found,        R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::no_answer,        R::no_op,           S::cancelled,       none},
      {S::cancelled,       Kind::refused,          R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::refused_in_doubt, R::stale,           S::cancelled,       stale},
      {S::cancelled,       Kind::paper_fill,       R::stale,           S::cancelled,       stale},

      {S::expired,         Kind::placed,           R::stale,           S::expired,         stale},
      {S::expired,         Kind::looked_up,        R::stale,           S::expired,         stale},
      {S::expired,         Kind::cancel_answer,    R::stale,           S::expired,         stale},
      {S::expired,         Kind::listed,           R::stale,           S::expired,         stale},
      {S::expired,         Kind::not_found,        R::stale,           S::expired,         stale},
      {S::expired,         Kind::no_answer,        R::no_op,           S::expired,         none},
      {S::expired,         Kind::refused,          R::stale,           S::expired,         stale},
      {S::expired,         Kind::refused_in_doubt, R::stale,           S::expired,         stale},
      {S::expired,         Kind::paper_fill,       R::stale,           S::expired,         stale},

      {S::not_taken,       Kind::placed,           R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::looked_up,        R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::cancel_answer,    R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::listed,           R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::not_found,        R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::no_answer,        R::no_op,           S::not_taken,       none},
      {S::not_taken,       Kind::refused,          R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::refused_in_doubt, R::stale,           S::not_taken,       stale},
      {S::not_taken,       Kind::paper_fill,       R::stale,           S::not_taken,       stale},

      {S::not_placed,      Kind::placed,           R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::looked_up,        R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::cancel_answer,    R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::listed,           R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::not_found,        R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::no_answer,        R::no_op,           S::not_placed,      none},
      {S::not_placed,      Kind::refused,          R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::refused_in_doubt, R::stale,           S::not_placed,      stale},
      {S::not_placed,      Kind::paper_fill,       R::stale,           S::not_placed,      stale},

      {S::never_found,     Kind::placed,           R::reopen,          S::partly_filled,   reopened},
      {S::never_found,     Kind::looked_up,        R::reopen,          S::filled,          reopened | ended},
      {S::never_found,     Kind::cancel_answer,    R::reopen,          S::cancelled,       reopened | ended},
      {S::never_found,     Kind::listed,           R::reopen,          S::open,            reopened},
      {S::never_found,     Kind::not_found,        R::count_after_end, S::never_found,     none},
      {S::never_found,     Kind::no_answer,        R::no_op,           S::never_found,     none},
      {S::never_found,     Kind::refused,          R::stale,           S::never_found,     stale},
      {S::never_found,     Kind::refused_in_doubt, R::stale,           S::never_found,     stale},
      {S::never_found,     Kind::paper_fill,       R::stale,           S::never_found,     stale},

      {S::no_longer_known, Kind::placed,           R::reopen,          S::partly_filled,   reopened},
      {S::no_longer_known, Kind::looked_up,        R::reopen,          S::filled,          reopened | ended},
      {S::no_longer_known, Kind::cancel_answer,    R::reopen,          S::cancelled,       reopened | ended},
      {S::no_longer_known, Kind::listed,           R::reopen,          S::open,            reopened},
      {S::no_longer_known, Kind::not_found,        R::stale,           S::no_longer_known, stale},
      {S::no_longer_known, Kind::no_answer,        R::no_op,           S::no_longer_known, none},
      {S::no_longer_known, Kind::refused,          R::stale,           S::no_longer_known, stale},
      {S::no_longer_known, Kind::refused_in_doubt, R::stale,           S::no_longer_known, stale},
      {S::no_longer_known, Kind::paper_fill,       R::stale,           S::no_longer_known, stale},
  };
  // clang-format on
  std::set<std::pair<S, Kind>> walked;
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::string(state_text(c.state)) + ", " + kind_names.at(c.kind));
    EXPECT_TRUE(walked.insert({c.state, c.kind}).second) << "a cell twice";
    EXPECT_EQ(transition_rule(c.state, c.kind), c.rule);
    TrackedOrder o = in(c.state);
    const Transition t = advance(o, words.at(c.kind), {2000.0, 3, 600.0});
    EXPECT_EQ(o.state, c.after);
    EXPECT_TRUE(transition_may_lead_to(c.state, c.kind, o.state));
    EXPECT_EQ(t.ended, (c.flags & ended) != 0);
    EXPECT_EQ(t.stale, (c.flags & stale) != 0);
    EXPECT_EQ(t.reopened, (c.flags & reopened) != 0);
    EXPECT_EQ(!t.bad.empty(), (c.flags & bad) != 0) << t.bad;
    // Ended now, still ended as before, or live (a reopened order's end is gone).
    EXPECT_EQ(o.ended_at, t.ended ? 2000.0 : has_ended(c.after) ? 1500.0 : 0.0);
  }
  // Every state meets every kind, and an end the exchange stated leads nowhere else.
  const S states[] = {S::sending, S::open,      S::partly_filled, S::filled,      S::cancelled,
                      S::expired, S::not_taken, S::not_placed,    S::never_found, S::no_longer_known};
  for (S from : states) {
    for (const auto& [kind, name] : kind_names) {
      SCOPED_TRACE(std::string(state_text(from)) + ", " + name);
      EXPECT_EQ(walked.count({from, kind}), 1U);
      if (!has_ended(from) || is_guessed_end(from)) continue;
      for (S to : states) {
        if (to != from) {
          EXPECT_FALSE(transition_may_lead_to(from, kind, to)) << state_text(to);
        }
      }
    }
  }
}

TEST(OrderStates, TextsReadBackAndOlderStoresReadAsTodaysStates) {
  for (OrderState s :
       {OrderState::sending, OrderState::partly_filled, OrderState::no_longer_known, OrderState::not_placed})
    EXPECT_EQ(state_of(state_text(s)), s);
  EXPECT_EQ(state_of("sent"), OrderState::sending);
  EXPECT_EQ(state_of("fate unknown"), OrderState::sending);
  EXPECT_EQ(state_of("not sent"), OrderState::not_placed);
  // A new order is not placed until the journal writes it down.
  EXPECT_FALSE(TrackedOrder{}.was_sent());
  EXPECT_EQ(status_word(OrderState::partly_filled), std::string("open"));
  EXPECT_EQ(status_word(OrderState::not_taken), std::string("rejected"));
}

OrderReport report(const TrackedOrder& o) { return {"[EURO]", "ended: " + o.shown_id()}; }

TrackedOrder placing(Side side, Origin origin) {
  TrackedOrder t;
  t.pairname = "ETH/BTC";
  t.side = side;
  t.origin = origin;
  t.amount = 1.0;
  t.price = 0.05;
  return t;
}

TEST(OrderJournal, WritesAnOrderDownBeforeItIsSentAndNotAtAllOnAFailingStore) {
  sim::ManualClock clock(1000.0);
  testing::MemoryOrderStore store;
  OrderJournal journal(clock, report);
  journal.open(&store);
  const TrackedOrder o = journal.begin(placing(Side::buy, Origin::strategy));
  EXPECT_EQ(o.state, OrderState::sending);
  EXPECT_EQ(o.client_id.substr(0, 2), "qz");
  EXPECT_EQ(o.client_id.size(), 32u);
  ASSERT_EQ(store.kept.count(o.key), 1u);
  EXPECT_EQ(store.kept[o.key].state, OrderState::sending);
  store.fail = true;
  for (Origin origin : {Origin::strategy, Origin::chat})
    EXPECT_THROW(journal.begin(placing(Side::sell, origin)), JournalWriteError) << origin_text(origin);
  EXPECT_EQ(journal.orders().size(), 1u);
}

// Nothing holds a stop-loss sale back: a store that cannot write it leaves
// it in memory with its client id, and the first write that works (its own,
// another order's, or the try of each run) writes it; so any change of an
// order that the store did not take.
TEST(OrderJournal, AStopLossSaleTheStoreCannotTakeIsKeptAndWrittenAtTheFirstWriteThatWorks) {
  sim::ManualClock clock(1000.0);
  testing::MemoryOrderStore store;
  OrderJournal journal(clock, report);
  journal.open(&store);
  store.fail = true;
  TrackedOrder sale;
  testing::stdout_of([&] { sale = journal.begin(placing(Side::sell, Origin::stoploss)); });
  EXPECT_EQ(sale.state, OrderState::sending);
  EXPECT_EQ(sale.client_id.substr(0, 2), "qz");
  ASSERT_NE(journal.get(sale.key), nullptr);
  EXPECT_TRUE(store.kept.empty());
  EXPECT_FALSE(testing::stdout_of([&] { EXPECT_FALSE(journal.write_unwritten()); }).empty());
  store.fail = false;
  // Another order's write takes it along; a later one gets a key of its own.
  const TrackedOrder buy = journal.begin(placing(Side::buy, Origin::strategy));
  EXPECT_NE(buy.key, sale.key);
  ASSERT_EQ(store.kept.count(sale.key), 1u);
  EXPECT_EQ(store.kept[sale.key].client_id, sale.client_id);
  EXPECT_EQ(store.kept.count(buy.key), 1u);
  EXPECT_TRUE(journal.write_unwritten());
  // A sale whose later word came while the store failed is written as it stands then.
  store.fail = true;
  TrackedOrder second;
  testing::stdout_of([&] {
    second = journal.begin(placing(Side::sell, Origin::stoploss));
    journal.apply(second.key, OrderEvent::placed(json{
                                  {"id", "1002"}, {"status", "closed"}, {"amount", 1.0}, {"filled", 1.0}}));
  });
  store.fail = false;
  EXPECT_TRUE(journal.write_unwritten());
  ASSERT_EQ(store.kept.count(second.key), 1u);
  EXPECT_EQ(store.kept[second.key].state, OrderState::filled);
  EXPECT_EQ(store.kept[second.key].report, "ended: 1002");
  // Any order's change the store did not take is written the same way.
  store.fail = true;
  testing::stdout_of([&] {
    journal.apply(buy.key, OrderEvent::placed(
                               json{{"id", "1003"}, {"status", "open"}, {"amount", 1.0}, {"filled", 0.5}}));
  });
  EXPECT_EQ(store.kept[buy.key].filled, 0.0);
  store.fail = false;
  EXPECT_TRUE(journal.write_unwritten());
  EXPECT_EQ(store.kept[buy.key].filled, 0.5);
}

// A paper order is written with the paper account it leaves, in one write.
// A paper stop-loss sale the store cannot take goes on all the same, and
// the first write that works writes it with the account it left, before
// a later paper order and its account: never the one without the other.
TEST(OrderJournal, APaperOrderIsWrittenWithThePaperAccountItLeaves) {
  sim::ManualClock clock(1000.0);
  testing::MemoryOrderStore store;
  OrderJournal journal(clock, report);
  journal.open(&store);
  auto paper = [&](Side side, Origin origin, const PaperHoldings& account) {
    return journal.begin(placing(side, origin), OrderEvent::paper_fill(1.0, 0.05), nullptr, &account);
  };
  const PaperHoldings bought = {{"USDT", 100.0}, {"BTC/USDT", 0.95}, {"ETH/BTC", 1.0}};
  const TrackedOrder buy = paper(Side::buy, Origin::strategy, bought);
  EXPECT_EQ(store.kept[buy.key].state, OrderState::filled);
  EXPECT_EQ(store.paper_account, bought);
  store.fail = true;
  EXPECT_THROW(paper(Side::buy, Origin::chat, {{"USDT", 100.0}}), JournalWriteError);
  const PaperHoldings sold = {{"USDT", 100.0}, {"BTC/USDT", 1.0}};
  TrackedOrder sale;
  testing::stdout_of([&] { sale = paper(Side::sell, Origin::stoploss, sold); });
  EXPECT_EQ(store.kept.count(sale.key), 0u);
  EXPECT_EQ(store.paper_account, bought);
  store.fail = false;
  const PaperHoldings later = {{"USDT", 50.0}, {"BTC/USDT", 1.0}, {"ETH/BTC", 1000.0}};
  const TrackedOrder next = paper(Side::buy, Origin::chat, later);
  EXPECT_EQ(store.kept[sale.key].state, OrderState::filled);
  EXPECT_EQ(store.kept.count(next.key), 1u);
  using Write = std::pair<std::int64_t, PaperHoldings>;
  EXPECT_EQ(store.paper_writes, (std::vector<Write>{{buy.key, bought}, {sale.key, sold}, {next.key, later}}));
  // A sale whose write waits alone is written with the account it left.
  store.fail = true;
  testing::stdout_of([&] { sale = paper(Side::sell, Origin::stoploss, sold); });
  store.fail = false;
  EXPECT_TRUE(journal.write_unwritten());
  EXPECT_EQ(store.kept[sale.key].state, OrderState::filled);
  EXPECT_EQ(store.paper_account, sold);
  // Two sales the store refused, and the first still refused: the second,
  // and a paper order after them, wait for it (their accounts count it).
  const PaperHoldings sold_eth = {{"USDT", 100.0}, {"BTC/USDT", 1.05}};
  const PaperHoldings sold_btc = {{"USDT", 150.0}, {"BTC/USDT", 0.05}};
  store.fail = true;
  TrackedOrder first, second;
  testing::stdout_of([&] {
    first = paper(Side::sell, Origin::stoploss, sold_eth);
    second = paper(Side::sell, Origin::stoploss, sold_btc);
  });
  store.fail = false;
  store.fail_keys = {first.key};
  testing::stdout_of([&] {
    EXPECT_FALSE(journal.write_unwritten());
    EXPECT_THROW(paper(Side::buy, Origin::chat, {{"USDT", 50.0}, {"BTC/USDT", 1.05}}), JournalWriteError);
  });
  EXPECT_EQ(store.paper_account, sold);
  EXPECT_EQ(store.kept.count(second.key), 0u);
  EXPECT_EQ(journal.unwritten_paper(), (UnwrittenPaper{{first.key, sold_eth}, {second.key, sold_btc}}));
  store.fail_keys.clear();
  EXPECT_TRUE(journal.write_unwritten());
  EXPECT_EQ(std::vector<Write>(store.paper_writes.end() - 2, store.paper_writes.end()),
            (std::vector<Write>{{first.key, sold_eth}, {second.key, sold_btc}}));
}

// Kept across a restart: open orders are followed again, an ended one's
// report stays until delivered, then is forgotten after the retention.
TEST(OrderJournal, ARestartGoesOnWithWhatWasWrittenDown) {
  sim::ManualClock clock(1000.0);
  testing::MemoryOrderStore store;
  std::int64_t open_key = 0, ended_key = 0;
  {
    OrderJournal journal(clock, report);
    journal.open(&store);
    open_key = journal.begin(placing(Side::buy, Origin::chat)).key;
    journal.apply(open_key, OrderEvent::placed(json{{"id", "1000"}, {"status", "open"}, {"filled", 0.0}}));
    ended_key = journal.begin(placing(Side::sell, Origin::strategy)).key;
    journal.apply(ended_key, OrderEvent::placed(json{
                                 {"id", "1001"}, {"status", "closed"}, {"amount", 1.0}, {"filled", 1.0}}));
    // A store that fails costs the store's copy only: the journal goes on in memory.
    store.fail = true;
    const std::string out = testing::stdout_of([&] {
      journal.apply(open_key,
                    OrderEvent::looked_up(json{{"id", "1000"}, {"status", "open"}, {"filled", 0.5}}));
    });
    EXPECT_NE(out.find("ERROR - the buy order 1000 for ETH/BTC was not written down: "), std::string::npos)
        << out;
    store.fail = false;
  }
  OrderJournal after(clock, report);
  const std::string out = testing::stdout_of([&] { after.open(&store); });
  EXPECT_EQ(out, "- following the buy order 1000 for ETH/BTC again, as before the restart\n");
  ASSERT_EQ(after.active().size(), 1u);
  EXPECT_EQ(after.pending_buy("ETH/BTC")->key, open_key);
  // The ended sale's report is still to be delivered, and a listing that
  // still shows it changes nothing.
  ASSERT_EQ(after.undelivered().size(), 1u);
  EXPECT_EQ(after.undelivered()[0].report, "ended: 1001");
  EXPECT_TRUE(after.apply(ended_key, OrderEvent::listed(json{{"id", "1001"}, {"status", "open"}})).stale);
  EXPECT_EQ(after.get(ended_key)->state, OrderState::filled);
  // A new order gets a key of its own.
  EXPECT_GT(after.begin(placing(Side::buy, Origin::strategy)).key, ended_key);
  // Delivered, it stays for the retention window, then is forgotten.
  after.note_delivered(ended_key);
  EXPECT_TRUE(after.undelivered().empty());
  clock.advance(OrderJournal::kRetention);
  after.forget_past_retention();
  EXPECT_NE(after.get(ended_key), nullptr);
  clock.advance(1.0);
  after.forget_past_retention();
  EXPECT_EQ(after.get(ended_key), nullptr);
  EXPECT_EQ(store.kept.count(ended_key), 0u);
}

// A store written before the exchange's times were kept: a buy given up as
// never found 23 hours ago and a sale delivered 29.9 days ago, their times on
// this computer's clock only (right then), read at a start with that clock
// set 30 hours forward or 10 hours back. Until the exchange's clock is read
// nothing ends; then each time is read the late way: a window lasts as long
// as it should, or longer, never shorter.
TEST(OrderJournal, AKeptTimeWithoutItsExchangeStampEndsNothingEarly) {
  const double exchange_now = 1'700'000'000.0;
  for (const double ahead : {30 * 3600.0, -10 * 3600.0}) {
    SCOPED_TRACE(ahead);
    sim::ManualClock clock(exchange_now + ahead);
    testing::MemoryOrderStore store;
    TrackedOrder doubt = buy(OrderState::never_found);
    doubt.id.clear();
    doubt.sent_at = exchange_now - 23 * 3600.0;
    doubt.not_found = 3;
    doubt.not_found_since = doubt.sent_at + 60.0;
    doubt.ended_at = doubt.sent_at + 700.0;
    store.kept[1] = doubt;
    TrackedOrder old = sale(OrderState::filled, 1.0);
    old.key = 2;
    old.id = "1001";
    old.client_id = "qz2";
    old.ended_at = old.delivered_at = exchange_now - 29.9 * 86400.0;
    old.delivered = true;
    store.kept[2] = old;
    std::optional<double> offset;  // not read yet
    OrderJournal journal(clock, report);
    journal.set_exchange_offset([&] { return offset; });
    journal.open(&store);
    for (bool read : {false, true}) {
      if (read) offset = -ahead;
      journal.forget_past_retention();
      ASSERT_NE(journal.get(2), nullptr) << read;
      EXPECT_TRUE(journal.buy_in_doubt(*journal.get(1))) << read;
    }
    clock.advance(1.1 * 86400.0);
    EXPECT_FALSE(journal.buy_in_doubt(*journal.get(1)));
    journal.forget_past_retention();
    EXPECT_EQ(journal.get(2), nullptr);
  }
}

// Orders kept outside the store (a stop the store refused them at) are taken
// back at the start: one the store never had gets a key of its own (its old
// one may be taken since); of two that carry one client id the further
// stays, under the store's key, and a fill booked is never booked again.
TEST(OrderJournal, KeptOrdersAreTakenBackAndTheFurtherOfTwoStays) {
  auto with = [](TrackedOrder t, auto change) {
    change(t);
    return t;
  };
  const TrackedOrder open = sale(OrderState::open);
  struct Case {
    const char* name;
    std::optional<TrackedOrder> stored;
    TrackedOrder kept;
    OrderState state;  // what the journal and the store have after it
    double filled, booked;
    bool delivered;
    int not_found = 0;
  };
  auto looked_up = [&](int times) {
    return with(sale(OrderState::never_found), [times](auto& t) {
      t.not_found = times;
      t.not_found_since = 900.0;
    });
  };
  const Case cases[] = {
      {"unknown to the store", std::nullopt, unplaced(), OrderState::sending, 0.0, 0.0, false},
      {"its fill while the store refused", open, sale(OrderState::filled, 1.0), OrderState::filled, 1.0, 0.0,
       false},
      {"the store's delivered end stays",
       with(sale(OrderState::filled, 1.0), [](auto& t) { t.delivered = true; }), unplaced(),
       OrderState::filled, 1.0, 0.0, true},
      {"the larger fill, the store's booking",
       with(sale(OrderState::partly_filled, 0.5), [](auto& t) { t.booked = 0.5; }),
       sale(OrderState::partly_filled, 0.7), OrderState::partly_filled, 0.7, 0.5, false},
      {"the exchange's end over the bot's guess", sale(OrderState::never_found), sale(OrderState::cancelled),
       OrderState::cancelled, 0.0, 0.0, false},
      {"the look-ups counted while the store refused them", looked_up(2), looked_up(3),
       OrderState::never_found, 0.0, 0.0, false, 3},
      {"the store's look-ups when it counted more", looked_up(3), looked_up(2), OrderState::never_found, 0.0,
       0.0, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ManualClock clock(1000.0);
    testing::MemoryOrderStore store;
    if (c.stored) store.kept[7] = with(*c.stored, [](auto& t) { t.key = 7; });
    store.kept[8] = with(sale(OrderState::open), [](auto& t) {
      t.key = 8;
      t.id = "1001";
      t.client_id = "qz2";
    });
    OrderJournal journal(clock, report);
    testing::stdout_of([&] { journal.open(&store); });
    std::vector<std::int64_t> keys;
    testing::stdout_of([&] { keys = journal.take_in({with(c.kept, [](auto& t) { t.key = 8; })}); });
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], c.stored ? 7 : 9);
    EXPECT_TRUE(journal.is_written(keys[0]));
    for (const TrackedOrder& t : {*journal.get(keys[0]), store.kept.at(keys[0])}) {
      EXPECT_EQ(t.client_id, "qz1");
      EXPECT_EQ(t.state, c.state);
      EXPECT_EQ(t.filled, c.filled);
      EXPECT_EQ(t.booked, c.booked);
      EXPECT_EQ(t.delivered, c.delivered);
      EXPECT_EQ(t.not_found, c.not_found);
    }
    EXPECT_EQ(store.kept.at(8).client_id, "qz2");
  }
  // A store that refuses them keeps them unwritten until a write works.
  sim::ManualClock clock(1000.0);
  testing::MemoryOrderStore store;
  OrderJournal journal(clock, report);
  journal.open(&store);
  store.fail = true;
  std::vector<std::int64_t> keys;
  testing::stdout_of([&] { keys = journal.take_in({unplaced()}); });
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_FALSE(journal.is_written(keys[0]));
  EXPECT_EQ(journal.unwritten().size(), 1u);
  store.fail = false;
  EXPECT_TRUE(journal.write_unwritten());
  EXPECT_TRUE(journal.is_written(keys[0]));
  EXPECT_EQ(store.kept.at(keys[0]).client_id, "qz1");
}

TEST(OrderJournal, OnlyTheBotsOwnBuyHoldsBackAndOnlyStandingSalesLockCoins) {
  sim::ManualClock clock(1000.0);
  OrderJournal journal(clock, report);
  auto listed = [&](Side side, Origin origin, const char* id) {
    TrackedOrder t = placing(side, origin);
    t.id = id;
    return journal
        .adopt(t, OrderEvent::listed(json{{"id", id}, {"status", "open"}, {"amount", 1.0}, {"filled", 0.25}}))
        .key;
  };
  listed(Side::buy, Origin::outside, "9");
  EXPECT_EQ(journal.pending_buy("ETH/BTC"), nullptr);
  const std::int64_t bots = listed(Side::buy, Origin::bot, "10");
  EXPECT_EQ(journal.pending_buy("ETH/BTC")->key, bots);
  const std::int64_t sale_key = listed(Side::sell, Origin::outside, "11");
  EXPECT_EQ(journal.locked_lines("ETH/BTC"),
            std::vector<std::string>{"sell order for ETH/BTC: 0.75 ETH locked in order 11, not sold"});
  // Asked to cancel in this run: named by the cancel's own line, not as locked.
  EXPECT_TRUE(journal.locked_lines("ETH/BTC", {sale_key}).empty());
}

}  // namespace
}  // namespace qz
