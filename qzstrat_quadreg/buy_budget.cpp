#include "qzstrat_quadreg/buy_budget.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::quadreg {

double reinvest_setting(const StratConfig& config) {
  auto it = config.find("reinvest");
  if (it == config.end()) return 0.0;
  const Value& v = it->second;
  if (!v.is_text()) {
    throw std::invalid_argument("setting 'reinvest' must be a text such as \"10%\", not " + py_str(v));
  }
  double reinvest = to_float(replace_all(v.as_text(), "%", ""), "reinvest") / 100.0;
  if (reinvest > 0.5) reinvest = 0.5;
  if (reinvest < 0.0) reinvest = 0.0;
  return reinvest;
}

double buy_budget(double startbalance_usdt, std::int64_t maxcoins_tmp, double reinvest, double equity) {
  if (maxcoins_tmp <= 0) return 0.0;
  double buybalance_usdt = startbalance_usdt / static_cast<double>(maxcoins_tmp);
  if (reinvest > 0.0) {
    if (!(startbalance_usdt > 0.0)) {
      throw std::invalid_argument(pyfmt(
          "strat_execute: startbalance_usdt is {}; a reinvest of {} needs a positive start balance to scale the buy "
          "budget with",
          startbalance_usdt, reinvest));
    }
    if (!(equity > 0.0)) {
      throw std::invalid_argument(pyfmt(
          "strat_execute: equity is {}; a reinvest of {} needs a positive equity to scale the buy budget with", equity,
          reinvest));
    }
    buybalance_usdt = buybalance_usdt * std::pow(equity / startbalance_usdt, reinvest);
  }
  return buybalance_usdt;
}

}  // namespace qz::quadreg
