// Writes generated candle files (generated_candles.h) for the backtester's
// benchmark runs: scripts/bench-backtest.sh makes a year of the real set's
// nine pairs and three years of 30 pairs with it. Prints the pairs, one a
// line, BTC/USDT first.
//   qzbacktest_candles <folder> <pairs> <rows>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "qzbacktest/bench/generated_candles.h"

namespace {

bool read_count(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 0;
  int rows = 0;
  if (argc != 4 || !read_count(argv[2], pairs) || !read_count(argv[3], rows)) {
    std::fprintf(stderr, "usage: qzbacktest_candles <folder> <pairs> <rows>\n");
    return 2;
  }
  try {
    qz::bench::write_generated_candles(argv[1], pairs, rows);
    for (const std::string& name : qz::bench::generated_pair_names(pairs)) std::printf("%s\n", name.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qzbacktest_candles: %s\n", e.what());
    return 1;
  }
  return 0;
}
