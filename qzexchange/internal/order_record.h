// The pieces of an exchange's order record that every reader of one needs:
// its amounts as numbers, its id as the look-ups send it, and its text for
// the log (record_facts.h reads the rest into what the bot decides on).
//
//   const double filled = qz::internal::record_number(record["filled"], "filled");  // throws on no number
//
// Amounts are numbers or texts of decimal numbers; any other value (a text
// that is no number, a list) is an error that names the key, so a record
// that cannot be read is never taken as 0.
#pragma once

#include <string>

#include "qzexchange/client/types.h"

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

}  // namespace qz::internal
