// The USDT a QuadReg check spends on one new coin.
//
//   double r = qz::quadreg::reinvest_setting(config);        // "10%" -> 0.1
//   double b = qz::quadreg::buy_budget(1000.0, 4, 0.5, 4000.0);  // 250 x (4000/1000)^0.5 = 500
//
// The start balance is shared out over the buy slots of the market range; with
// a reinvest exponent r above 0 the share grows (or shrinks) with the account
// as (equity / start balance)^r.
#pragma once

#include <cstdint>
#include <string>

#include "qzstrat_base/reinvest.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::quadreg {

// The setting `reinvest` as an exponent from 0 to 0.5 (reinvest.h).
using qz::reinvest_setting;

// startbalance_usdt / maxcoins_tmp, scaled by (equity / startbalance_usdt)^reinvest
// when reinvest is above 0; 0.0 when maxcoins_tmp is 0 or less, and 0.0 with a
// log line when scaling meets an equity not above 0. Scaling by a start
// balance not above 0 throws std::invalid_argument naming it (the settings
// refuse that pair when they are loaded, see check_reinvest_settings).
double buy_budget(double startbalance_usdt, std::int64_t maxcoins_tmp, double reinvest, double equity);

// Refuses a start balance not above 0 while `reinvest` is above 0, for settings
// that hold both and read as numbers: prints the error naming section, key and
// value, waits 3 s and throws ExitRequest{1}. `section` names the settings.
void check_reinvest_settings(const StratConfig& config, const std::string& section);

}  // namespace qz::quadreg
