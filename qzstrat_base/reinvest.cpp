#include "qzstrat_base/reinvest.h"

#include <stdexcept>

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
  double reinvest = to_float(replace_all(v.as_text(), "%", ""), "reinvest") / 100.0;
  if (reinvest > 0.5) reinvest = 0.5;
  if (reinvest < 0.0) reinvest = 0.0;
  return reinvest;
}

}  // namespace qz
