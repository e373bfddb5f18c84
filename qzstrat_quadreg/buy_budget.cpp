/*
 * Splits the start balance evenly over the buy slots and lets reinvest_scale adjust that share by
 * the equity. Slot count and equity are tested first, so both cases end in a budget of 0.0 instead
 * of an error. The settings check stops a start balance that cannot be scaled by before any budget
 * is computed from it.
 */
#include "qzstrat_quadreg/buy_budget.h"

#include <stdexcept>
#include <string>

#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_quadreg/quadreg_lib.h"

namespace qz::quadreg {

double buy_budget(double startbalance_usdt, std::int64_t maxcoins_tmp, double reinvest, double equity) {
  // Must stay ahead of the division and of the equity test: without slots there is neither a
  // division by zero nor a warning.
  if (maxcoins_tmp <= 0) return 0.0;
  const double share = startbalance_usdt / static_cast<double>(maxcoins_tmp);
  // 0 to the power r is a valid budget: nothing left, nothing to buy with.
  if (reinvest > 0.0 && startbalance_usdt > 0.0 && !(equity > 0.0)) {
    logger()->warn(
        pyfmt("strat_execute: equity is {}; with a reinvest of {} the buy budget is 0.0", equity, reinvest));
    return 0.0;
  }
  return reinvest_scale(share, reinvest, startbalance_usdt, equity);
}

void check_reinvest_settings(const StratConfig& config, const std::string& section) {
  auto start = config.find("startbalance_usdt");
  if (start == config.end() || !config.contains("reinvest")) return;
  double startbalance_usdt = 0.0, reinvest = 0.0;
  try {
    startbalance_usdt = start->second.to_float("startbalance_usdt");
    reinvest = reinvest_setting(config);
  } catch (const std::invalid_argument&) {
    return;  // a value without a number reading fails where it is read
  }
  // Negated so that a NaN start balance is refused as well.
  if (reinvest > 0.0 && !(startbalance_usdt > 0.0)) {
    print(pyfmt(
        "\nError in config section '{}' - \"startbalance_usdt\": \"{}\" must be above 0 while \"reinvest\" "
        "(\"{}\") is above 0",
        section, start->second.to_text(), config.at("reinvest").to_text()));
    default_sleeper().sleep(3);
    throw ExitRequest{1};
  }
}

}  // namespace qz::quadreg
