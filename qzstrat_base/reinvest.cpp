/*
 * Reads a percentage text into an exponent and raises the account's growth ratio to it to scale a
 * buy budget; the two steps share no state, so the caller carries the exponent between them.
 */
#include "qzstrat_base/reinvest.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

double reinvest_setting(const StratConfig& config) {
  auto it = config.find("reinvest");
  if (it == config.end()) return 0.0;
  const Value& v = it->second;
  if (!v.is_text()) {
    throw std::invalid_argument("setting 'reinvest' must be a text such as \"10%\", not " + py_str(v));
  }
  // A text without "%" reads as it stands, through the reading the strategy
  // keeps of it, instead of being copied and converted at every check.
  const std::string& text = v.as_text();
  double reinvest = (text.find('%') == std::string::npos ? v.to_float("reinvest")
                                                         : to_float(replace_all(text, "%", ""), "reinvest")) /
                    100.0;
  if (reinvest > 0.5) reinvest = 0.5;
  if (reinvest < 0.0) reinvest = 0.0;
  return reinvest;
}

double reinvest_scale(double budget, double reinvest, double startbalance_usdt, double equity) {
  // Negated so that nan also returns the budget unchanged. This comes before the balance checks,
  // so without reinvest a zero start balance or equity does not throw.
  if (!(reinvest > 0.0)) return budget;
  if (!(startbalance_usdt > 0.0)) {
    throw std::invalid_argument(
        pyfmt("strat_execute: startbalance_usdt is {}; a reinvest of {} needs a positive start balance to "
              "scale the "
              "buy budget with",
              startbalance_usdt, reinvest));
  }
  if (!(equity > 0.0)) {
    throw std::invalid_argument(pyfmt(
        "strat_execute: equity is {}; a reinvest of {} needs a positive equity to scale the buy budget with",
        equity, reinvest));
  }
  // A ratio below 1 shrinks the budget: 250 with equity 250, start 1000 and exponent 0.5 gives 250
  // x 0.25^0.5 = 125.
  return budget * std::pow(equity / startbalance_usdt, reinvest);
}

}  // namespace qz
