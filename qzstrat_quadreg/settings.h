// Reading the strategy's settings where they are used (the shared readers of
// qzstrat_base, under the names this library's code uses).
//
//   double limit = qz::quadreg::setting_float(config, "trend_short_drop_limit");
//   std::int64_t n = qz::quadreg::setting_int(config, "len_min");
#pragma once

#include "qzstrat_base/settings_access.h"

namespace qz::quadreg {

using qz::setting;
using qz::setting_float;
using qz::setting_int;
using qz::setting_is_yes;

}  // namespace qz::quadreg
