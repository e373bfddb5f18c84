// The trend file: a diagnostic CSV dump of every pair's best quadratic trend,
// written by the quadratic trend refresh at debug level 7.
//
//   qz::qz_writetrendfile(pairs, strat.pairdata, "cointrends.csv");
//   // -> cointrends.20190321_081502.csv:
//   //    coinpair,trend,len,r2\r\n  ADA/BTC,0.3125,48,0.8731\r\n ...
//
// Rows in ascending order of the pair name, every line ending in CR LF, fields
// quoted only when they need it, floats as their shortest round-trip text.
// The stamp ("%Y%m%d_%H%M%S", local time) replaces every ".csv" of the name
// by ".<stamp>.csv"; a name without ".csv" is used as it is.
#pragma once

#include <filesystem>
#include <string>

#include "qzhelper/clock.h"
#include "qzstrat_base/strategy.h"

namespace qz {

// Writes the file and returns its name. The whole file is written to a
// temporary file beside it and renamed into place, so a file of the same name
// is never left half-written. Throws std::out_of_range when a pair of
// `coindict` has no `trend_q` in `pairdata` (nothing is written then), and
// std::runtime_error when the file cannot be written.
std::filesystem::path qz_writetrendfile(const PairDict& coindict, const PairDataStore& pairdata,
                                        const std::string& filename, const Clock& clock = default_clock());

}  // namespace qz
