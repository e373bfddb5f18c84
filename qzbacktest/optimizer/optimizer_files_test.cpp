#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "qzbacktest/optimizer/optimizer.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using ::testing::ElementsAre;

// The grid the driver builds for "quadreg": the section's keys, then the
// result columns of the intervals, the ranks, idx and the skip counts.
void add_driver_grid(Optimizer& opt, const std::vector<std::string>& section_keys) {
  for (const auto& k : section_keys) opt.addparam(k, {"1"});
  for (const auto& t : opt.list_testintervals)
    for (const char* m : {"_equity", "_ath", "_maxdd", "_proffact", "_ulcer", "_kelly"})
      opt.addparam(t + m, {"0.0"});
  for (const auto& t : opt.list_testintervals) opt.addparam("rank_" + t, {"0"});
  for (const char* k : {"rank_all", "rank_bal", "idx", "skip_candles4buy", "skip_candles4sell"})
    opt.addparam(k, {"0"});
}

TEST(OptimizerFiles, QuadRegTitlesFollowTheFixedListThenTheGrid) {
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  opt.list_testintervals = {"a", "c"};
  // The section lists sl_factor first and carries one key of its own and cache_enable.
  std::vector<std::string> keys = {"sl_factor", "my_extra", "cache_enable"};
  for (const auto& k : strategy_columns("quadreg"))
    if (k != "sl_factor") keys.push_back(k);
  add_driver_grid(opt, keys);
  opt.createtitels();
  std::vector<std::string> want = strategy_columns("quadreg");
  ASSERT_EQ(want.size(), 34u);
  for (const char* t :
       {"my_extra",   "skip_candles4buy", "skip_candles4sell", "a_equity", "a_ath",  "a_maxdd",
        "a_proffact", "a_ulcer",          "a_kelly",           "c_equity", "c_ath",  "c_maxdd",
        "c_proffact", "c_ulcer",          "c_kelly",           "idx",      "rank_a", "rank_c",
        "rank_all",   "rank_bal"})
    want.push_back(t);
  EXPECT_EQ(opt.alltitles, want);
  EXPECT_EQ(opt.alltitles.size(), 54u);
  EXPECT_EQ(opt.alltitles[3], "len_min");
  EXPECT_EQ(opt.alltitles[33], "sl_factor");
}

TEST(OptimizerFiles, ColumnListsOfAllFourStrategies) {
  EXPECT_EQ(strategy_columns("quadreg").size(), 34u);
  EXPECT_EQ(strategy_columns("ma3").size(), 67u);
  EXPECT_EQ(strategy_columns("rebal").size(), 21u);
  EXPECT_EQ(strategy_columns("new").size(), 14u);
  EXPECT_EQ(strategy_columns("ma3")[63], "sl_factor");
  EXPECT_EQ(strategy_columns("ma3")[64], "sl_loss");
  EXPECT_THROW(strategy_columns("other"), std::invalid_argument);
}

TEST(OptimizerFiles, WriteAndReadBackWithQuotingAndIntegers) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("new", rng);
  opt.alltitles = {"name", "note", "skip_candles4buy"};
  std::vector<ParamSet> sets = {
      ParamSet{{"name", "a"}, {"note", "x,y \"q\""}, {"skip_candles4buy", 4}, {"cache_enable", "yes"}},
      ParamSet{{"name", "b"}, {"note", "line1\nline2"}, {"skip_candles4buy", "0"}}};
  const auto file = (dir.path() / "x_a_in.csv").string();
  opt.saveparamsets(file, sets);
  EXPECT_EQ(testing::TempDir::read(file),
            "name,note,skip_candles4buy\r\na,\"x,y \"\"q\"\"\",4\r\nb,\"line1\nline2\",0\r\n");
  Optimizer back("new", rng);
  EXPECT_EQ(back.loadparamsets(file), 2);
  EXPECT_EQ(back.alltitles, opt.alltitles);
  EXPECT_EQ(back.results[0].at("note").as_text(), "x,y \"q\"");
  EXPECT_EQ(back.results[0].at("skip_candles4buy"), Value("4"));
  EXPECT_FALSE(back.results[0].contains("cache_enable"));
  EXPECT_EQ(back.results[1].at("note").as_text(), "line1\nline2");
}

// The sets written as they are drawn make the file saveparamsets makes of
// the same sets, byte for byte; a writer left unfinished (a failure, a stop)
// leaves no file, not even its temporary one. Rows longer than the reader's
// piece of a megabyte read back whole.
TEST(OptimizerFiles, AFileWrittenSetBySetIsTheSavedFileAndReadsBack) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("new", rng);
  opt.alltitles = {"name", "note", "skip_candles4buy"};
  const std::string long_note(400000, 'n');
  const std::vector<ParamSet> sets = {
      ParamSet{{"name", "a"}, {"note", "x,y \"q\""}, {"skip_candles4buy", 4}},
      ParamSet{{"name", "b"}, {"note", long_note + long_note}, {"skip_candles4buy", "0"}},
      ParamSet{{"name", "c"}, {"note", long_note + "\n" + long_note}, {"skip_candles4buy", 1}}};
  const auto saved = (dir.path() / "saved.csv").string();
  const auto drawn = (dir.path() / "drawn.csv").string();
  opt.saveparamsets(saved, sets);
  {
    ParamFileWriter out(opt, drawn);
    for (const ParamSet& set : sets) out.write(set);
    EXPECT_FALSE(std::filesystem::exists(drawn));
    out.finish();
    EXPECT_EQ(out.count(), 3);
  }
  EXPECT_EQ(testing::TempDir::read(drawn), testing::TempDir::read(saved));
  Optimizer back("new", rng);
  EXPECT_EQ(back.loadparamsets(drawn), 3);
  EXPECT_EQ(back.results[2].at("note").as_text(), long_note + "\n" + long_note);
  EXPECT_EQ(back.results[1].at("note").as_text(), long_note + long_note);

  const auto cut = (dir.path() / "cut.csv").string();
  {
    ParamFileWriter out(opt, cut);
    out.write(sets[0]);
    EXPECT_THROW(out.write(ParamSet{{"name", "d"}}), std::runtime_error);  // no note
  }
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_FALSE(std::filesystem::exists(cut + ".tmp"));
}

