// An exchange's order record read once into what the bot decides on, typed:
// the transition, the adoption of a listed order, the paper fill, the open
// orders of a market and the chat's /delorder all read a record through it.
// The record itself stays as the client gave it, for the log and the chat.
//
//   const qz::RecordFacts f = qz::record_facts(record);
//   if (!f.unreadable.empty()) ...;            // "'filled' is no number": nothing of it is taken
//   if (f.state == qz::OrderState::filled) ...;
//   const double filled = f.filled.value_or(0.0);
//
// A key that is missing or null tells nothing. Texts (id aside) are taken
// only as texts. Figures are numbers or texts of decimal numbers, each read
// as Python's `float()` reads it; a figure that is no number or not finite
// is none, and the first such of the amounts says why in `unreadable`.
#pragma once

#include <optional>
#include <string>

#include "qzexchange/client/types.h"
#include "qzexchange/order/order.h"
#include "qzhelper/side.h"

namespace qz {

struct RecordFacts {
  std::string id;                   // as the look-ups send it; "" when the record names none
  std::string client_id;            // "" when it names none
  std::string symbol;               // the pair it names; "" when none
  std::optional<OrderState> state;  // none: no status, or one that names no state
  bool tells_side = false;          // it gives a side as a text (even a word of no side)
  std::optional<Side> side;         // none: no side, or a word of none
  std::optional<std::string> type;  // "limit", "market"; none when it gives no text
  std::optional<double> amount, filled, cost;
  std::string unreadable;  // why an amount, fill or cost could not be read ("" when each could)
  std::optional<double> price;
  std::optional<double> created_ms;  // the exchange's creation time, ms since the epoch
};

// `record` read; a record that is no map tells nothing (`unreadable` says so).
RecordFacts record_facts(const OrderRecord& record);

}  // namespace qz
