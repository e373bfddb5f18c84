#include "qzhelper/value.h"

#include <cmath>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"

namespace qz {

std::int64_t Value::to_int(std::string_view key) const {
  if (is_text()) return qz::to_int(as_text(), key);
  if (is_int()) return as_int();
  if (is_bool()) return as_bool() ? 1 : 0;
  if (is_float()) {
    double d = as_float();
    if (!std::isfinite(d)) throw ConversionError("cannot convert float " + py_float_repr(d) + " to integer" +
                                                 (key.empty() ? "" : " (setting '" + std::string(key) + "')"));
    return static_cast<std::int64_t>(std::trunc(d));
  }
  throw ConversionError("int() argument must be a number or text, not 'None'" +
                        (key.empty() ? std::string() : " (setting '" + std::string(key) + "')"));
}

double Value::to_float(std::string_view key) const {
  if (is_text()) return qz::to_float(as_text(), key);
  if (is_float()) return as_float();
  if (is_int()) return static_cast<double>(as_int());
  if (is_bool()) return as_bool() ? 1.0 : 0.0;
  throw ConversionError("float() argument must be a number or text, not 'None'" +
                        (key.empty() ? std::string() : " (setting '" + std::string(key) + "')"));
}

std::string Value::to_text() const { return py_str(*this); }

}  // namespace qz
