// The files a program run writes or moves, named from its command line and
// configuration, and the refusal of an input that carries one of those
// names: the configuration (-c), the parameter file (-r) or the candle
// folder would be overwritten, moved into the archive or renamed aside by the
// run that reads it.
//
//   refuse_inputs_named_like_outputs(cl, nullptr);  // before the lock and the log are written
//   refuse_inputs_named_like_outputs(cl, &cfg);     // once the configuration is read, before the
//                                                   // first file of the run is written or moved
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "qzbacktest/config/backtest_config.h"
#include "qzbacktest/config/command_line.h"

namespace qz::backtest {

// What `path` is among the files the run writes or moves, as a refusal names
// it ("its final results 'qzbacktest_end_out.csv'"); none when it is none of
// them. Without the configuration (`cfg` null) only the run's lock and log,
// which are written before the configuration is read. Names are compared as
// the paths they lead to: "./x.csv" is "x.csv", a link is its target.
std::optional<std::string> run_output_named(const std::string& path, const CommandLine& cl,
                                            const BacktestConfigValues* cfg);

// Stops the program with status 1 when an input carries the name of a file
// the run writes or moves, naming both.
void refuse_inputs_named_like_outputs(const CommandLine& cl, const BacktestConfigValues* cfg);

// Stops the program with status 1 when a file the run writes could not be
// made under its name: a name that is no UTF-8 text (the run's zip archive
// names its entries in UTF-8), or one longer than its folder allows.
// `idx_digits` is the width of the widest protocol number ("0012": 4).
void refuse_unusable_output_names(const CommandLine& cl, const BacktestConfigValues& cfg,
                                  std::size_t idx_digits);

// Stops the program with status 1, without a pause, when the folder every
// output goes to (that of -o's name, or of the -r file) is not there or is
// no folder, naming it: the run's first file, its lock, could not be made
// there, and the system's "No such file or directory" would not say which.
void refuse_missing_output_folder(const CommandLine& cl);

// Files in the folder of the output base name `base` that an earlier run or
// split of that name left, by path ("sub/x_0001_a_in.csv"), sorted:
// - protocols "<base>__<t>_<idx>.csv" and ".log" of any interval a to g;
std::vector<std::string> earlier_protocols(const std::string& base);
// - the pieces of a split and what their runs wrote: "<base>_<nnnn>" and
//   "_a_in.csv", "_<t>_out.csv", "_end_out.csv" or ".zip".
std::vector<std::string> earlier_pieces(const std::string& base);
// The first few names of a list, then how many more: "a, b, c, d, e and 7 more".
std::string some_names(const std::vector<std::string>& names);

}  // namespace qz::backtest
