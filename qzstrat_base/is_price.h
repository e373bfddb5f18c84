// What a candle matrix's close must be to count as a price: positive and
// finite. The missing-candle marker -1.0, 0.0, NaN and infinities are no
// price; readers carry the last price over them (qzstrat_base/price_view.h).
//
//   if (qz::is_price(close)) ...
#pragma once

#include <limits>

namespace qz {

// NaN fails both comparisons.
constexpr bool is_price(double x) { return x > 0.0 && x < std::numeric_limits<double>::infinity(); }

}  // namespace qz
