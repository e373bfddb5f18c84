#include "qzhelper/timetable.h"

#include <array>
#include <string_view>

#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

constexpr std::array<std::string_view, 8> kCandleLengths = {"1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d"};

// Seconds per unit letter, tested in the order m, h, d; 0 when the text does
// not end in one of them.
std::int64_t unit_factor(std::string_view text) {
  if (text.empty()) return 0;
  switch (text.back()) {
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return 86400;
    default:
      return 0;
  }
}

// Every occurrence of the unit letter is removed before the number is read,
// so "1hh" is one hour.
std::int64_t to_seconds(const std::string& text, std::string_view key) {
  const std::int64_t factor = unit_factor(text);
  const std::string number = replace_all(text, std::string(1, text.back()), "");
  const std::int64_t n = to_int(number, key);
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(n, factor, &seconds))
    throw ConversionError(pyfmt("interval '{}' is too large (setting '{}')", text, key));
  return seconds;
}

[[noreturn]] void stop(const std::string& message) {
  print(message);
  default_sleeper().sleep(3);
  throw ExitRequest{1};
}

// A check interval's seconds; an interval without unit letter stops the program.
std::int64_t interval_seconds(const std::string& text, std::string_view key) {
  if (unit_factor(text) == 0)
    stop(pyfmt("Error in Corvane config - \"{}\": \"{}\" is in wrong format", key, text));
  return to_seconds(text, key);
}

// A check interval must be at least one candle and a whole number of candles.
void check_whole_candles(const std::string& text, std::int64_t seconds, std::string_view key,
                         std::int64_t candleseconds) {
  if (const char* misfit = check_interval_misfit(seconds, candleseconds))
    stop(pyfmt("Error in Corvane config - \"{}\": \"{}\" {} \"candle_length\"", key, text, misfit));
}

}  // namespace

std::int64_t candle_length_seconds(std::string_view candle_length) {
  for (auto c : kCandleLengths)
    if (c == candle_length) return to_seconds(std::string(c), "candle_length");
  return 0;
}

std::optional<std::int64_t> check_interval_seconds(const std::string& text) {
  if (unit_factor(text) == 0) return std::nullopt;
  try {
    return to_seconds(text, "check interval");
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

const char* check_interval_misfit(std::int64_t seconds, std::int64_t candleseconds) {
  if (seconds < candleseconds) return "must be the same or bigger as";
  if (seconds % candleseconds != 0) return "must be a multiple of";
  return nullptr;
}

StratTimeTable::StratTimeTable(const std::string& s_candle_length, const std::string& s_check_every4buy,
                               const std::string& s_check_every4sell, std::int64_t i_maxcandlecount) {
  const bool debug = helper::dbg_module >= 1;
  if (debug) {
    print("\nDBG  StratTimeTable");
    print(pyfmt("- candlelength:     '{}'", s_candle_length));
    print(pyfmt("- check_every4buy:  '{}'", s_check_every4buy));
    print(pyfmt("- check_every4sell: '{}'", s_check_every4sell));
  }

  candlelength = s_candle_length;
  candleseconds = candle_length_seconds(candlelength);
  if (candleseconds == 0)
    stop(pyfmt("Error in Corvane config - unsupported  \"candle_length\": \"{}\"", candlelength));

  checkevery4buy = s_check_every4buy;
  checkeveryseconds4buy = interval_seconds(checkevery4buy, "check_every4buy");
  checkevery4sell = s_check_every4sell;
  checkeveryseconds4sell = interval_seconds(checkevery4sell, "check_every4sell");

  if (debug) {
    print(pyfmt("- candlelength in secs:     '{}'", candleseconds));
    print(pyfmt("- check_every4buy in secs:  '{}'", checkeveryseconds4buy));
    print(pyfmt("- check_every4sell in secs: '{}'", checkeveryseconds4sell));
  }

  // The buy interval is checked completely before the sell interval.
  check_whole_candles(checkevery4buy, checkeveryseconds4buy, "check_every4buy", candleseconds);
  check_whole_candles(checkevery4sell, checkeveryseconds4sell, "check_every4sell", candleseconds);

  maxcandlecount = i_maxcandlecount;
}

}  // namespace qz
