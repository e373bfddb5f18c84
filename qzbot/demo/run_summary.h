// What the paper demo's bot did, from the files it wrote during the run: the
// account's value at its first and last row of the equity file, what holding
// BTC over the same hours would have made (BTC's closes in the store), and
// the trades (the paper fills' BOUGHT and SOLD lines of the log). Only what
// the run appended counts: files of an earlier run in the same folder keep
// their older part.
//
//   qz::demo::RunFiles files{"equity.csv", "qzbot.log", "candles.db"};
//   files.equity_from = qz::demo::RunFiles::size_of(files.equity);   // before the run
//   files.log_from = qz::demo::RunFiles::size_of(files.log);
//   ... the run ...
//   for (const std::string& line : qz::demo::run_summary(files)) print("demo | " + line);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qz::demo {

struct RunFiles {
  std::filesystem::path equity;  // equity_csv of [common]
  std::filesystem::path log;     // botlog of [common]
  std::filesystem::path store;   // dbfile of [database]
  // The files' sizes before the run: the run's part begins there.
  std::uintmax_t equity_from = 0;
  std::uintmax_t log_from = 0;

  // A file's size, 0 when it is not there.
  static std::uintmax_t size_of(const std::filesystem::path& file);
};

// The summary's lines, without a prefix. Reads at most 64 MiB of each file's
// part; a row or line it cannot read is left out.
std::vector<std::string> run_summary(const RunFiles& files);

// BTC's price in USDT at a time (epoch s), or none.
using BtcPriceAt = std::function<std::optional<double>(double time)>;

// run_summary over the run's part of the equity file and of the log as read,
// BTC's prices from `btc_price_at`; `files` names the files in the lines.
std::vector<std::string> summarize(const std::string& equity_part, const std::string& log_part,
                                   const BtcPriceAt& btc_price_at, const RunFiles& files);

}  // namespace qz::demo
