// Arithmetic and row reads the two trend searches share.
#pragma once

#include <cstdint>
#include <vector>

#include "qzpairs/qzpair.h"

namespace qz::quadreg::internal {

// Division and remainder rounded toward minus infinity (C++ truncates).
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// The USDT prices (column 2) of the `count` rows that end with row `last_row`,
// oldest first.
inline std::vector<double> usdt_prices(const CandleView& rows, std::int64_t last_row, std::int64_t count) {
  std::vector<double> prices(static_cast<std::size_t>(count));
  for (std::int64_t j = 0; j < count; ++j)
    prices[static_cast<std::size_t>(j)] = rows(last_row - count + 1 + j, 2);
  return prices;
}

}  // namespace qz::quadreg::internal
