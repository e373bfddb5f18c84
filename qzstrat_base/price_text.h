// Number texts of the price-change report.
//
//   qz::coin_price_text(6500.0)      -> "6500.00"
//   qz::coin_price_text(0.0321)      -> "0.03210"
//   qz::price_change_percent(101.0, 100.0) -> 1.0
//   qz::change_sign(0.0)             -> "+"
#pragma once

#include <string>

namespace qz {

// The newest price with as many decimals as its size needs: two above 10,
// one more for every further power of ten down to 0.000001, and eight for
// anything at or below that (zero and the missing-candle marker included).
std::string coin_price_text(double price);

// Change in percent from `older` to `now`. An older price of 0.0 gives +inf or
// -inf, or nan when both are 0.0; the report shows these as they are.
double price_change_percent(double now, double older);

// "+" for a change of 0.0 or more, "" otherwise (a negative number carries its
// own minus sign, nan gets none).
std::string change_sign(double change);

}  // namespace qz
