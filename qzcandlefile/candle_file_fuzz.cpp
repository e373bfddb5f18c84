// Fuzz target: a candle file's content through the reader, the coverage test
// and the conversion. Only the reader's own errors may come out, and reading
// straight into numbers gives exactly what the two steps give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "qzcandlefile/candle_file.h"

namespace {

using qz::backtest::CandleFileError;

struct Outcome {
  int flg = 1;
  qz::backtest::ConvertedCandles converted;
  qz::backtest::CandleFileRows data;
  qz::backtest::RowLines where;
  std::string error;
};

Outcome two_steps(std::string_view text, double lo, double hi, std::int64_t period) {
  Outcome o;
  try {
    auto loaded = qz::backtest::load_candle_text(text, "fuzz.csv", lo, hi, period);
    if (loaded.flg_download == 0) {
      o.converted = qz::backtest::qz_convertcandles(loaded.data, lo, hi, &loaded.where);
    } else {
      o.data = std::move(loaded.data);
      o.where = std::move(loaded.where);
    }
    o.flg = loaded.flg_download;
  } catch (const CandleFileError& e) {
    o.error = e.what();
  }
  return o;
}

Outcome numbers(std::string_view text, double lo, double hi, std::int64_t period) {
  Outcome o;
  try {
    auto loaded = qz::backtest::load_candle_numbers(text, "fuzz.csv", lo, hi, period);
    o.flg = loaded.flg_download;
    o.converted = std::move(loaded.converted);
    o.data = std::move(loaded.data);
    o.where = std::move(loaded.where);
  } catch (const CandleFileError& e) {
    o.error = e.what();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto loaded = qz::backtest::load_candle_text(text, "fuzz.csv", 0.0, 1e10);
    qz::backtest::qz_convertcandles(loaded.data, -1e10, 1e10);
  } catch (const CandleFileError&) {
  }
  // Spans a small file's time stamps can cover, with and without the candle
  // length.
  for (const auto& [lo, hi, period] :
       {std::tuple{0.0, 0.0, 0}, std::tuple{10.0, 20.0, 10}, std::tuple{3600.0, 7200.0, 3600}}) {
    const Outcome a = two_steps(text, lo, hi, period);
    const Outcome b = numbers(text, lo, hi, period);
    if (a.flg != b.flg || a.error != b.error || a.data != b.data || a.where != b.where ||
        a.converted.data_usdt != b.converted.data_usdt || a.converted.data_btc != b.converted.data_btc ||
        a.converted.close_before != b.converted.close_before ||
        a.converted.first_row != b.converted.first_row || a.converted.last_row != b.converted.last_row)
      std::abort();
  }
  return 0;
}
