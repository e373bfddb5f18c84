/*
 * Turns prices and price changes into the numbers and sign text of a report, without keeping any
 * state.
 */
#include "qzstrat_base/price_text.h"

#include <cmath>
#include <limits>

#include "qzhelper/pyformat.h"

namespace qz {

std::string coin_price_text(double price) {
  struct Step {
    double above;
    const char* format;
  };
  // The limits must fall from entry to entry, since the first one exceeded wins: 0.5 fails 10.0
  // and 1.0, passes 0.1 and becomes "0.5000". NaN exceeds none and takes the fallback below.
  static constexpr Step kSteps[] = {
      {10.0, "{0:5.2f}"},  {1.0, "{0:5.3f}"},    {0.1, "{0:6.4f}"},      {0.01, "{0:7.5f}"},
      {0.001, "{0:8.6f}"}, {0.0001, "{0:9.7f}"}, {0.00001, "{0:10.8f}"}, {0.000001, "{0:11.9f}"},
  };
  for (const Step& s : kSteps) {
    if (price > s.above) return pyfmt(s.format, price);
  }
  return pyfmt("{0:10.8f}", price);
}

double price_change_percent(double now, double older) {
  double diff = now - older;
  if (older == 0.0) {
    // What the division would give, spelled out instead of dividing by zero.
    if (diff == 0.0 || std::isnan(diff)) return std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // signbit() also tells -0.0 from 0.0, so a rise from -0.0 gives -inf.
    return std::signbit(diff) != std::signbit(older) ? -inf : inf;
  }
  return diff * 100.0 / older;
}

std::string change_sign(double change) { return change >= 0.0 ? "+" : ""; }

}  // namespace qz
