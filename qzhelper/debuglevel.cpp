#include "qzhelper/debuglevel.h"

#include "qzhelper/convert.h"

namespace qz {

void DebugLevel::set_from_text(std::string_view text, std::string_view key) {
  set(static_cast<int>(to_int(text, key)));
}

}  // namespace qz
