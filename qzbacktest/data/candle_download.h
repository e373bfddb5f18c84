// Completes a pair's candle history from the price-history service and
// rewrites its candle file (candle_file.h).
//
//   qz::backtest::DownloadRun downloads;   // one per program run
//   auto [flg, rows] = qz_loadcandledata(name, ts_start, ts_end);
//   if (flg == 1) rows = qz_downloadcandles("ETH/BTC", name, std::move(rows), ts_start, ts_end,
//                                           "1h", 3600, settings.cc_key, downloads);
//
// Fetches what is missing before the first and after the last held row (at
// most two requests through hlpr_cc_getallprices), drops every row that
// comes less than one candle after the row kept before it, reports gaps
// (never fills them), rewrites the file when the service brought rows it
// did not hold, and prints whether the span is covered. The file is written
// to a temporary file beside it and renamed over it, so a failure part-way
// leaves the old file as it was. An empty result writes nothing: the pair
// has no candles. A pair whose rows still do not reach from ts_start to
// ts_end goes into DownloadRun::incomplete.
//
// With `where` (the held rows' lines in the file they were read from), every
// held row is first checked as the file will be written (a whole-number time
// stamp, six fields or more, prices that read as numbers), so an error names
// the file and line before anything is asked or written.
//
// A download that cannot run says why and changes nothing: without a
// price-service key (`cryptocompare_key` of section [test]) nothing is asked;
// once the service could not be reached, the run's later downloads do not ask
// again, so a missing network costs one failed request per program run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzcandlefile/candle_file.h"

namespace qz::backtest {

// What the downloads of one program run learn about the service.
struct DownloadRun {
  bool unreachable = false;
  // The pairs whose candles still fall short of the span after their
  // download (or could not be downloaded), in the order they were tried.
  std::vector<std::string> incomplete;
};

CandleFileRows qz_downloadcandles(const std::string& pairname, const std::string& datafilename,
                                  CandleFileRows data, double ts_start, double ts_end,
                                  const std::string& interval, std::int64_t period_secs,
                                  const std::string& cc_key, DownloadRun& run,
                                  const RowLines* where = nullptr);

}  // namespace qz::backtest
