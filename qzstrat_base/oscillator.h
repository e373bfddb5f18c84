// The relative strength of a series as a fraction: the mean gain per step
// over the mean gain plus the mean loss, 0.5 when nothing moved.
//
//   qz::ind_RSI(std::vector<double>{1.0, 3.0, 2.0}) == 2.0 / 3.0
#pragma once

#include <span>

namespace qz {

// 1.0 when every step rises, 0.0 when every step falls, 0.5 without
// movement. Fewer than two values have no step: 0.5.
double ind_RSI(std::span<const double> mycandles);

}  // namespace qz
