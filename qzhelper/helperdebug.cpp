#include "qzhelper/helperdebug.h"

namespace qz {

namespace helper {
DebugLevel dbg_module;
}  // namespace helper

void hlpr_setdebug(const Value& debug) {
  // Convert first, so a bad setting leaves the level as it was.
  helper::dbg_module.set_clamped(debug.to_int("debug_qzhelper"));
}

int hlpr_getdebug() { return helper::dbg_module; }

}  // namespace qz
