#include <gtest/gtest.h>

#include <algorithm>

#include "qzbacktest/config/command_line.h"
#include "qzhelper/version.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

std::vector<std::string> with_name(const std::vector<std::string>& words) {
  std::vector<std::string> args = {"qzbacktest"};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::string label_of(const std::vector<std::string>& words) {
  std::string label;
  for (const auto& w : words) label += w + " ";
  return label;
}

struct Accepted {
  std::vector<std::string> words;  // after the program's name
  std::string configfile = "qzbacktest.ini";
  std::string outfile = "qzbacktest";
  std::string prgmode = "backtestall";
  std::string paramsfile_out = "qz_backtest_a_in.csv";
  std::int64_t no_gen = 0, no_split = 0;
  int write_cache = 0, use_csvlogfiles = 1;
  bool downloadonly = false;
  std::string printed = "";
};

TEST(CommandLine, EveryWordIsAnOptionOrItsOneValue) {
  const std::string o_warn = "\nWarning - -o ignored because of using -r\n\n";
  const std::vector<Accepted> cases = {
      {.words = {}},
      {.words = {"-c", "b.ini", "-w"}, .configfile = "b.ini", .write_cache = 1},
      // One of ".csv", ".log" and ".zip" is taken off the end of the name,
      // once; elsewhere in the name they stay (once "-o run.zip" wrote
      // run.zip.zip and "-o runs.csv.d/x" wrote into runs.d/).
      {.words = {"-o", "run.csv"}, .outfile = "run"},
      {.words = {"-o", "run.zip"}, .outfile = "run"},
      {.words = {"-o", "run.log"}, .outfile = "run"},
      {.words = {"-o", "a.log.csv"}, .outfile = "a.log"},
      {.words = {"-o", "my.csvdata"}, .outfile = "my.csvdata"},
      {.words = {"-o", "runs.csv.d/x"}, .outfile = "runs.csv.d/x"},
      {.words = {"-o", ".csv"}, .outfile = ".csv"},
      // A value may look like an option that is none.
      {.words = {"-o", "-x"}, .outfile = "-x"},
      // -o has no effect beside -r, whatever their order, and says so.
      {.words = {"-r", "x_a_in.csv", "-o", "y"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv",
       .printed = o_warn},
      {.words = {"-o", "y", "-r", "x_a_in.csv"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv",
       .printed = o_warn},
      {.words = {"-r", "results/x_a_in.csv", "-nof"},
       .outfile = "results/x",
       .prgmode = "runinput",
       .paramsfile_out = "results/x_a_in.csv",
       .use_csvlogfiles = 0},
      {.words = {"-s", "5", "-g", "100"}, .prgmode = "generateonly", .no_gen = 100, .no_split = 5},
      {.words = {"-g", " 7 ", "-s", "0"}, .prgmode = "generateonly", .no_gen = 7},
      {.words = {"-s", "0"}},
      {.words = {"-nof", "-dlo", "-w", "-w"}, .write_cache = 1, .use_csvlogfiles = 0, .downloadonly = true},
  };
  for (const auto& c : cases) {
    CommandLine cl;
    const std::string printed = testing::stdout_of([&] { cl = parse_command_line(with_name(c.words)); });
    const std::string label = label_of(c.words);
    EXPECT_EQ(cl.exit_code, std::nullopt) << label;
    EXPECT_EQ(cl.configfile, c.configfile) << label;
    EXPECT_EQ(cl.outfile, c.outfile) << label;
    EXPECT_EQ(cl.prgmode, c.prgmode) << label;
    EXPECT_EQ(cl.paramsfile_out, c.paramsfile_out) << label;
    EXPECT_EQ(cl.no_gen, c.no_gen) << label;
    EXPECT_EQ(cl.no_split, c.no_split) << label;
    EXPECT_EQ(cl.write_cache, c.write_cache) << label;
    EXPECT_EQ(cl.use_csvlogfiles, c.use_csvlogfiles) << label;
    EXPECT_EQ(cl.flag_downloadonly, c.downloadonly) << label;
    EXPECT_EQ(printed, c.printed) << label;
  }
}

// A word the program does not take is refused by name, with status 1,
// before anything is read or written; several are named together.
TEST(CommandLine, AWordItDoesNotTakeIsRefusedByName) {
  const std::string tail = "Nothing was run: -h lists the options.\n\n";
  const std::string both =
      "\nError - -g (draw parameter sets and write them, nothing run) and -r (run the sets of a "
      "parameter file) ask for two different runs: give one of them.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // Once the later word silently replaced the value before it.
      {{"-g", "40", "7"}, "\nError - -g takes one value, but was given 2: '40', '7'.\n"},
      {{"-o", "myrun", "extra"}, "\nError - -o takes one value, but was given 2: 'myrun', 'extra'.\n"},
      {{"-c", "a.ini", "-w", "-c", "b.ini"},
       "\nError - -c takes one value, but was given 2: 'a.ini', 'b.ini'.\n"},
      // The shell's pattern gives one word per file: once only the last one ran.
      {{"-r", "q_0000_a_in.csv", "q_0001_a_in.csv", "-nof"},
       "\nError - -r takes one parameter file, but was given 2: 'q_0000_a_in.csv', 'q_0001_a_in.csv'. Run "
       "one qzbacktest per file, for example: for f in q_0000_a_in.csv q_0001_a_in.csv; do qzbacktest -r "
       "\"$f\"; done\n"},
      // An option without its value.
      {{"-c"}, "\nError - -c needs a value (the configuration file), but it is the last word.\n"},
      {{"-nof", "-o"}, "\nError - -o needs a value (the output base name), but it is the last word.\n"},
      {{"-r"}, "\nError - -r needs a value (the parameter file to run), but it is the last word.\n"},
      {{"-g", "-w"},
       "\nError - -g needs a value (the number of parameter sets to draw), but -w follows it.\n"},
      {{"-s", "-g", "4"}, "\nError - -s needs a value (the parameter sets per file), but -g follows it.\n"},
      // Words no option takes.
      {{"run", "-x", "--config", "x.ini"},
       "\nError - 'run' is no option of qzbacktest.\n\nError - '-x' is no option of qzbacktest.\n"
       "\nError - '--config' is no option of qzbacktest.\n\nError - 'x.ini' is no option of qzbacktest.\n"},
      {{"-w", "a\x1b[2Jb"}, "\nError - 'a[2Jb' is no option of qzbacktest.\n"},
      // Counts that draw nothing (once the file's max_combinations was drawn).
      {{"-g", "0"}, "\nError - -g 0: the number of parameter sets to draw must be at least 1.\n"},
      {{"-g", "-5"}, "\nError - -g -5: the number of parameter sets to draw must be at least 1.\n"},
      {{"-g", "ten"}, "\nError - -g takes a whole number, not 'ten'.\n"},
      {{"-g", "4", "-s", "5.0"}, "\nError - -s takes a whole number, not '5.0'.\n"},
      {{"-r", "x_b_out.csv"}, "\nSorry, only files ending with 'a_in.csv' are supported!\n"},
      // An output name without a name for the files after its folder: the
      // archive would be the hidden 'runs/.zip'.
      {{"-o", "runs/"},
       "\nError - -o 'runs/' names no file: the output files would be 'runs/.zip', 'runs/_end_out.csv' and "
       "so on. Give a base name after the folder, as in -o runs/x.\n"},
      {{"-o", ""},
       "\nError - -o '' names no file: the output files would be '.zip', '_end_out.csv' and so on. Give a "
       "base name after the folder, as in -o runs/x.\n"},
      {{"-o", "."},
       "\nError - -o '.' names no file: the output files would be '..zip', '._end_out.csv' and so on. Give "
       "a base name after the folder, as in -o runs/x.\n"},
      {{"-o", "runs/.."},
       "\nError - -o 'runs/..' names no file: the output files would be 'runs/...zip', "
       "'runs/.._end_out.csv' and so on. Give a base name after the folder, as in -o runs/x.\n"},
      // Options that ask for what the others do not do.
      {{"-g", "100", "-r", "x_a_in.csv"}, both},
      {{"-r", "x_a_in.csv", "-g", "4"}, both},
      {{"-r", "x_a_in.csv", "-s", "5"},
       "\nError - -s splits the sets that -g draws into files: with -r it has nothing to split.\n"},
      {{"-s", "5"}, "\nSorry, you can use split option -s for generation (option -g) only!\n"},
  };
  for (const auto& c : cases) {
    CommandLine cl;
    const std::string printed = testing::stdout_of([&] { cl = parse_command_line(with_name(c.first)); });
    EXPECT_EQ(cl.exit_code, 1) << label_of(c.first);
    EXPECT_EQ(printed, c.second + tail) << label_of(c.first);
  }
}

// -h and --help anywhere print the usage and end the program with status 0:
// a word that asks for help never runs anything (once "-nof -h" ran the
// configuration and rewrote its results).
TEST(CommandLine, HelpAnywherePrintsTheUsageAndEnds) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-nof", "-h"}, {"-c", "-h"}, {"-g", "40", "7", "--help"}, {"-x", "-h"}}) {
    CommandLine cl;
    std::vector<std::string> args = {"./qzbacktest"};
    args.insert(args.end(), words.begin(), words.end());
    const std::string text = testing::stdout_of([&] { cl = parse_command_line(args); });
    const std::string label = label_of(words);
    EXPECT_EQ(cl.exit_code, 0) << label;
    EXPECT_EQ(
        text.rfind(
            "\nUsage:\n./qzbacktest [-c <configfile>] [-o <outfile>] [-nof] [-dlo] [-w] [-r <filename>] "
            "[-g <no_of_combinations> [-s <size>]] [--version] [-h]\n\n\nBacktest for "
            "Corvane V0.8.0 (build " +
                build_version() + ") ...\n",
            0),
        0u)
        << label;
  }
  const std::string text = testing::stdout_of([] { parse_command_line({"qzbacktest", "--help"}); });
  // The names the program really uses.
  const std::string files =
      "\nThe default protocol files are written to 'qzbacktest__[t]_[i].csv' and\n"
      "'qzbacktest__[t]_[i].log' ([t] stands for current test time interval a..g\n"
      "and [i] for the parameter set's idx in four digits: qzbacktest__a_0007.csv).\n";
  for (const std::string& row :
       {std::string("\nThe default config file is 'qzbacktest.ini', but you can override this\n"), files,
        std::string("\n\t-h, --help:        print this help text\n"),
        std::string("\n\t-g <no_of_combinations>  generate only the parameter file\n"),
        std::string("\n\t                   with <size> combinations each file\n")})
    EXPECT_NE(text.find(row), std::string::npos) << row;
  EXPECT_EQ(text.find("qzbacktest07"), std::string::npos);
  EXPECT_NE(text.find("\nThis backtest gets the parameters"), std::string::npos);
  EXPECT_NE(text.find("using -o <outfile> is not necessary!\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 46), "\t-w:                write all caches to disk\n\n");
}

}  // namespace
}  // namespace qz
