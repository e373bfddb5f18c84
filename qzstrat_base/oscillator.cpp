#include "qzstrat_base/oscillator.h"

#include <algorithm>

namespace qz {

double ind_RSI(std::span<const double> mycandles) {
  const std::size_t maxidx = mycandles.size();
  // One value has no step to average over; neutral, like no movement.
  if (maxidx < 2) return 0.5;
  double sum_hi = 0.0;
  double sum_lo = 0.0;
  for (std::size_t k = 1; k < maxidx; ++k) {
    sum_hi += std::max(mycandles[k] - mycandles[k - 1], 0.0);
    sum_lo += std::max(mycandles[k - 1] - mycandles[k], 0.0);
  }
  const auto steps = static_cast<double>(maxidx - 1);
  sum_hi = sum_hi / steps;
  sum_lo = sum_lo / steps;
  if (sum_hi + sum_lo > 0.0) return sum_hi / (sum_hi + sum_lo);
  return 0.5;
}

}  // namespace qz
