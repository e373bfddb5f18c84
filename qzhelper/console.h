// Console output: the original prints notices to standard output, one line a
// call. Everything goes through here so tests can capture it.
//   qz::print(qz::pyfmt("having now {} lines", n));
#pragma once

#include <string_view>

namespace qz {

// Writes text and a line break to standard output and flushes.
void print(std::string_view text);

}  // namespace qz
