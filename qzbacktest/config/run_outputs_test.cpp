#include "qzbacktest/config/run_outputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/driver_folder.h"

namespace qz {
namespace {

using ::testing::HasSubstr;

// An input that carries the name of a file the run writes or moves is
// refused before anything is written, naming both (once `-c
// qzbacktest_end_out.csv` ran, overwrote its own configuration with its
// results and failed at the archive). Names the run does not write run.
TEST(RunOutputs, AnInputNamedLikeAnOutputIsRefusedBeforeAnyWrite) {
  const struct {
    std::string config;
    std::vector<std::string> words;
    std::string clash;  // "" when the run goes on
  } cases[] = {
      {"qzbacktest_end_out.csv", {}, "its final results 'qzbacktest_end_out.csv'"},
      {"qzbacktest_b_out.csv", {}, "the results of interval b 'qzbacktest_b_out.csv'"},
      {"qzbacktest_a_out.csv.tmp", {}, "the results of interval a while they are written"},
      {"qzbacktest_a_in.csv", {}, "its parameter sets 'qzbacktest_a_in.csv'"},
      {"./qzbacktest.zip", {}, "its archive (an older one is renamed aside) 'qzbacktest.zip'"},
      {"qzbacktest__b_0003.log",
       {},
       "the protocol of one of its runs of interval b 'qzbacktest__b_0003.log'"},
      {"qzbacktest.log", {}, "its log 'qzbacktest.log'"},
      {"x.lock", {"-o", "x"}, "its lock 'x.lock'"},
      {"x_0001_a_in.csv", {"-g", "10", "-s", "4", "-o", "x"}, "one of its parameter files 'x_0001_a_in.csv'"},
      {"piece_a_in.csv",
       {"-r", "piece_a_in.csv"},
       "its parameter file, which it moves into its archive 'piece_a_in.csv'"},
      // No interval c, no protocols, another name: nothing of the run's.
      {"qzbacktest_c_out.csv", {}, ""},
      {"qzbacktest__a_0001.log", {"-nof"}, ""},
      {"qzbacktest_end_out.ini", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    testing::DriverFolder f;
    f.write_ini({{"test", "max_combinations", "2"}, {"test", "zip_logcsv", "no"}}, c.config);
    std::vector<std::string> words = {"-c", c.config};
    words.insert(words.end(), c.words.begin(), c.words.end());
    DriverHooks hooks;
    int runs = 0;
    hooks.engine = [&runs](auto&, auto&, auto&, const auto&) {
      ++runs;
      return backtest::ResultRecord{{"equity", 1000.0}, {"ath", 1000.0}, {"maxdd", 0.0},
                                    {"proffact", 1.0},  {"ulcer", 0.0},  {"kelly", 0.0}};
    };
    const auto before = testing::folder_files(f.dir.path());
    const testing::ProgramRun r = testing::run_program(words, hooks);
    if (c.clash.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\nError - the configuration '" + c.config +
                                 "' carries the name of a file this run writes or moves: " + c.clash));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  }
}

// An output name that cannot name every file of the run is refused before
// the first candle is read (once "-o $'run\\xff'" ran all of interval a and
// failed at the archive, leaving 24 protocols; a 243-byte name ran interval
// a and failed at "<name>_a_out.csv.tmp" without a reason).
TEST(RunOutputs, AnOutputNameThatCannotNameEveryFileIsRefusedFirst) {
  const std::string long_name(243, 'n');
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-o", "run\xff"},
       "\nError - the output name 'run\\xff' is no UTF-8 text: the run's zip archive names its files in "
       "UTF-8. "
       "Give the run another output name (-o).\n"},
      {{"-o", long_name},
       "\nError - the output name '" + long_name + "' is too long: this run writes the file '" + long_name +
           "_a_out.csv.tmp', a name of 257 bytes where its folder allows 255. Give the run another output "
           "name "
           "(-o).\n"},
      {{"-o", long_name + "1234567", "-g", "3"},
       "\nError - the output name '" + long_name + "1234567' is too long: this run writes the file '" +
           long_name +
           "1234567_a_in.csv', a name of 259 bytes where its folder allows 255. Give the run "
           "another output name (-o).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1].size());
    testing::DriverFolder f;
    f.write_ini();
    DriverHooks hooks;
    int runs = 0;
    hooks.engine = [&runs](auto&, auto&, auto&, const auto&) {
      ++runs;
      return backtest::ResultRecord{};
    };
    const auto before = testing::folder_files(f.dir.path());
    const testing::ProgramRun r = testing::run_program(c.words, hooks);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("checking pair")));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  }
}

// Without an archive no file is named in UTF-8: such a name runs.
TEST(RunOutputs, ANameThatIsNoUtf8RunsWithoutAnArchive) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}, {"test", "max_combinations", "2"}});
  DriverHooks hooks;
  hooks.engine = [](auto&, auto&, auto&, const auto&) { return backtest::ResultRecord{}; };
  const testing::ProgramRun r = testing::run_program({"-o", "run\xff"}, hooks);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "run\xff_end_out.csv"));
}

// The same file under another name is the same file: a link.
TEST(RunOutputs, ALinkCarriesTheNameOfItsTarget) {
  testing::DriverFolder f;
  f.write_ini({}, "results.ini");
  std::filesystem::create_symlink("results.ini", f.dir.path() / "qzbacktest_end_out.csv");
  std::filesystem::create_hard_link("results.ini", f.dir.path() / "hard.ini");
  CommandLine cl;
  BacktestConfigValues cfg;
  cfg.list_testintervals = {"a"};
  for (const char* name : {"results.ini", "hard.ini"})
    EXPECT_EQ(backtest::run_output_named(name, cl, &cfg), "its final results 'qzbacktest_end_out.csv'")
        << name;
  EXPECT_EQ(backtest::run_output_named("other.ini", cl, &cfg), std::nullopt);
}

}  // namespace
}  // namespace qz
