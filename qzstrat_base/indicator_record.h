// One candle's indicator record of the MA3 strategy: 19 named values and
// whether the record is complete. A record is created empty, is filled once
// (it is complete from the moment `ma3_ma3` is written) and never changes
// afterwards.
//
//   qz::IndicatorRecord r;  r.complete == false
//   double v = r.get("bb_stddev");          // by name, for readers that walk the keys
//   for (auto name : qz::IndicatorRecord::kNames) ...
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz {

struct IndicatorRecord {
  double ma3_ma1 = 0.0;
  double ma3_ma2 = 0.0;
  double ma3_ma3 = 0.0;
  double ema_long = 0.0;
  double ar_close = 0.0;
  double vfi_vol = 0.0;
  double vfi = 0.0;
  double vfi_signal = 0.0;
  double bull_rsi = 0.5;
  double bull_stoch = 0.5;
  double bull_stochrsi = 0.5;
  double side_rsi = 0.5;
  double side_stoch = 0.5;
  double side_stochrsi = 0.5;
  double bb_sma = 0.0;
  double bb_stddev = 0.0;
  double je_hp = 0.0;
  double je_close = 0.0;
  double lp_close = 0.0;
  // Holds `ma3_ma3` (and so all 19 values).
  bool complete = false;

  bool operator==(const IndicatorRecord&) const = default;

  // The 19 keys in the record's order.
  static constexpr std::array<std::string_view, 19> kNames = {
      "ma3_ma1",    "ma3_ma2",   "ma3_ma3",    "ema_long",      "ar_close", "vfi_vol",    "vfi",
      "vfi_signal", "bull_rsi",  "bull_stoch", "bull_stochrsi", "side_rsi", "side_stoch", "side_stochrsi",
      "bb_sma",     "bb_stddev", "je_hp",      "je_close",      "lp_close"};

  // The value of a key; throws std::out_of_range for an unknown key.
  double get(std::string_view key) const {
    const double* values[] = {&ma3_ma1,       &ma3_ma2,  &ma3_ma3,    &ema_long,      &ar_close,
                              &vfi_vol,       &vfi,      &vfi_signal, &bull_rsi,      &bull_stoch,
                              &bull_stochrsi, &side_rsi, &side_stoch, &side_stochrsi, &bb_sma,
                              &bb_stddev,     &je_hp,    &je_close,   &lp_close};
    for (std::size_t i = 0; i < kNames.size(); ++i)
      if (kNames[i] == key) return *values[i];
    throw std::out_of_range("no indicator '" + std::string(key) + "'");
  }
};

// A pair's records by candle time (whole epoch seconds).
using Indicators = std::map<std::int64_t, IndicatorRecord>;

}  // namespace qz
