/*
 * Chains each level and average onto the newest stored entry alone, so older ones can be dropped
 * without changing later results.
 */
#include "qzstrat_base/range_index.h"

namespace qz {

void RangeIndex::addrangeindex(double ts_now, double idx_change) {
  if (rangeidx.empty()) {
    rangeidx.push_back({ts_now, 100.0, 0.0, 100.0});
  } else {
    // Both new values are computed before push_back, which may invalidate this reference.
    const RangeIndexEntry& last = rangeidx.back();
    const double idx_new = last.idx_new * (1.0 + idx_change);
    const double n = static_cast<double>(idx_ema);
    // The weight is rounded before it multiplies: (n - 1) / n, then idx_new / n.
    const double ema_new = ((n - 1.0) / n) * last.ema_new + idx_new / n;
    rangeidx.push_back({ts_now, idx_new, idx_change, ema_new});
  }
  // At zero or below nothing is kept, and the next call starts at 100.0 again.
  const std::size_t keep = idxsize2keep > 0 ? static_cast<std::size_t>(idxsize2keep) : 0;
  if (rangeidx.size() > keep)
    rangeidx.erase(rangeidx.begin(), rangeidx.end() - static_cast<std::ptrdiff_t>(keep));
}

void RangeIndex::clear() {
  rangeidx.clear();
  idxsize2keep = 24;
  idx_ema = 3;
}

}  // namespace qz
