#include "qzbacktest/config/command_line.h"

#include <string_view>

#include "qzbacktest/config/outfile_name.h"

#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

void print_usage(const std::string& program) {
  print("\nUsage:\n" + program + " [-c <configfile>] [-o <outfile>] [-w]\n");
  print("");
  print(pyfmt("Backtest for Corvane {} ...", QZBotVersion));
  static const char* const kRows[] = {
      "",
      "",
      "This backtests gets the parameters and all other parameters needed for the",
      "test from a backtest config file.",
      "",
      "The default config file is 'qzbacktest07.ini', but you can override this",
      "by using '-c <configfile>'",
      "",
      "The default protocol files are written to 'qzbacktest_[t]_[i].csv' and",
      "'qzbacktest_[t]_[i].log' ([t] stands for current test time interval a..e",
      "and [i] stands for current backtest number within test time interval).",
      "override this by using '-o <outfile>'",
      "",
      "",
      "\t-h:                print this help text",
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
      "\t                   Because of <filename> using -o <outfile> is not neccessary!",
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

// Every option word, as typed: the value it waits for (its argmode; 0 for a
// switch) and what the word itself sets.
struct OptionWord {
  std::string_view word;
  int argmode;
  void (*apply)(CommandLine&);
};

constexpr OptionWord kOptionWords[] = {
    {"-c", 1, [](CommandLine&) {}},
    {"-o", 2, [](CommandLine&) {}},
    {"-g", 3, [](CommandLine& cl) { cl.prgmode = "generateonly"; }},
    {"-s", 4, [](CommandLine&) {}},
    {"-r", 5, [](CommandLine& cl) { cl.prgmode = "runinput"; }},
    {"-w", 0, [](CommandLine& cl) { cl.write_cache = 1; }},
    {"-nof", 0, [](CommandLine& cl) { cl.use_csvlogfiles = 0; }},
    {"-dlo", 0, [](CommandLine& cl) { cl.flag_downloadonly = true; }},
};

const OptionWord* option_word(std::string_view word) {
  for (const OptionWord& o : kOptionWords)
    if (o.word == word) return &o;
  return nullptr;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.size() == 2 && args[1] == "-h") {
    print_usage(args[0]);
    cl.exit_code = 0;
    return cl;
  }
  int argmode = 0;
  // Words the parser passes over (no option, and no value-taking option before
  // them) and value-taking options that got no value are kept to be named once:
  // "--config x.ini" would otherwise quietly run the default configuration.
  std::vector<std::string> ignored;
  std::vector<std::string> no_value;
  std::string pending;  // the value-taking option still waiting for its first value
  bool generate = false, run_file = false;
  for (std::size_t n = 1; n < args.size(); ++n) {
    const std::string& word = args[n];
    if (const OptionWord* option = option_word(word)) {
      if (!pending.empty()) no_value.push_back(pending + " (followed by " + word + ")");
      pending = option->argmode > 0 ? word : std::string();
      if (option->argmode > 0) argmode = option->argmode;
      option->apply(cl);
      generate = generate || word == "-g";
      run_file = run_file || word == "-r";
      continue;
    }
    if (argmode == 0) {
      ignored.push_back("'" + strip_control(word) + "'");
      continue;
    }
    pending.clear();
    if (argmode == 1) {
      cl.configfile = word;
    } else if (argmode == 2) {
      if (cl.prgmode != "runinput")
        cl.outfile = backtest::output_base_name(word);
      else
        print("\nWarning - -o ignored because of using -r\n");
    } else if (argmode == 3) {
      cl.no_gen = to_int(word, "-g");
    } else if (argmode == 4) {
      cl.no_split = to_int(word, "-s");
    } else if (argmode == 5) {
      cl.paramsfile_out = word;
      if (!ends_with(word, backtest::kParamsSuffix)) {
        print("\nSorry, only files ending with 'a_in.csv' are supported!");
        cl.exit_code = 1;
        return cl;
      }
      cl.outfile = backtest::RunFiles::of(word).stem;
    }
  }
  if (!pending.empty()) no_value.push_back(pending + " (the last word)");
  if (!ignored.empty())
    print("\nWarning - ignored on the command line: " + join(ignored, " ") + " (-h lists the options)\n");
  if (!no_value.empty()) print("\nWarning - option without a value: " + join(no_value, ", ") + "\n");
  // Whichever came last, the other one's files would be taken for its own:
  // "-r p_a_in.csv -g 4" would write four drawn sets over p_a_in.csv.
  if (generate && run_file) {
    print(
        "\nError - -g (draw parameter sets and write them, nothing run) and -r (run the sets of a parameter "
        "file) ask for two different runs: give one of them.");
    cl.exit_code = 1;
    return cl;
  }
  if (cl.prgmode == "backtestall" && cl.no_split > 0) {
    print("\nSorry, you can use split option -s for generation (option -g) only!");
    cl.exit_code = 1;
  }
  return cl;
}

}  // namespace qz
