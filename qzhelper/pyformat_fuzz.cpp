// The formatter's format-text parser on any format text, with one argument of
// each kind: a text or FormatError. repr() and ascii() of the input are one
// line; ascii() is all ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/pyformat.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const bool ascii_only : {false, true}) {
    const std::string r = qz::py_repr(text, ascii_only);
    for (const char c : r) {
      const auto u = static_cast<unsigned char>(c);
      qz::testing::fuzz_check(u >= 0x20 && u != 0x7F, "a control character in repr()");
      qz::testing::fuzz_check(!ascii_only || u < 0x80, "non-ASCII in ascii()");
    }
  }

  // Widths and precisions are the message texts' own and honoured as
  // Python's str.format does, up to gigabytes: keep them below 100,000 here.
  std::size_t run = 0;
  for (const char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 5) return 0;
  }
  // A field nested in another field's format options puts an argument's text into the width
  // ({0:{1}} with 1e300 asks for that many characters): leave nesting to the
  // unit tests.
  bool in_field = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (in_field) return 0;
      if (i + 1 < text.size() && text[i + 1] == '{') {
        ++i;
        continue;
      }
      in_field = true;
    } else if (text[i] == '}') {
      in_field = false;
    }
  }
  static const std::vector<qz::Value> args = {
      qz::Value(std::int64_t{-1234567}),
      qz::Value(2.5),
      qz::Value("t\xC3\xBCxt\n"),
      qz::Value(true),
      qz::Value(),
      qz::Value(3),
      qz::Value(-0.0),
      qz::Value(1e300),
  };
  try {
    (void)qz::pyformat(text, args);
  } catch (const qz::FormatError&) {
  }
  return 0;
}
