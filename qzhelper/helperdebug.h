// The debug level of the qzhelper library: 0 at load, set once at start-up
// from the key "debug_qzhelper" of section "debug", read afterwards.
//
//   qz::hlpr_setdebug(config["debug"]["debug_qzhelper"]);
//   if (qz::helper::dbg_module >= 1) qz::print("...");
#pragma once

#include "qzhelper/debuglevel.h"
#include "qzhelper/value.h"

namespace qz {

namespace helper {
extern DebugLevel dbg_module;
}  // namespace helper

// Sets the level from a setting: a text holding a whole number (sign and
// blanks allowed), or a number (a float is truncated toward zero). Anything
// else throws ConversionError and keeps the previous level.
void hlpr_setdebug(const Value& debug);
int hlpr_getdebug();

}  // namespace qz
