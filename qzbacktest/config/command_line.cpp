#include "qzbacktest/config/command_line.h"

#include <algorithm>
#include <string_view>

#include "qzbacktest/config/outfile_name.h"

#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/version.h"

namespace qz {

namespace {

constexpr std::string_view kUsageWords =
    "[-c <configfile>] [-o <outfile>] [-nof] [-dlo] [-w] [-r <filename>] "
    "[-g <no_of_combinations> [-s <size>]] [--version] [-h]";

}  // namespace

void print_usage(const std::string& program) {
  // The first line names every word the program takes.
  print("\nUsage:\n" + program + " " + std::string(kUsageWords) + "\n");
  print("");
  print(pyfmt("Backtest for Corvane {} (build {}) ...", QZBotVersion, build_version()));
  static const char* const kRows[] = {
      "",
      "",
      "This backtest gets the parameters and all other parameters needed for the",
      "test from a backtest config file.",
      "",
      "The default config file is 'qzbacktest.ini', but you can override this",
      "by using '-c <configfile>'",
      "",
      "The default protocol files are written to 'qzbacktest__[t]_[i].csv' and",
      "'qzbacktest__[t]_[i].log' ([t] stands for current test time interval a..g",
      "and [i] for the parameter set's idx in four digits: qzbacktest__a_0007.csv).",
      "override this by using '-o <outfile>'",
      "",
      "",
      "\t-h, --help:        print this help text",
      "",
      "\t--version:         print the version and the build's commit",
      "",
      "",
      "\t-c <configfile>:   use another config file (INI format)",
      "",
      "\t-o <outfile>:      use another base name for all output files",
      "\t                   Hint: You can't use -o together with -r!",
      "",
      "\t-nof:              no output files (CSV and LOG) for each parameter set",
      "",
      "\t-dlo:              download only (exit after downloading candle data)",
      "",
      "",
      "\t-r <filename>      start backtest with input file <filename>",
      "\t                   Because of <filename> using -o <outfile> is not necessary!",
      "\t                   One file per run: run the pieces of a split one by one.",
      "",
      "",
      "\t-g <no_of_combinations>  generate only the parameter file",
      "",
      "\t-s <size>:         split parameter file in many smaller files",
      "\t                   with <size> combinations each file",
      "\t                   Use only with option -g!",
      "",
      "\t-w:                write all caches to disk",
      "",
  };
  for (const char* row : kRows) print(row);
}

namespace {

// Every option word, as typed: what its value is (empty for a switch) and
// what the word itself sets.
struct OptionWord {
  std::string_view word;
  std::string_view value;
  void (*apply)(CommandLine&);
};

constexpr OptionWord kOptionWords[] = {
    {"-c", "the configuration file", [](CommandLine&) {}},
    {"-o", "the output base name", [](CommandLine&) {}},
    {"-g", "the number of parameter sets to draw", [](CommandLine& cl) { cl.prgmode = "generateonly"; }},
    {"-s", "the parameter sets per file", [](CommandLine&) {}},
    {"-r", "the parameter file to run", [](CommandLine& cl) { cl.prgmode = "runinput"; }},
    {"-w", "", [](CommandLine& cl) { cl.write_cache = 1; }},
    {"-nof", "", [](CommandLine& cl) { cl.use_csvlogfiles = 0; }},
    {"-dlo", "", [](CommandLine& cl) { cl.flag_downloadonly = true; }},
};

const OptionWord* option_word(std::string_view word) {
  for (const OptionWord& o : kOptionWords)
    if (o.word == word) return &o;
  return nullptr;
}

// A word as a message shows it: quoted, without control characters.
std::string shown(std::string_view word) { return "'" + strip_control(word) + "'"; }

std::string shown(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(shown(w));
  return join(out, ", ");
}

// The whole number of -g or -s; an error line when the word is none.
std::optional<std::int64_t> count_of(const std::string& option, const std::string& word,
                                     std::vector<std::string>& errors) {
  try {
    return to_int(word, option);
  } catch (const ConversionError&) {
    errors.push_back(pyfmt("{} takes a whole number, not {}.", option, shown(word)));
    return std::nullopt;
  }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  // A word that asks for help never runs anything, wherever it stands.
  for (std::size_t n = 1; n < args.size(); ++n) {
    if (args[n] == "-h" || args[n] == "--help") {
      print_usage(args[0]);
      cl.exit_code = 0;
      return cl;
    }
  }
  // ... nor does a word that asks for the version: the build's commit
  // confirms an upgrade or a rollback.
  for (std::size_t n = 1; n < args.size(); ++n) {
    if (args[n] == "--version") {
      print(pyfmt("qzbacktest {}, build {}", QZBotVersion, build_version()));
      cl.exit_code = 0;
      return cl;
    }
  }
  // Each value-taking option takes the one word after it. Every other word
  // is refused by name: a second value would otherwise replace the first
  // unseen ("-g 40 7" drew 7 sets), and a second file of -r would never run.
  std::vector<std::string> errors;
  OrderedMap<std::string, std::vector<std::string>> values;
  std::size_t n = 1;
  while (n < args.size()) {
    const std::string& word = args[n++];
    const OptionWord* option = option_word(word);
    if (option == nullptr) {
      errors.push_back(pyfmt("{} is no option of qzbacktest.", shown(word)));
      continue;
    }
    option->apply(cl);
    if (option->value.empty()) continue;
    if (n == args.size() || option_word(args[n]) != nullptr) {
      errors.push_back(
          pyfmt("{} needs a value ({}), but {}.", word, option->value,
                n == args.size() ? std::string("it is the last word") : args[n] + " follows it"));
      continue;
    }
    std::vector<std::string>& given = values[word];
    given.push_back(args[n++]);
    // The words up to the next option are further values of this one.
    while (n < args.size() && option_word(args[n]) == nullptr) given.push_back(args[n++]);
  }
  for (const auto& [option, given] : values) {
    if (given.size() == 1) continue;
    if (option == "-r")
      errors.push_back(
          pyfmt("-r takes one parameter file, but was given {}: {}. Run one qzbacktest per file, for "
                "example: for f "
                "in {}; do qzbacktest -r \"$f\"; done",
                given.size(), shown(given), strip_control(join(given, " "))));
    else
      errors.push_back(
          pyfmt("{} takes one value, but was given {}: {}.", option, given.size(), shown(given)));
  }
  auto value = [&values](const char* option) -> const std::string* {
    const auto it = values.find(option);
    return it == values.end() || it->second.size() != 1 ? nullptr : &it->second.front();
  };
  const bool generate = std::find(args.begin() + 1, args.end(), "-g") != args.end();
  const bool run_file = std::find(args.begin() + 1, args.end(), "-r") != args.end();
  const bool split = std::find(args.begin() + 1, args.end(), "-s") != args.end();
  bool refused_name = false;
  if (const std::string* v = value("-c")) cl.configfile = *v;
  if (const std::string* v = value("-g")) {
    if (const auto count = count_of("-g", *v, errors)) {
      cl.no_gen = *count;
      if (*count < 1)
        errors.push_back(
            pyfmt("-g {}: the number of parameter sets to draw must be at least 1.", strip_control(*v)));
    }
  }
  if (const std::string* v = value("-s")) cl.no_split = count_of("-s", *v, errors).value_or(0);
  if (const std::string* v = value("-r")) {
    cl.paramsfile_out = *v;
    if (ends_with(*v, backtest::kParamsSuffix))
      cl.outfile = backtest::RunFiles::of(*v).stem;
    else
      refused_name = true;
  }
  if (const std::string* v = value("-o")) {
    if (run_file)
      print("\nWarning - -o ignored because of using -r\n");
    else
      cl.outfile = backtest::output_base_name(*v);
    // The files are named by appending to the base name: with nothing after
    // its folder ("runs/", "", ".") they would be hidden ('runs/.zip').
    const std::string_view file = std::string_view(cl.outfile).substr(cl.outfile.rfind('/') + 1);
    if (!run_file && (file.empty() || file == "." || file == ".."))
      errors.push_back(pyfmt(
          "-o {} names no file: the output files would be '{}', '{}' and so on. Give a base name after the "
          "folder, as in -o runs/x.",
          shown(*v), strip_control(backtest::RunFiles{cl.outfile}.archive()),
          strip_control(backtest::RunFiles{cl.outfile}.final_results())));
  }
  // Whichever came last, the other one's files would be taken for its own:
  // "-r p_a_in.csv -g 4" would write four drawn sets over p_a_in.csv.
  if (generate && run_file)
    errors.push_back(
        "-g (draw parameter sets and write them, nothing run) and -r (run the sets of a parameter file) ask "
        "for two different runs: give one of them.");
  else if (split && run_file)
    errors.push_back("-s splits the sets that -g draws into files: with -r it has nothing to split.");
  for (const auto& e : errors) print("\nError - " + e);
  if (refused_name) print("\nSorry, only files ending with 'a_in.csv' are supported!");
  if (errors.empty() && !refused_name && cl.prgmode == "backtestall" && cl.no_split > 0) {
    print("\nSorry, you can use split option -s for generation (option -g) only!");
    refused_name = true;
  }
  if (!errors.empty() || refused_name) {
    print("Nothing was run: -h lists the options.\n");
    cl.exit_code = 1;
  }
  return cl;
}

}  // namespace qz
