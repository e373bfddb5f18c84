#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "qzbacktest/optimizer/optimizer.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

ParamSet row(const std::string& idx, const std::string& equity, const std::string& maxdd,
             const std::string& kelly, const std::string& t = "a") {
  return ParamSet{{"idx", idx}, {t + "_equity", equity}, {t + "_maxdd", maxdd}, {t + "_kelly", kelly}};
}

std::vector<std::string> idxs(const Optimizer& opt) {
  std::vector<std::string> out;
  for (const auto& s : opt.results) out.push_back(s.at("idx").as_text());
  return out;
}

struct Fixture {
  MersenneRandom rng{42};
  Optimizer opt{"quadreg", rng};
};

TEST(OptimizerRanking, IntervalRanksOfTheExamples) {
  struct Case {
    std::string equity, maxdd, kelly, rank;
  };
  const std::vector<Case> cases = {
      {"1000.000", "0.200", "0.300", "1.047"}, {"1000.000", "0.200", "0.200", "1.008"},
      {"1000.000", "0.200", "0.199", "0.999"}, {"1000.000", "0.200", "0.400", "1.084"},
      {"1000.000", "0.200", "0.399", "1.083"}, {"2000.000", "0.100", "0.500", "1.924"},
      {"-5.000", "0.100", "0.500", "0.000"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.opt.results = {row("0", c.equity, c.maxdd, c.kelly)};
    f.opt.filterresults("a", 10, 1000.0);
    ASSERT_EQ(f.opt.results.size(), 1u);
    EXPECT_EQ(f.opt.results[0].at("rank_a").as_text(), c.rank) << c.equity << " " << c.kelly;
  }
}

TEST(OptimizerRanking, KnockOutSortsBestFirstAndReports) {
  Fixture f;
  f.opt.results = {row("0", "1000.000", "0.200", "0.300"), row("1", "600.000", "0.510", "-1.000"),
                   row("2", "2000.000", "0.100", "0.500"), row("3", "1000.000", "0.500", "0.300"),
                   row("4", "1000.000", "0.200", "0.300")};
  testing::CapturedStdout out;
  EXPECT_EQ(f.opt.filterresults("a", 10, 1000.0), 2);
  EXPECT_EQ(out.take(), "Removed 2 test results with MaxDD 50% or bigger - kept 3 results ...\n");
  EXPECT_THAT(idxs(f.opt), ::testing::ElementsAre("2", "0", "4"));  // ties keep their order
}

TEST(OptimizerRanking, KeepCountsAndTheLastSurvivor) {
  struct Case {
    double no_combinations;
    std::size_t kept;
  };
  for (const auto& c : std::vector<Case>{{80.0, 80}, {51.2, 51}, {40.96, 41}, {0.6, 1}, {0.36, 1}}) {
    Fixture f;
    for (int i = 0; i < 90; ++i)
      f.opt.results.push_back(row(std::to_string(i), "1000.000", "0.100", "0.300"));
    testing::CapturedStdout out;
    f.opt.filterresults("a", c.no_combinations, 1000.0);
    EXPECT_EQ(f.opt.results.size(), c.kept) << c.no_combinations;
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(f.opt.results[0].at("idx").as_text(), "0");
  }
}

TEST(OptimizerRanking, NothingLeft) {
  Fixture f;
  f.opt.results = {row("0", "600.000", "0.510", "-1.000")};
  testing::CapturedStdout out;
  f.opt.filterresults("a", 10, 1000.0);
  EXPECT_TRUE(f.opt.results.empty());
  f.opt.filterresults("a", 10, 1000.0);
  const std::string msg = "\nAll test results with MaxDD 50% or bigger - no result left ...\n\n";
  EXPECT_EQ(out.take(), msg + msg);
}

// The knock-out lines name the configured limit (once always "50%").
TEST(OptimizerRanking, DrawdownLimitIsConfigurableAndNamed) {
  const struct {
    double limit;
    std::vector<std::string> kept;
    std::string said;
  } cases[] = {
      {0.3, {"1"}, "Removed 1 test results with MaxDD 30% or bigger - kept 1 results ...\n"},
      {0.07, {}, "\nAll test results with MaxDD 7% or bigger - no result left ...\n\n"},
      {0.255, {"1"}, "Removed 1 test results with MaxDD 25.5% or bigger - kept 1 results ...\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.opt.test_abort_at_maxdd = c.limit;
    f.opt.results = {row("0", "1000.000", "0.300", "0.3"), row("1", "1000.000", "0.100", "0.3")};
    testing::CapturedStdout out;
    f.opt.filterresults("a", 10, 1000.0);
    EXPECT_EQ(idxs(f.opt), c.kept) << c.limit;
    EXPECT_EQ(out.take(), c.said);
  }
}

// A run whose figures overflowed is named and not ranked (once a start
// balance of 1e308 gave "best: idx 1, rank_all inf").
TEST(OptimizerRanking, FiguresThatAreNotFiniteAreNamedAndNotRanked) {
  Fixture f;
  f.opt.results = {row("0", "1000.000", "0.100", "0.3"), row("1", "inf", "0.100", "0.3"),
                   row("2", "1000.000", "nan", "0.3"), row("3", "1100.000", "0.100", "-inf")};
  testing::CapturedStdout out;
  EXPECT_EQ(f.opt.filterresults("a", 10, 1000.0), 0);
  EXPECT_EQ(out.take(),
            "Not ranked: idx 1 - its a_equity is inf, no finite number\n"
            "Not ranked: idx 2 - its a_maxdd is nan, no finite number\n"
            "Not ranked: idx 3 - its a_kelly is -inf, no finite number\n");
  EXPECT_THAT(idxs(f.opt), ::testing::ElementsAre("0"));
}

TEST(OptimizerRanking, MissingColumnFailsAndKeepsTheSets) {
  Fixture f;
  f.opt.results = {row("0", "1000.000", "0.2", "0.3"), ParamSet{{"idx", "1"}}};
  EXPECT_THROW(f.opt.filterresults("a", 10, 1000.0), std::exception);
  EXPECT_EQ(f.opt.results.size(), 2u);
}

ParamSet two_intervals(const std::string& idx, const std::string& ra, const std::string& ea,
                       const std::string& rb, const std::string& eb) {
  return ParamSet{{"idx", idx}, {"a_equity", ea}, {"rank_a", ra}, {"b_equity", eb}, {"rank_b", rb}};
}

TEST(OptimizerRanking, EndsortCombinesTheIntervals) {
  Fixture f;
  f.opt.list_testintervals = {"a", "b"};
  f.opt.results = {two_intervals("0", "1.047", "1100.000", "0.950", "900.000"),
                   two_intervals("1", "-0.500", "1000.000", "1.2", "1000.000"),
                   two_intervals("2", "1.100", "-10.000", "1.1", "20.000"),
                   two_intervals("3", "1.200", "1200.000", "1.2", "1200.000")};
  f.opt.endsort("b");
  const auto& r = f.opt.results;
  EXPECT_THAT(idxs(f.opt), ::testing::ElementsAre("3", "0", "1", "2"));
  EXPECT_EQ(r[1].at("rank_all").as_text(), "0.997");
  EXPECT_EQ(r[1].at("rank_bal").as_text(), "994.99");
  EXPECT_EQ(r[2].at("rank_all").as_text(), "0.000");
  EXPECT_EQ(r[3].at("rank_all").as_text(), "0.0");
  EXPECT_EQ(r[3].at("rank_bal").as_text(), "0.0");
}

// Sets of equal figures rank by their idx, whatever the order of the rows
// (a -r file given in another order): the knock-out keeps the same sets and
// the end ranking names the same best set.
TEST(OptimizerRanking, TiesAreBrokenByTheSetNotByTheRowOrder) {
  std::vector<ParamSet> rows = {two_intervals("9", "1.047", "1100.000", "0.950", "900.000"),
                                two_intervals("7", "1.047", "1100.000", "0.950", "900.000"),
                                two_intervals("8", "1.047", "1100.000", "0.950", "900.000"),
                                two_intervals("2", "0.500", "1000.000", "0.950", "1000.000")};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "as given");
    Fixture f;
    f.opt.list_testintervals = {"a", "b"};
    std::vector<ParamSet> given = rows;
    if (reversed) std::reverse(given.begin(), given.end());
    f.opt.results = given;
    f.opt.endsort("b");
    EXPECT_THAT(idxs(f.opt), ::testing::ElementsAre("7", "8", "9", "2"));

    Fixture k;
    std::vector<ParamSet> three = {row("5", "1000.000", "0.200", "0.300"),
                                   row("3", "1000.000", "0.200", "0.300"),
                                   row("4", "1000.000", "0.200", "0.300")};
    if (reversed) std::reverse(three.begin(), three.end());
    k.opt.results = three;
    testing::CapturedStdout out;
    k.opt.filterresults("a", 2, 1000.0);
    EXPECT_THAT(idxs(k.opt), ::testing::ElementsAre("3", "4"));
  }
}

TEST(OptimizerRanking, EndsortOverOneIntervalAndEmpty) {
  Fixture f;
  f.opt.list_testintervals = {"a", "b"};
  f.opt.results = {two_intervals("0", "1.047", "-12.5", "9", "9")};
  f.opt.endsort("a");
  EXPECT_EQ(f.opt.results[0].at("rank_all").as_text(), "1.047");
  EXPECT_EQ(f.opt.results[0].at("rank_bal").as_text(), "-12.50");
  f.opt.results.clear();
  testing::CapturedStdout out;
  f.opt.endsort("b");
  EXPECT_TRUE(f.opt.results.empty());
  EXPECT_EQ(out.take(), "");
}

}  // namespace
}  // namespace qz
