#include <gtest/gtest.h>

#include "qzbacktest/config/command_line.h"
#include "qzhelper/convert.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

struct Case {
  std::vector<std::string> words;  // after the program's name
  std::string configfile = "qzbacktest.ini";
  std::string outfile = "qzbacktest";
  std::string prgmode = "backtestall";
  std::string paramsfile_out = "qz_backtest_a_in.csv";
  std::int64_t no_gen = 0, no_split = 0;
  int write_cache = 0, use_csvlogfiles = 1;
  bool downloadonly = false;
  std::optional<int> exit_code = std::nullopt;
  std::string printed = "";
};

TEST(CommandLine, Table) {
  const std::string split_msg = "\nSorry, you can use split option -s for generation (option -g) only!\n";
  const std::string r_msg = "\nSorry, only files ending with 'a_in.csv' are supported!\n";
  const std::string o_warn = "\nWarning - -o ignored because of using -r\n\n";
  const std::string both_msg =
      "\nError - -g (draw parameter sets and write them, nothing run) and -r (run the sets of a "
      "parameter file) ask for two different runs: give one of them.\n";
  std::vector<Case> cases = {
      {.words = {}},
      {.words = {"-c", "a.ini", "b.ini"}, .configfile = "b.ini"},
      {.words = {"-c", "a.ini", "-w", "b.ini"}, .configfile = "b.ini", .write_cache = 1},
      {.words = {"-c", "-h"}, .configfile = "-h"},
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
      {.words = {"-r", "x_a_in.csv", "-o", "y"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv",
       .printed = o_warn},
      {.words = {"-o", "y", "-r", "x_a_in.csv"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv"},
      {.words = {"-r", "results/x_a_in.csv"},
       .outfile = "results/x",
       .prgmode = "runinput",
       .paramsfile_out = "results/x_a_in.csv"},
      {.words = {"-r", "x_b_out.csv"},
       .prgmode = "runinput",
       .paramsfile_out = "x_b_out.csv",
       .exit_code = 1,
       .printed = r_msg},
      {.words = {"-s", "5"}, .no_split = 5, .exit_code = 1, .printed = split_msg},
      {.words = {"-s", "5", "-g", "100"}, .prgmode = "generateonly", .no_gen = 100, .no_split = 5},
      {.words = {"-g", "100", "-s", "5"}, .prgmode = "generateonly", .no_gen = 100, .no_split = 5},
      {.words = {"-s", "0"}},
      {.words = {"-r", "x_a_in.csv", "-s", "5"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv",
       .no_split = 5},
      // -g and -r ask for two different runs: refused whatever their order
      // (once the later one chose the mode, and "-r p_a_in.csv -g 4"
      // overwrote p_a_in.csv with four drawn sets).
      {.words = {"-g", "100", "-r", "x_a_in.csv"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv",
       .no_gen = 100,
       .exit_code = 1,
       .printed = both_msg},
      {.words = {"-r", "x_a_in.csv", "-g", "4"},
       .outfile = "x",
       .prgmode = "generateonly",
       .paramsfile_out = "x_a_in.csv",
       .no_gen = 4,
       .exit_code = 1,
       .printed = both_msg},
      {.words = {"-g", "-r", "x_a_in.csv"},
       .outfile = "x",
       .prgmode = "runinput",
       .paramsfile_out = "x_a_in.csv",
       .exit_code = 1,
       .printed = "\nWarning - option without a value: -g (followed by -r)\n\n" + both_msg},
      // Ignored words and options without a value are named once, and still
      // ignored.
      {.words = {"-g", "-w"},
       .prgmode = "generateonly",
       .write_cache = 1,
       .printed = "\nWarning - option without a value: -g (followed by -w)\n\n"},
      {.words = {"-x", "-nof", "-dlo"},
       .use_csvlogfiles = 0,
       .downloadonly = true,
       .printed = "\nWarning - ignored on the command line: '-x' (-h lists the options)\n\n"},
      {.words = {"--config", "x.ini"},
       .printed = "\nWarning - ignored on the command line: '--config' 'x.ini' (-h lists the options)\n\n"},
      {.words = {"-c"}, .printed = "\nWarning - option without a value: -c (the last word)\n\n"},
      {.words = {"-c", "a.ini", "-c"},
       .configfile = "a.ini",
       .printed = "\nWarning - option without a value: -c (the last word)\n\n"},
      {.words = {"-h", "-w"},
       .write_cache = 1,
       .printed = "\nWarning - ignored on the command line: '-h' (-h lists the options)\n\n"},
      {.words = {"run", "-c", "a.ini", "-s", "-o"},
       .configfile = "a.ini",
       .printed = "\nWarning - ignored on the command line: 'run' (-h lists the options)\n\n"
                  "\nWarning - option without a value: -s (followed by -o), -o (the last word)\n\n"},
      {.words = {"-g", " 7 ", "8"}, .prgmode = "generateonly", .no_gen = 8},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"qzbacktest"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    CommandLine cl;
    const std::string printed = testing::stdout_of([&] { cl = parse_command_line(args); });
    std::string label;
    for (const auto& w : c.words) label += w + " ";
    EXPECT_EQ(cl.configfile, c.configfile) << label;
    EXPECT_EQ(cl.outfile, c.outfile) << label;
    EXPECT_EQ(cl.prgmode, c.prgmode) << label;
    EXPECT_EQ(cl.paramsfile_out, c.paramsfile_out) << label;
    EXPECT_EQ(cl.no_gen, c.no_gen) << label;
    EXPECT_EQ(cl.no_split, c.no_split) << label;
    EXPECT_EQ(cl.write_cache, c.write_cache) << label;
    EXPECT_EQ(cl.use_csvlogfiles, c.use_csvlogfiles) << label;
    EXPECT_EQ(cl.flag_downloadonly, c.downloadonly) << label;
    EXPECT_EQ(cl.exit_code, c.exit_code) << label;
    EXPECT_EQ(printed, c.printed) << label;
  }
}

TEST(CommandLine, UsageTextOnlyForALoneH) {
  CommandLine cl;
  const std::string text = testing::stdout_of([&] { cl = parse_command_line({"./qzbacktest", "-h"}); });
  EXPECT_EQ(cl.exit_code, 0);
  EXPECT_EQ(text.rfind("\nUsage:\n./qzbacktest [-c <configfile>] [-o <outfile>] [-w]\n\n\nBacktest for "
                       "Corvane V0.8.0 ...\n",
                       0),
            0u);
  EXPECT_NE(text.find("\n\t-g <no_of_combinations>  generate only the parameter file\n"), std::string::npos);
  EXPECT_NE(text.find("\n\t                   with <size> combinations each file\n"), std::string::npos);
  // 42 printed rows; the first holds three line breaks of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 42 + 3);
  EXPECT_EQ(text.substr(text.size() - 46), "\t-w:                write all caches to disk\n\n");
}

TEST(CommandLine, NonNumericCountsAreErrors) {
  EXPECT_THROW(parse_command_line({"q", "-g", "ten"}), ConversionError);
  EXPECT_THROW(parse_command_line({"q", "-s", "5.0"}), ConversionError);
}

}  // namespace
}  // namespace qz
