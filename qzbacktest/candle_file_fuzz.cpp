// Fuzz target: a candle file's content through the reader, the coverage test
// and the conversion. Only the reader's own errors may come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qzbacktest/candle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto loaded = qz::backtest::load_candle_text(text, "fuzz.csv", 0.0, 1e10);
    qz::backtest::qz_convertcandles(loaded.data, -1e10, 1e10);
  } catch (const qz::backtest::CandleFileError&) {
  }
  return 0;
}
