// The one formatter for the system's message texts. It behaves as Python's
// str.format for the placeholders the texts use:
//   "{}"  "{0:s}" "{2:d}" "{4:f}" "{1:3.1f}" "{0:>10s}" "{1:<10s}" "{0:10s}"
//   "{0:04d}" "{2:b}" "{0:8.2}" "{0:.0f}" and "{{" / "}}".
//
//   qz::pyfmt("{0} costs {1:3.1f}", "ETH/BTC", 2.25) -> "ETH/BTC costs 2.2"
//   qz::pyfmt("{}", 1e-5)                             -> "1e-05"
//   qz::pyfmt("{}", true)                             -> "True"
//
// Floats in "{}" are the shortest text that reads back to the same value,
// always with "." or an exponent; fixed formats round half to even on the exact
// binary value; "nan", "inf", "-inf". A bad placeholder, a missing argument,
// mixing "{}" with numbered fields, or a type that does not fit the format spec
// throws FormatError naming the format text. Fields name an argument by
// position only (no "{0.attr}" or "{0[1]}"); "!s"/"!r"/"!a" and nested fields in
// the format spec ("{0:>{1}}") work as in Python's str.format.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/value.h"

namespace qz {

class FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::string pyformat(std::string_view fmt, const std::vector<Value>& args);

template <class... Args>
std::string pyfmt(std::string_view fmt, const Args&... args) {
  return pyformat(fmt, std::vector<Value>{Value(args)...});
}

// Python's repr()/str() of a float (shortest round-trip digits): "0.0", "100000.0", "1e-05", "1e+16", "nan".
std::string py_float_repr(double d);
// repr() of a text: quoted, with backslash escapes for the quote, the
// backslash, control and other unprintable characters ("'1\\n2'", "'a\\x1b[0m'");
// bytes that are no UTF-8 show as "\\xNN". With ascii_only it is ascii():
// every non-ASCII character escaped too ("'\\xfcber'"). Safe to put into one
// line of a message or log whatever the text holds.
std::string py_repr(std::string_view text, bool ascii_only = false);
// str() of any value: text unchanged, "True"/"False", "None", ints, float repr.
std::string py_str(const Value& v);

}  // namespace qz
