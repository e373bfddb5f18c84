// Fuzz target: a cache file's content through the line parser, with and
// without a time filter. No error may come out: bad lines are cache misses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qzbacktest/data/cache_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qz::backtest::parse_cache_text(text, "fuzz.txt", {-1, -1});
  qz::backtest::parse_cache_text(text, "fuzz.txt", {100, 200});
  return 0;
}
