// to_int and to_float on any text: a number or ConversionError, and the error
// is one line with the value quoted and escaped (no NUL, line end or escape
// code of the value gets through).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qzhelper/convert.h"
#include "testsupport/fuzz_support.h"

namespace {

void check_message(const qz::ConversionError& e) {
  const std::string_view msg = e.what();
  for (const char c : msg) {
    const auto u = static_cast<unsigned char>(c);
    qz::testing::fuzz_check(u >= 0x20 && u != 0x7F, "a control character in a conversion error");
  }
  qz::testing::fuzz_check(msg.find("(setting ") != std::string_view::npos, "the key is lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The key is the text too: keys come from files as well.
  try {
    (void)qz::to_int(text, text.empty() ? std::string_view("k") : text);
  } catch (const qz::ConversionError& e) {
    check_message(e);
  }
  try {
    (void)qz::to_float(text, "k");
  } catch (const qz::ConversionError& e) {
    check_message(e);
  }
  return 0;
}
