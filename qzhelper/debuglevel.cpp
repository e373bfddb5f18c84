#include "qzhelper/debuglevel.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qzhelper/convert.h"

namespace qz {

void DebugLevel::set_clamped(std::int64_t level) {
  const std::int64_t lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  set(static_cast<int>(std::clamp(level, lo, hi)));
}

void DebugLevel::set_from_text(std::string_view text, std::string_view key) {
  set_clamped(to_int(text, key));
}

}  // namespace qz