TEST(OptimizerFiles, HeaderOnlyFilesAndLoadRules) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("new", rng);
  opt.alltitles = {"a", "b"};
  const auto empty = (dir.path() / "e.csv").string();
  opt.saveparamsets(empty, {});
  EXPECT_EQ(testing::TempDir::read(empty), "a,b\r\n");
  opt.results = {ParamSet{{"a", "1"}, {"b", "2"}}};
  EXPECT_EQ(opt.loadparamsets(empty), 0);  // replaces, never merges
  EXPECT_TRUE(opt.results.empty());

  // LF and CR line ends, another header taken over.
  EXPECT_EQ(opt.loadparamsets(dir.write("lf.csv", "x,y\n1,2\r4,5\n").string()), 2);
  EXPECT_THAT(opt.alltitles, ElementsAre("x", "y"));
  EXPECT_EQ(opt.results[0].size(), 2u);
  EXPECT_EQ(opt.results[1].at("y").as_text(), "5");

  for (const char* bad : {"x,y\n1\n", "x,y\n\n1,2\n", "", "x,y\n\"1,2\n"}) {
    opt.results = {ParamSet{{"keep", "1"}}};
    EXPECT_THROW(opt.loadparamsets(dir.write("bad.csv", bad).string()), std::exception) << bad;
    EXPECT_EQ(opt.results.size(), 1u) << "a failed load keeps the sets";
  }
  EXPECT_THROW(opt.loadparamsets((dir.path() / "missing.csv").string()), std::exception);
}

// A row whose cells do not match the title row is refused with its line as
// an editor counts it: a decimal comma makes one cell two, and the values
// after it would be read under the wrong titles (once "idx is no whole
// number").
TEST(OptimizerFiles, ARowWithOtherCellsThanTheTitlesIsRefusedWithItsLine) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("new", rng);
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"sl_loss,sl_factor,idx\n-5,1.5,0\n-5,1,5,1\n",
       "p.csv', line 3: 4 cells, but the title row has 3 (a decimal comma, as in 1,5, makes two cells of "
       "one)"},
      {"x,y\n\"a\nb\",2\n1,2,3\n",
       "p.csv', line 4: 3 cells, but the title row has 2 (a decimal comma, as in 1,5, makes two cells of "
       "one)"},
      {"x,y\n1,2\n1\n", "p.csv', line 3: 1 cell, but the title row has 2"},
  };
  for (const auto& c : cases) {
    opt.results = {ParamSet{{"keep", "1"}}};
    try {
      opt.loadparamsets(dir.write("p.csv", c.text).string());
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::EndsWith(c.message));
    }
    EXPECT_EQ(opt.results.size(), 1u) << "a failed load keeps the sets";
  }
}

// A file saved by a spreadsheet starts with a byte-order mark: its first
// title is still the column's name (once "has no column 'candle_length'").
TEST(OptimizerFiles, AByteOrderMarkIsNoPartOfTheFirstTitle) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  for (const char* text : {"\xEF\xBB\xBF"
                           "candle_length,idx\r\n1h,7\r\n",
                           "candle_length,idx\n1h,7\n"}) {
    ASSERT_EQ(opt.loadparamsets(dir.write("bom_a_in.csv", text).string()), 1) << text;
    EXPECT_THAT(opt.alltitles, ElementsAre("candle_length", "idx")) << text;
    EXPECT_EQ(opt.results[0].at("candle_length").as_text(), "1h") << text;
  }
}

TEST(OptimizerFiles, MissingValueFailsTheWriteAndTitlesAreBuiltOnce) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("rebal", rng);
  opt.list_testintervals = {"a"};
  add_driver_grid(opt, strategy_columns("rebal"));
  auto set = opt.createparamset();
  ASSERT_TRUE(set);
  opt.saveparamsets((dir.path() / "ok.csv").string(), {*set});
  const auto titles = opt.alltitles;
  opt.params.push_back("later");  // titles are never rebuilt once written
  set->erase("len_min");
  EXPECT_THROW(opt.saveparamsets((dir.path() / "bad.csv").string(), {*set}), std::runtime_error);
  EXPECT_EQ(opt.alltitles, titles);
}

// A write that fails says the system's reason (once "cannot create the file
// ..." and no more for a name too long).
TEST(OptimizerFiles, AFailedWriteSaysWhy) {
  testing::TempDir dir;
  MersenneRandom rng(42);
  Optimizer opt("rebal", rng);
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {(dir.path() / "none" / "x.csv").string(), "': No such file or directory"},
      {(dir.path() / std::string(300, 'n')).string(), "': File name too long"},
  };
  for (const auto& c : cases) {
    try {
      opt.saveresultsets(c.name);
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot create the file '" + c.name + c.error);
    }
  }
}

}  // namespace
}  // namespace qz
