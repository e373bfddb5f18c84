#include "qzhelper/convert.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view key) {
  // Quoted and escaped: a NUL, a line end or a terminal escape in the value
  // must not cut, split or colour the message.
  std::string msg(what);
  msg += ": ";
  msg += py_repr(text);
  if (!key.empty()) {
    msg += " (setting ";
    msg += py_repr(key);
    msg += ")";
  }
  throw ConversionError(msg);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of ASCII digits starting at `pos`, allowing single underscores
// between digits as Python's int() and float() do ("1_000"). Appends the digits to `out`
// and returns how many there were; a misplaced underscore ends the run early
// and leaves `pos` on it, so the caller sees unconsumed text.
std::size_t digit_run(std::string_view s, std::size_t& pos, std::string& out) {
  std::size_t n = 0;
  while (pos < s.size()) {
    if (is_digit(s[pos])) {
      out += s[pos++];
      ++n;
    } else if (s[pos] == '_' && n > 0 && pos + 1 < s.size() && is_digit(s[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return n;
}

}  // namespace

std::int64_t to_int(std::string_view text, std::string_view key) {
  const std::string s = strip(text);
  std::size_t pos = 0;
  bool neg = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
  std::string digits;
  // Only ASCII digits: other scripts' digits and hex are refused.
  if (digit_run(s, pos, digits) == 0 || pos != s.size())
    fail("invalid literal for int() with base 10", text, key);
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (neg ? 1u : 0u);
  if (ec != std::errc() || mag > limit) fail("integer out of range for int()", text, key);
  if (neg) return static_cast<std::int64_t>(0 - mag);
  return static_cast<std::int64_t>(mag);
}

double to_float(std::string_view text, std::string_view key) {
  const std::string s = strip(text);
  std::size_t pos = 0;
  bool neg = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
  const double sign = neg ? -1.0 : 1.0;
  const std::string word = to_lower(std::string_view(s).substr(pos));
  if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
  if (word == "nan") return sign * std::numeric_limits<double>::quiet_NaN();

  // Decimal digits, one optional point, an optional exponent: no hex, no locale.
  std::string clean;
  std::size_t int_digits = digit_run(s, pos, clean);
  std::size_t frac_digits = 0;
  if (pos < s.size() && s[pos] == '.') {
    clean += s[pos++];
    frac_digits = digit_run(s, pos, clean);
  }
  if (int_digits + frac_digits == 0) fail("could not convert string to float", text, key);
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    clean += s[pos++];
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) clean += s[pos++];
    if (digit_run(s, pos, clean) == 0) fail("could not convert string to float", text, key);
  }
  if (pos != s.size()) fail("could not convert string to float", text, key);

  double v = 0.0;
  auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as Python's float() reads it.
    // Which one it is follows from the position of the first significant digit.
    std::size_t first = clean.find_first_of("123456789");
    std::size_t point = clean.find('.');
    std::size_t e = clean.find_first_of("eE");
    if (point == std::string::npos || point > e) point = e == std::string::npos ? clean.size() : e;
    long magnitude = first < point ? static_cast<long>(point - first - 1) : -static_cast<long>(first - point);
    if (e != std::string::npos) {
      // The exponent may be huge; clamp it while reading.
      long exp = 0;
      std::size_t i = e + 1;
      bool eneg = false;
      if (clean[i] == '+' || clean[i] == '-') eneg = clean[i++] == '-';
      for (; i < clean.size(); ++i) exp = std::min(exp * 10 + (clean[i] - '0'), 100000L);
      magnitude += eneg ? -exp : exp;
    }
    v = (first != std::string::npos && magnitude >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != clean.data() + clean.size()) {
    fail("could not convert string to float", text, key);
  }
  return sign * v;
}

}  // namespace qz
