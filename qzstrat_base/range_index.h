// A small market index of a strategy's range coins: it starts at 100.0,
// compounds the mean one-candle relative change of the range coins, carries
// an exponential moving average of itself and keeps its newest entries.
//
//   qz::RangeIndex idx;                    // 24 entries kept, average over 3
//   idx.addrangeindex(t0, 0.05);           // (t0, 100.0, 0.0, 100.0): the first change is not applied
//   idx.addrangeindex(t1, 0.01);           // (t1, 101.0, 0.01, 100.333...)
//
// Times are not compared: two entries for one candle compound its change twice.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

struct RangeIndexEntry {
  double ts_now = 0.0;      // time of the newest candle
  double idx_new = 0.0;     // index level
  double idx_change = 0.0;  // the change that produced this level
  double ema_new = 0.0;     // moving average of the level
  bool operator==(const RangeIndexEntry&) const = default;
};

class RangeIndex {
 public:
  // Appends one entry, then drops the oldest beyond idxsize2keep.
  void addrangeindex(double ts_now, double idx_change);
  // Empty again, with 24 entries kept and an average over 3.
  void clear();

  std::vector<RangeIndexEntry> rangeidx;  // oldest first
  std::int64_t idxsize2keep = 24;
  std::int64_t idx_ema = 3;
};

}  // namespace qz
