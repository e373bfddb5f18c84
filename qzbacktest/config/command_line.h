// The backtester's command line: -h -c -o -g -s -r -w -nof -dlo.
//
//   qz::CommandLine cl = qz::parse_command_line({"qzbacktest", "-g", "100", "-s", "10"});
//   if (cl.exit_code) return *cl.exit_code;    // usage text or a refused option, printed
//   cl.prgmode == "generateonly", cl.no_gen == 100, cl.no_split == 10
//
// -h or --help anywhere prints the usage and ends with status 0. Otherwise
// every word is an option word or the one value of the value-taking option
// before it; anything else is refused by name with status 1 before anything
// is read or written: a word no option takes, a second value (a second -r
// file included), an option without its value, a count of -g below 1, -g
// with -r, -s with -r, and -s without -g.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qzhelper/version.h"

namespace qz {

struct CommandLine {
  std::string configfile = BacktestConfig;
  std::string outfile = "qzbacktest";
  std::string prgmode = "backtestall";  // "generateonly" (-g), "runinput" (-r)
  std::string paramsfile_out = "qz_backtest_a_in.csv";
  std::int64_t no_gen = 0;
  std::int64_t no_split = 0;
  int write_cache = 0;
  int use_csvlogfiles = 1;
  bool flag_downloadonly = false;
  // Set when the program ends here: 0 after the usage text, 1 after a refused
  // option (its message is printed already).
  std::optional<int> exit_code;
};

// `args` holds the program's name first.
CommandLine parse_command_line(const std::vector<std::string>& args);
void print_usage(const std::string& program);

}  // namespace qz
