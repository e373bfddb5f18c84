// The setting `reinvest`: how much a strategy's buy budget follows the
// account's growth.
//
//   double r = qz::reinvest_setting(config);                  // "10%" -> 0.1
//   double b = qz::reinvest_scale(250.0, 0.5, 1000.0, 4000.0); // 250 x (4000/1000)^0.5 = 500
//
// With a reinvest exponent r above 0 a budget is scaled by
// (equity / start balance)^r; with r at 0 it stays as it is.
#pragma once

#include "qzhelper/known_settings.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// The setting `reinvest` as an exponent from 0 to 0.5: every "%" removed, the
// rest read as a number and divided by 100, then clamped ("60%" and "60" give
// 0.5, "-5%" gives 0). An absent key gives 0. Throws ConversionError for a
// text that holds no number and std::invalid_argument for a value that is not
// a text.
double reinvest_setting(const StratConfig& config);
inline constexpr KnownSetting kReinvestKeys[] = {{"reinvest"}};

// `budget` scaled by (equity / startbalance_usdt)^reinvest when reinvest is
// above 0, unchanged otherwise. Scaling needs a positive start balance and a
// positive equity: anything else throws std::invalid_argument naming the
// value, rather than giving inf or nan.
double reinvest_scale(double budget, double reinvest, double startbalance_usdt, double equity);

}  // namespace qz
