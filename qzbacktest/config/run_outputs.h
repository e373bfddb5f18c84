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

#include <optional>
#include <string>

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

}  // namespace qz::backtest
