// A strategy's schedule: candle length and the intervals between two buy and
// two sell checks (configured text and seconds), and the look-back in candles.
//
//   qz::StratTimeTable tt("1h", "4h", "1d", 200);
//   tt.candleseconds == 3600; tt.checkeveryseconds4buy == 14400;
//
// Built once and only read afterwards. A schedule that breaks the rules (an
// unsupported candle length, an interval without unit letter m/h/d, or one that
// is not a whole number of candles) prints its message, waits 3 seconds on
// qz::default_sleeper() and throws qz::ExitRequest{1}. A number part that is no
// whole number ("1.5h", "h") throws ConversionError without message or wait.
#pragma once

#include <cstdint>
#include <string>

namespace qz {

struct StratTimeTable {
  StratTimeTable(const std::string& s_candle_length, const std::string& s_check_every4buy,
                 const std::string& s_check_every4sell, std::int64_t i_maxcandlecount);

  std::string candlelength;  // "1m" "5m" "15m" "30m" "1h" "2h" "4h" "1d"
  std::int64_t candleseconds = 0;
  std::string checkevery4buy;  // a whole number and m, h or d, as configured
  std::int64_t checkeveryseconds4buy = 0;
  std::string checkevery4sell;
  std::int64_t checkeveryseconds4sell = 0;
  std::int64_t maxcandlecount = 0;  // unchanged, not validated
};

}  // namespace qz
