#include "qzhelper/convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "qzhelper/strings.h"

namespace qz {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view key) {
  std::string msg = "invalid literal for ";
  msg += what;
  msg += ": '";
  msg += text;
  msg += "'";
  if (!key.empty()) {
    msg += " (setting '";
    msg += key;
    msg += "')";
  }
  throw ConversionError(msg);
}

// The original allows single underscores between digits ("1_000"); the
// settings never use them, so they are refused like any other stray character.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::int64_t to_int(std::string_view text, std::string_view key) {
  std::string s = strip(text);
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (!all_digits(body)) fail("int() with base 10", text, key);
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), mag);
  if (ec != std::errc() || p != body.data() + body.size() ||
      mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (neg ? 1u : 0u))
    fail("int() with base 10 (out of range)", text, key);
  if (neg) return mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
  return static_cast<std::int64_t>(mag);
}

double to_float(std::string_view text, std::string_view key) {
  std::string s = strip(text);
  std::string_view body = s;
  bool neg = false;
  std::string_view unsigned_part = body;
  if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-')) {
    neg = unsigned_part[0] == '-';
    unsigned_part.remove_prefix(1);
  }
  std::string lower = to_lower(unsigned_part);
  if (lower == "inf" || lower == "infinity")
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // Only decimal digits, one point, and an exponent: no hex, no locale.
  std::size_t i = 0;
  const std::string& u = lower;
  std::size_t digits = 0;
  while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++digits;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) fail("float()", text, key);
  if (i < u.size() && u[i] == 'e') {
    ++i;
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++ed;
    if (ed == 0) fail("float()", text, key);
  }
  if (i != u.size()) fail("float()", text, key);
  double v = 0.0;
  auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
  if (p != u.data() + u.size()) fail("float()", text, key);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as the original does.
    v = std::strtod(u.c_str(), nullptr);
  }
  return neg ? -v : v;
}

}  // namespace qz
