// Every field of an order as one text, for tests that compare orders whole
// (what a store or a file gives back against what was put in), and an
// order with every field set.
//
//   EXPECT_EQ(qz::testing::order_text(back), qz::testing::order_text(qz::testing::every_field_set()));
//
// Header-only. Written out field by field, apart from any list the code
// keeps of them: a field a list leaves out shows as a difference here.
#pragma once

#include <string>

#include "qzexchange/order/order.h"
#include "qzhelper/pyformat.h"

namespace qz::testing {

inline std::string order_text(const TrackedOrder& t) {
  return pyfmt("key={} id={} client_id={} pairname={} type={} side={} origin={} state={} ", t.key, t.id,
               t.client_id, t.pairname, t.type, side_text(t.side), origin_text(t.origin),
               state_text(t.state)) +
         pyfmt("amount={} filled={} cost={} price={} sent_at={} sent_on_exchange={} booked={} ", t.amount,
               t.filled, t.cost, t.price, t.sent_at, t.sent_on_exchange, t.booked) +
         pyfmt("booked_cost={} not_found={} not_found_since={} odd_answers={} odd_answer={} ", t.booked_cost,
               t.not_found, t.not_found_since, t.odd_answers, t.odd_answer) +
         pyfmt("ended_at={} report_tag={} report={} delivered={} delivered_at={} ", t.ended_at, t.report_tag,
               t.report, t.delivered, t.delivered_at) +
         pyfmt("not_found_on_exchange={} ended_on_exchange={} delivered_on_exchange={}",
               t.not_found_on_exchange, t.ended_on_exchange, t.delivered_on_exchange);
}

// A stop-loss sale that filled 0.25 of 2 ETH, every field set, each to a
// value of its own (a text that would end an SQL statement among them).
inline TrackedOrder every_field_set() {
  TrackedOrder t;
  t.key = 4;
  t.id = "1000";
  t.client_id = "qz0123456789abcdef";
  t.pairname = "ETH/BTC";
  t.type = "market";
  t.side = Side::sell;
  t.origin = Origin::stoploss;
  t.state = OrderState::partly_filled;
  t.amount = 2.0;
  t.filled = 0.25;
  t.cost = 0.015;
  t.price = 0.06;
  t.sent_at = 1700000000.5;
  t.sent_on_exchange = 1699985600.25;
  t.booked = 0.125;
  t.booked_cost = 0.0075;
  t.not_found = 2;
  t.not_found_since = 1700000100.0;
  t.odd_answers = 3;
  t.odd_answer = "x'); DROP TABLE orders; --";
  t.ended_at = 1700000200.0;
  t.report_tag = "[EURO]";
  t.report = "<b>sold</b> 0.2500 of 2.0000";
  t.delivered = true;
  t.delivered_at = 1700000300.0;
  t.not_found_on_exchange = 1699985700.25;
  t.ended_on_exchange = 1699985800.25;
  t.delivered_on_exchange = 1699985900.25;
  return t;
}

}  // namespace qz::testing
