#include "qzhelper/helperdebug.h"

namespace qz {

namespace helper {
DebugLevel dbg_module;
}  // namespace helper

void hlpr_setdebug(const Value& debug) {
  // Convert first, so a bad setting leaves the level as it was.
  const auto level = debug.to_int("debug_qzhelper");
  helper::dbg_module.set(static_cast<int>(level));
}

int hlpr_getdebug() { return helper::dbg_module; }

}  // namespace qz
