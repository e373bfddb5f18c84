// The backtester's command line: -h -c -o -g -s -r -w -nof -dlo.
//
//   qz::CommandLine cl = qz::parse_command_line({"qzbacktest", "-g", "100", "-s", "10"});
//   if (cl.exit_code) return *cl.exit_code;    // usage text or a refused option, printed
//   cl.prgmode == "generateonly", cl.no_gen == 100, cl.no_split == 10
//
// A value-taking option stays pending: every later word that is no option
// word is its value again (the last one wins; each -r value is checked).
// Words the parser passes over (no option, and no value-taking option before
// them) and value-taking options that get no value stay without effect and
// are named in one warning each. -g and -r together ask for two different
// runs and are refused, whatever their order.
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

// `args` holds the program's name first. A value of -g or -s that is no whole
// number throws ConversionError.
CommandLine parse_command_line(const std::vector<std::string>& args);
void print_usage(const std::string& program);

}  // namespace qz
