/*
 * Makes up hourly candles and writes them as one CSV file per pair. The pair names come from a
 * fixed table, whose order also fixes the order of the random draws. Each file's text is built
 * whole in memory, row by row, and then written in one go.
 */
#include "qzbacktest/bench/generated_candles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

#include "qzbacktest/config/file_names.h"
#include "qzcandlefile/candle_file.h"

namespace qz::bench {

namespace {

constexpr long long kFirstCandle = 1582675200LL;  // 2020-02-26 00:00 UTC, as the real set
// As a long long it makes r * kHour a 64-bit product; in int it would overflow after row 596,523.
constexpr long long kHour = 3600;

}  // namespace

std::vector<std::string> generated_pair_names(int pairs) {
  static const char* const kNames[] = {"BTC/USDT",  "ETH/BTC",  "LTC/BTC",  "XRP/BTC",  "ADA/BTC", "XLM/BTC",
                                       "BNB/BTC",   "DASH/BTC", "ZEC/BTC",  "TRX/BTC",  "EOS/BTC", "ETC/BTC",
                                       "LINK/BTC",  "DOT/BTC",  "ATOM/BTC", "XMR/BTC",  "NEO/BTC", "VET/BTC",
                                       "WAVES/BTC", "QTUM/BTC", "IOTA/BTC", "ONT/BTC",  "ZIL/BTC", "BAT/BTC",
                                       "OMG/BTC",   "ICX/BTC",  "ALGO/BTC", "DOGE/BTC", "XTZ/BTC", "BCH/BTC"};
  constexpr int kCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  if (pairs < 1 || pairs > kCount)
    throw std::invalid_argument("generated candles: " + std::to_string(pairs) + " pairs; 1 to " +
                                std::to_string(kCount) + " can be made");
  return {kNames, kNames + pairs};
}

void write_generated_candles(const std::string& folder, int pairs, int rows) {
  // One generator serves all pairs, so a pair's prices depend on the draws before it. More pairs
  // leave the earlier files unchanged; another row count changes every file after the first.
  std::mt19937_64 gen(7);
  std::normal_distribution<double> step(0.0, 0.01);
  for (const std::string& pair : generated_pair_names(pairs)) {
    std::string text = std::string(backtest::kCandleFileHeader) + "\r\n";
    double close = pair == "BTC/USDT" ? 5000.0 : 0.02;
    char line[256];
    char date[32];
    for (int r = 0; r < rows; ++r) {
      const double open = close;
      // The factor exp(step) is positive, so the price never reaches zero; a step of 0.01 raises
      // it by about 1%.
      close *= std::exp(step(gen));
      const double high = std::max(open, close) * 1.004;
      const double low = std::min(open, close) * 0.996;
      const std::time_t t = static_cast<std::time_t>(kFirstCandle + r * kHour);
      std::tm utc{};
      gmtime_r(&t, &utc);
      std::strftime(date, sizeof date, "%Y-%m-%d_%H:%M:%S", &utc);
      // The volume runs from 1000 to 1996 and starts again at row 997.
      std::snprintf(line, sizeof line, "%lld,%.8g,%.8g,%.8g,%.8g,%.8g,%.3f,%s\r\n", static_cast<long long>(t),
                    open, high, low, close, (open + close) / 2, 1000.0 + r % 997, date);
      text += line;
    }
    const std::string file = backtest::candle_filename(folder, pair, "1h");
    std::ofstream out(file, std::ios::binary);
    out << text;
    // A failed open leaves the stream in a failed state, so it is reported here too.
    if (!out) throw std::runtime_error("generated candles: cannot write " + file);
  }
}

}  // namespace qz::bench
