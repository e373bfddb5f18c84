#include "qzstrat_quadreg/buy_budget.h"

#include "qzstrat_base/reinvest.h"

namespace qz::quadreg {

double buy_budget(double startbalance_usdt, std::int64_t maxcoins_tmp, double reinvest, double equity) {
  if (maxcoins_tmp <= 0) return 0.0;
  return reinvest_scale(startbalance_usdt / static_cast<double>(maxcoins_tmp), reinvest, startbalance_usdt, equity);
}

}  // namespace qz::quadreg
