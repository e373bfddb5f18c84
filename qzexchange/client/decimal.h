// Amounts and prices rounded to an exchange's lot step and price tick in
// decimal arithmetic, as the exchange checks them ("value % step == 0" on the
// decimal texts). Binary arithmetic gets this wrong: 0.3 is no exact multiple of
// 0.001 as a double, and 1.001 / 0.001 floors to 1000.
//
//   qz::round_to_step(1.001, "0.00100000", qz::StepRounding::down)     -> "1.001"
//   qz::round_to_step(0.0312345, "0.000001", qz::StepRounding::nearest) -> "0.031235"
//   qz::decimal_text(1e-05)                                            -> "0.00001"
//   qz::price_on_tick(0.0309996, "0.000001")                           -> "0.031"
#pragma once

#include <string>
#include <string_view>

namespace qz {

enum class StepRounding { down, nearest };

// The double's shortest round-trip decimal form, without an exponent.
// Throws std::invalid_argument for nan, inf and magnitudes beyond 1e20.
std::string decimal_text(double value);

// `value` rounded to a multiple of `step` (a decimal text such as "0.001" or
// "1"): down toward zero, or to the nearest multiple (halves away from zero).
// An empty step or "0" leaves the value as decimal_text gives it. Throws
// std::invalid_argument for a step that is no positive decimal number and for
// values out of range.
std::string round_to_step(double value, std::string_view step, StepRounding mode);

// An order's figures as an exchange reads them: the amount down to the
// market's lot step, a limit price to its nearest tick (the client sends
// these texts; the account follows the order at them). Throw as
// round_to_step.
inline std::string amount_on_step(double amount, std::string_view step) {
  return round_to_step(amount, step, StepRounding::down);
}
inline std::string price_on_tick(double price, std::string_view tick) {
  return round_to_step(price, tick, StepRounding::nearest);
}

// -1, 0, 1 as the decimal texts a < b, a == b, a > b. Throws std::invalid_argument
// for a text that is no decimal number.
int compare_decimal(std::string_view a, std::string_view b);

}  // namespace qz
