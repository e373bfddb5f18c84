// What an exchange's order record says of an order, read one way for the
// placement's answer, its second look and the look-ups of later runs.
//
//   qz::TrackedOrder order = ...;
//   const bool told = qz::internal::read_record(record, order);  // throws on a value that is no number
//
// Amounts are numbers or texts of decimal numbers; any other value (null
// "amount", a text that is no number, a list) is an error that names the key,
// so a record that cannot be read is never taken as 0.
#pragma once

#include <string>

#include "qzexchange/client/types.h"
#include "qzexchange/order.h"

namespace qz::internal {

// An amount of the record: a number as it is, a text parsed as Python's
// `float()` reads it; anything else throws std::invalid_argument.
double record_number(const OrderRecord& value, const char* key);

// The record as one line of the log: its JSON text without control characters.
std::string record_text(const OrderRecord& record);

// The order id as the second look and the later look-ups send it: an
// integer's decimal text, another number cut to its whole part, a text of a
// whole decimal number as Python's `int()` reads it; any other value as given
// (a text unchanged, anything else as its JSON text).
std::string order_id_of(const OrderRecord& id);

// What an exchange's record says of an order, written into `order`: each
// key the record holds replaces the order's value ("id" when not empty,
// "clientOrderId" when the order has none yet, "status", "amount", "filled",
// "cost"); what it lacks is left as it was. Returns whether it told the
// amount filled ("filled" there and not null). A value that cannot be read
// throws after the keys before it were written; a record that is no map
// holds none.
bool read_record(const OrderRecord& record, TrackedOrder& order);

// A followed order as a later record of it tells it, into `now`: its status,
// cost and fill as the record says them (none, none and `filled_untold`
// when it does not), its amount placed from the record when it gives one
// (else as before), the rest as `before`. Returns whether it told the fill;
// throws as read_record.
bool read_anew(const OrderRecord& record, const TrackedOrder& before, double filled_untold,
               TrackedOrder& now);

}  // namespace qz::internal
