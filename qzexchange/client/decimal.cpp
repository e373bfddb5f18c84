#include "qzexchange/client/decimal.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace qz {

namespace {

using Int = __int128;

// A decimal number as sign, digits and the count of digits after the point.
struct Dec {
  bool negative = false;
  Int units = 0;  // value = units / 10^scale
  int scale = 0;
};

constexpr int kMaxDigits = 36;  // well inside __int128

Int pow10(int n) {
  Int p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// "12.5", "-0.001", "1e-05", "1.5E+3"; nothing else.
Dec parse(std::string_view text) {
  auto fail = [&] {
    throw std::invalid_argument("'" + std::string(text.substr(0, 40)) + "' is no decimal number");
  };
  Dec d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  std::string digits;
  int frac = 0;
  bool point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (digits.empty() && c == '0') {
        if (point) ++frac;
        continue;  // leading zeros carry no digit
      }
      digits += c;
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) fail();
  int exponent = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') fail();
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) eneg = text[i++] == '-';
    if (i == text.size()) fail();
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9' || exponent > 1000) fail();
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (eneg) exponent = -exponent;
  }
  // Trailing zeros after the point add nothing.
  while (frac > 0 && !digits.empty() && digits.back() == '0') {
    digits.pop_back();
    --frac;
  }
  int scale = frac - exponent;
  if (scale < 0) {
    digits.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  if (digits.empty()) return Dec{d.negative, 0, 0};
  if (static_cast<int>(digits.size()) > kMaxDigits || scale > kMaxDigits) {
    throw std::invalid_argument("decimal number out of range");
  }
  for (char c : digits) d.units = d.units * 10 + (c - '0');
  d.scale = scale;
  return d;
}

Int rescale(const Dec& d, int scale) {
  if (scale - d.scale > kMaxDigits) throw std::invalid_argument("decimal number out of range");
  const Int p = pow10(scale - d.scale);
  if (d.units != 0 && d.units > (static_cast<Int>(1) << 120) / p)
    throw std::invalid_argument("decimal number out of range");
  return d.units * p;
}

std::string format(bool negative, Int units, int scale) {
  std::string digits;
  if (units == 0) digits = "0";
  while (units > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(units % 10)));
    units /= 10;
  }
  if (scale > 0) {
    if (static_cast<int>(digits.size()) <= scale)
      digits.insert(0, static_cast<std::size_t>(scale + 1) - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (negative && digits != "0") digits.insert(0, "-");
  return digits;
}

}  // namespace

std::string decimal_text(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e20) {
    throw std::invalid_argument(fmt::format("number {} out of range", value));
  }
  const Dec d = parse(fmt::format("{}", value));
  return format(d.negative, d.units, d.scale);
}

std::string round_to_step(double value, std::string_view step, StepRounding mode) {
  std::string plain = decimal_text(value);
  if (step.empty()) return plain;
  const Dec s = parse(step);
  if (s.negative) throw std::invalid_argument("step '" + std::string(step.substr(0, 40)) + "' is negative");
  if (s.units == 0) return plain;
  const Dec v = parse(plain);
  const int scale = std::max(v.scale, s.scale);
  const Int vu = rescale(v, scale);
  const Int su = rescale(s, scale);
  Int q = vu / su;
  if (mode == StepRounding::nearest && 2 * (vu % su) >= su) ++q;
  return format(v.negative, q * su, scale);
}

int compare_decimal(std::string_view a, std::string_view b) {
  const Dec x = parse(a);
  const Dec y = parse(b);
  const int scale = std::max(x.scale, y.scale);
  const Int xs = (x.negative ? -1 : 1) * rescale(x, scale);
  const Int ys = (y.negative ? -1 : 1) * rescale(y, scale);
  return xs < ys ? -1 : (xs > ys ? 1 : 0);
}

}  // namespace qz
