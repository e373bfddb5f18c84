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
//
// The settings check asks the same questions before any time table is built:
//   qz::candle_length_seconds("1h") == 3600;  qz::check_interval_seconds("4h") == 14400;
//   qz::check_interval_misfit(1800, 3600) == "must be the same or bigger as";
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Seconds of a candle length the time table supports; 0 for any other text.
std::int64_t candle_length_seconds(std::string_view candle_length);
// Seconds of a check interval as the time table reads it; no value when the
// text has no unit letter m, h or d, its number is no whole number, or the
// seconds do not fit.
std::optional<std::int64_t> check_interval_seconds(const std::string& text);
// Why an interval of `seconds` cannot be checked on candles of
// `candleseconds` ("must be the same or bigger as", "must be a multiple of",
// each followed by the candle length), or nullptr when it can.
const char* check_interval_misfit(std::int64_t seconds, std::int64_t candleseconds);

}  // namespace qz
