/*
 * Reads a settings value as an integer, a float or text, choosing by the kind it holds. The two
 * number conversions first look for a reading stored by keep_readings and otherwise convert anew;
 * none, and text that is no number, end in a ConversionError.
 */
#include "qzhelper/value.h"

#include <cmath>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

std::string setting_suffix(std::string_view key) {
  return key.empty() ? std::string() : " (setting '" + std::string(key) + "')";
}

}  // namespace

std::int64_t Value::to_int(std::string_view key) const {
  // The bit is set for texts only, so other kinds fall through to the tests below.
  if (kept_ & kIntKept) return int_reading_;
  if (is_text()) return qz::to_int(as_text(), key);
  if (is_int()) return as_int();
  if (is_bool()) return as_bool() ? 1 : 0;
  if (is_float()) {
    double d = as_float();
    if (std::isnan(d)) throw ConversionError("cannot convert float NaN to integer" + setting_suffix(key));
    if (std::isinf(d))
      throw ConversionError("cannot convert float infinity to integer" + setting_suffix(key));
    // Outside the 64-bit range the cast would be undefined.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      throw ConversionError("integer out of range for int(): " + py_float_repr(d) + setting_suffix(key));
    // Drops the fraction toward zero: -2.7 becomes -2.
    return static_cast<std::int64_t>(std::trunc(d));
  }
  throw ConversionError("int() argument must be a number or text, not 'None'" + setting_suffix(key));
}

double Value::to_float(std::string_view key) const {
  if (kept_ & kFloatKept) return float_reading_;
  if (is_text()) return qz::to_float(as_text(), key);
  if (is_float()) return as_float();
  if (is_int()) return static_cast<double>(as_int());
  if (is_bool()) return as_bool() ? 1.0 : 0.0;
  throw ConversionError("float() argument must be a number or text, not 'None'" + setting_suffix(key));
}

std::string Value::to_text() const { return py_str(*this); }

void Value::keep_readings() {
  // Forgets earlier readings first, so a repeated call starts afresh.
  kept_ = 0;
  if (!is_text()) return;
  // Most settings texts hold no whole number ("0.5") or no number at all
  // ("yes"): their failed readings cost one throw here, once per load.
  try {
    float_reading_ = qz::to_float(as_text());
    kept_ |= kFloatKept;
  } catch (const ConversionError&) {
  }
  // Tried apart from the float: "12" keeps both readings, "0.5" only the float.
  try {
    int_reading_ = qz::to_int(as_text());
    kept_ |= kIntKept;
  } catch (const ConversionError&) {
  }
}

}  // namespace qz
