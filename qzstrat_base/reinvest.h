// The setting `reinvest`: how much a strategy's buy budget follows the
// account's growth.
//
//   double r = qz::reinvest_setting(config);        // "10%" -> 0.1
#pragma once

#include "qzstrat_base/strategy_types.h"

namespace qz {

// The setting `reinvest` as an exponent from 0 to 0.5: every "%" removed, the
// rest read as a number and divided by 100, then clamped ("60%" and "60" give
// 0.5, "-5%" gives 0). An absent key gives 0. Throws ConversionError for a
// text that holds no number and std::invalid_argument for a value that is not
// a text.
double reinvest_setting(const StratConfig& config);

}  // namespace qz
