// The USDT a QuadReg check spends on one new coin.
//
//   double r = qz::reinvest_setting(config);                 // "10%" -> 0.1 (reinvest.h)
//   double b = qz::quadreg::buy_budget(1000.0, 4, 0.5, 4000.0);  // 250 x (4000/1000)^0.5 = 500
//
// The start balance is shared out over the buy slots of the market range; with
// a reinvest exponent r above 0 the share grows (or shrinks) with the account
// as (equity / start balance)^r.
#pragma once

#include <cstdint>

#include "qzstrat_base/reinvest.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::quadreg {

// startbalance_usdt / maxcoins_tmp, scaled by (equity / startbalance_usdt)^reinvest
// when reinvest is above 0; 0.0 when maxcoins_tmp is 0 or less. Scaling needs a
// positive start balance and a positive equity: anything else throws
// std::invalid_argument naming the value, rather than giving inf or nan.
double buy_budget(double startbalance_usdt, std::int64_t maxcoins_tmp, double reinvest, double equity);

}  // namespace qz::quadreg
