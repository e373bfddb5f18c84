// PLACEHOLDER: being written.
#include "qzhelper/pyformat.h"

namespace qz {
std::string pyformat(std::string_view, const std::vector<Value>&) { throw FormatError("not yet built"); }
std::string py_float_repr(double) { throw FormatError("not yet built"); }
std::string py_str(const Value&) { throw FormatError("not yet built"); }
}  // namespace qz
