// What the paper demo's bot did: the account's value at its first and last
// row of the equity file, what holding BTC over the same hours would have
// made (BTC's closes in the store), and the trades (the paper fills' BOUGHT
// and SOLD lines, counted as the run logs them). Only what the run appended
// to the equity file counts: a file of an earlier run in the same folder
// keeps its older part. The trades are counted from the run's own lines, not
// from the log file, which a rotation may empty during the run.
//
//   qz::demo::RunFiles files{"equity.csv", "qzbot.log", "candles.db"};
//   files.equity_from = qz::demo::RunFiles::size_of(files.equity);   // before the run
//   qz::demo::TradeWatch trades;
//   ... the run ...
//   for (const std::string& line : qz::demo::run_summary(files, trades.count())) print("demo | " + line);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/logging.h"
#include "qzhelper/ordered_map.h"

namespace qz::demo {

struct RunFiles {
  std::filesystem::path equity;  // equity_csv of [common]
  std::filesystem::path log;     // botlog of [common]
  std::filesystem::path store;   // dbfile of [database]
  // The equity file's size before the run: the run's part begins there.
  std::uintmax_t equity_from = 0;

  // A file's size, 0 when it is not there.
  static std::uintmax_t size_of(const std::filesystem::path& file);
};

// The paper fills among log messages: "BOUGHT 0.5 ETH/BTC for price ...",
// "SOLD ...", each an information line.
class TradeCount {
 public:
  void count(LogLevel level, std::string_view message);
  // "  trades: 3 (2 buys, 1 sale): BTC/USDT 1, ETH/BTC 2", or "  trades: none".
  std::string line() const;

 private:
  int buys_ = 0;
  int sales_ = 0;
  OrderedMap<std::string, int> per_pair_;
};

// Counts the fills of every line logged while it lives.
class TradeWatch {
 public:
  TradeWatch();
  // A copy of the count so far.
  TradeCount count() const;

 private:
  mutable std::mutex mutex_;
  TradeCount count_;
  LogWatch watch_;
};

// The summary's lines, without a prefix. Reads at most 64 MiB of the equity
// file's part; a row it cannot read is left out.
std::vector<std::string> run_summary(const RunFiles& files, const TradeCount& trades);

// BTC's price in USDT at a time (epoch s), or none.
using BtcPriceAt = std::function<std::optional<double>(double time)>;

// run_summary over the run's part of the equity file as read, BTC's prices
// from `btc_price_at`; `files` names the files in the lines.
std::vector<std::string> summarize(const std::string& equity_part, const TradeCount& trades,
                                   const BtcPriceAt& btc_price_at, const RunFiles& files);

}  // namespace qz::demo
