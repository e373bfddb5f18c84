// What an exchange's order record says of an order, read one way for the
// placement's answer, its second look and the look-ups of later runs.
//
//   const qz::internal::RecordFacts f = qz::internal::read_order_record(record);
//   if (f.error) ...            // a value that is no number: nothing taken as 0
//   if (f.filled) ...           // "filled" was there and not null
//
// Amounts are numbers or texts of decimal numbers; any other value (null
// "amount", a text that is no number, a list) is an error that names the key,
// so a record that cannot be read is never taken as 0.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "qzexchange/client/types.h"
#include "qzexchange/qzexchange.h"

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

struct RecordFacts {
  std::optional<std::string> id;         // order_id_of "id"
  std::optional<std::string> client_id;  // "clientOrderId", when a text
  std::optional<std::string> status;     // "status", when a text
  std::optional<double> amount;          // "amount" (null throws)
  std::optional<double> filled;          // "filled", when not null
  std::optional<double> cost;            // "cost", when not null
  // The first value that could not be read; the keys are read in the order
  // above and those after it are left out.
  std::exception_ptr error;
};

// The keys the record holds; a record that is no map holds none.
RecordFacts read_order_record(const OrderRecord& record);

// What the record says of an order placed, written into `p`: its ids, the
// amount placed and filled, the quote amount filled and the status (only
// what the record holds). Returns the facts read; a value that cannot be
// read throws after the keys before it were written.
RecordFacts read_record(const OrderRecord& record, Placement& p);

}  // namespace qz::internal
