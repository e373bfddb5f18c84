// The names of the files a run writes, all from its output base name (what
// -o or -r gave, else "qzbacktest"): its lock, its protocols, its parameter
// file and the files named after that (archive, interval and final results,
// summary). The writers and the checks of the names use these functions
// alone, so both arrive at the same names.
//
//   qz::backtest::create_outfile_name("qzbacktest__[t]_[i]", 7, "b")  -> "qzbacktest__b_0007"
//   qz::backtest::output_base_name("run.zip")                         -> "run"
//   qz::backtest::RunFiles files = qz::backtest::RunFiles::of("x_a_in.csv");
//   files.archive() -> "x.zip", files.results("b") -> "x_b_out.csv", files.final_results() -> "x_end_out.csv"
//
// A suffix is only ever looked for at the end of a name, never inside it: a
// folder "runs.csv.d" or a name "run.zip" keeps what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::backtest {

// The protocol base name of one run: the output pattern with every "[t]"
// replaced by the test interval and every "[i]" by the parameter set's index
// written with at least four digits.
std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori,
                                const std::string& testinterval);
// The pattern of the run's protocols: "<base>__[t]_[i]".
std::string protocol_pattern(const std::string& base);
// "<base>.lock".
std::string lock_file(const std::string& base);

// -o's value as an output base name: one ".csv", ".log" or ".zip" at its end
// taken off, once ("a.log.csv" -> "a.log"; "my.csvdata" stays).
std::string output_base_name(std::string_view word);
// `name` with `suffix` at its end replaced by `with`; unchanged when it does
// not end so.
std::string replace_suffix(std::string_view name, std::string_view suffix, std::string_view with);

// The parameter file's suffix: -r takes only files ending so.
inline constexpr std::string_view kParamsSuffix = "_a_in.csv";
// A piece of a split parameter file: "<base>_0003_a_in.csv".
std::string piece_file(const std::string& base, std::int64_t piece);

// The files named after a run's parameter file "<stem>_a_in.csv".
struct RunFiles {
  std::string stem;

  // The files of the parameter file `params` (its name without "_a_in.csv").
  static RunFiles of(std::string_view params);
  std::string params() const;
  std::string archive() const;                      // "<stem>.zip"
  std::string results(const std::string& t) const;  // "<stem>_<t>_out.csv"
  std::string final_results() const;                // "<stem>_end_out.csv"
  std::string summary() const;                      // "<stem>_summary.txt"
  // An older archive moved aside: "<stem>__<stamp>.zip", from the second on
  // "<stem>__<stamp>_<n>.zip".
  std::string dated_archive(const std::string& stamp, int n) const;
};

}  // namespace qz::backtest
