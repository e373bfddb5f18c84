#include "qzstrat_base/setting_limits.h"

#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// A limit as the page writes it: 3, 0.5, -1.
std::string bound_text(double v) {
  const auto whole = static_cast<long long>(v);
  return static_cast<double>(whole) == v ? std::to_string(whole) : pyfmt("{}", v);
}

}  // namespace

std::string limit_text(const SettingLimit& limit) {
  const SettingLimit::Range& r = limit.range;
  switch (r.kind) {
    case SettingLimit::Kind::whole_from:
      return "a whole number from " + bound_text(r.low);
    case SettingLimit::Kind::between:
      return "a number, " + bound_text(r.low) + " to " + bound_text(r.high);
    case SettingLimit::Kind::below:
      return "a finite number below " + bound_text(r.high);
    case SettingLimit::Kind::percent:
      return "percent, " + bound_text(r.low) + " to " + bound_text(r.high) + " (more counts as " +
             bound_text(r.high) + ")";
  }
  return "";
}

}  // namespace qz
