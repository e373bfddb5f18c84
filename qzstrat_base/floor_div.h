// Division and remainder rounded toward minus infinity, as the window
// searches count their windows (C++ truncates toward zero).
#pragma once

#include <cstdint>

namespace qz {

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace qz
