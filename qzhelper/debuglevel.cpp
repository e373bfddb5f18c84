#include "qzhelper/debuglevel.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qzhelper/convert.h"

namespace qz {

void DebugLevel::set_from_text(std::string_view text, std::string_view key) {
  // Levels are only compared with >=, so a level beyond int is as chatty (or
  // as quiet) as the largest (smallest) int; it must not wrap around.
  const std::int64_t v = to_int(text, key);
  const std::int64_t lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  set(static_cast<int>(std::clamp(v, lo, hi)));
}

}  // namespace qz
