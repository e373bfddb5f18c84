// Which parts of a time window have no candles in the live matrix yet: the
// bot downloads exactly these ranges.
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"

namespace qz {

using pairs::dbg_module;

// Scans column 1 over the rows within the window and joins neighbouring gaps into ranges whose end
// is exclusive. Nothing is changed; filling the gaps is up to the caller.
std::vector<TimeRange> QZPair::checkmissingcandles(std::int64_t period, std::int64_t ts_from,
                                                   std::int64_t ts_to) const {
  if (period <= 0) {
    throw std::invalid_argument(
        pyfmt("checkmissingcandles(): period asked of {} must be above 0, got {}", name, period));
  }
  if (dbg_module >= 4) {
    print(pyfmt("checkmissingcandles() for {}: search from {} to {} ({} candles)", name, ts_from, ts_to,
                (ts_to - ts_from) / period));
    print(pyfmt("                      coin array from {} to {}", ts_start_, ts_end_));
  }
  // Row positions are computed from the period, so it must match the layout. A cleared pair has -1
  // here and throws too.
  if (period != period_) throw DiffPeriodsException();

  std::vector<TimeRange> ranges;
  if (coinarraysize == 0) {
    ranges.push_back({ts_from, ts_to});
    if (dbg_module >= 5) {
      print(pyfmt("checkmissingcandles() for {}: currently no candles - appending whole interval", name));
    }
  } else {
    std::int64_t first = 0;
    // Rounds down to the row that contains ts_from: with a start of 1000, 1150 gives 150 / 60 = 2,
    // so a range can begin at 1120, before the window.
    if (ts_from > ts_start_) first = (ts_from - ts_start_) / period_;
    std::int64_t end = coinarraysize;
    // A window that ends before the matrix gives 0 or less, and the loop does not run.
    if (ts_to < ts_end_) end = (ts_to - ts_start_) / period_;
    if (end > rows_) end = rows_;  // never past the rows the matrix has

    std::int64_t range_from = -1;
    std::int64_t range_to = -1;
    for (std::int64_t i = first; i < end; ++i) {
      const std::int64_t t = ts_start_ + i * period_;
      const bool missing = cell(i, 1) == -1.0;
      if (dbg_module >= 7) {
        print(pyfmt("- idx {}: ts {}, btc price {}, usdt price {}", i, static_cast<std::int64_t>(cell(i, 0)),
                    cell(i, 1), cell(i, 2)));
      }
      // -1 means that no range is open. With rows 3 and 4 missing, a range opens at 1180 and row 5
      // closes it at 1300.
      if (missing && range_from == -1 && range_to == -1) {
        range_from = t;
      } else if (!missing && range_from > 0 && range_to == -1) {
        range_to = t;
        if (dbg_module >= 5) print(pyfmt("- adding between range from {} to {}", range_from, range_to));
        ranges.push_back({range_from, range_to});
        range_from = -1;
        range_to = -1;
      }
    }
    // A gap up to the last scanned row has no filled row to close it, so it runs to ts_to. That
    // already covers the part past the matrix, hence the else below.
    if (range_from != -1) {
      if (dbg_module >= 5) print(pyfmt("- adding open end range from {} to {}", range_from, ts_to));
      ranges.push_back({range_from, ts_to});
    } else if (ts_to > ts_end_) {
      if (dbg_module >= 5) print(pyfmt("- adding bigger end range from {} to {}", ts_end_, ts_to));
      // Starts at ts_end_ even if ts_from is later, so no hole is left between.
      ranges.push_back({ts_end_, ts_to});
    }
  }

  if (dbg_module >= 4) {
    print(pyfmt("checkmissingcandles() for {}: found {} missing ranges", name, ranges.size()));
    for (const auto& r : ranges) {
      print(
          pyfmt("- missing range from ts {} to ts {} ({} candles)", r.from, r.to, (r.to - r.from) / period));
    }
  }
  return ranges;
}

}  // namespace qz
