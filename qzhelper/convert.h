// Text-to-number conversions as Python's int() and float() read text:
// blanks around the number and a sign are allowed, the whole text must be
// consumed, to_int refuses "5.0", to_float accepts "inf", "nan" and exponents;
// no hex, no locale. A failure throws ConversionError naming key and value,
// both quoted and escaped as repr() does:
//   invalid literal for int() with base 10: '1\n2' (setting 'max_trades')
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz {

// An ordinary error (derives from std::exception): bad input, not a system fault.
class ConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::int64_t to_int(std::string_view text, std::string_view key = {});
double to_float(std::string_view text, std::string_view key = {});

}  // namespace qz
