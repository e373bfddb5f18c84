/*
 * Checks how Optimizer counts, draws and remembers the combinations of a parameter grid, and how
 * it stores a run's metrics in loaded sets. The draw tests add their columns first, since addparam
 * sets the count at which createparamset stops and the list sizes go into the key of a drawn
 * combination. Those keys are built from candidate positions, not texts. Seeded generators serve
 * where only the set of draws matters, scripted numbers where a test must know which candidate
 * comes next. The storing tests fill results directly and need no grid.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "qzbacktest/optimizer/optimizer.h"
#include "qzhelper/exceptions.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"

namespace qz {
namespace {

using ::testing::ElementsAre;

// Draws until the grid is exhausted and returns one column's texts in draw order. The loop ends
// because repeats are not handed out and createparamset returns nothing once the draw count
// reaches the maximum, so it suits small grids only.
std::vector<std::string> drawn_values(Optimizer& opt, const std::string& name) {
  std::vector<std::string> out;
  while (auto set = opt.createparamset()) out.push_back(set->at(name).as_text());
  return out;
}

TEST(OptimizerGrid, SingleCandidatesGiveOneSetThenNone) {
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  opt.addparam("a", {"1"});
  opt.addparam("b", {"x"});
  auto set = opt.createparamset();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->at("a").as_text(), "1");
  EXPECT_EQ(set->at("b").as_text(), "x");
  EXPECT_TRUE(opt.drawn({0, 0}));
  EXPECT_FALSE(opt.createparamset());
  EXPECT_FALSE(opt.createparamset());
}

// Each optimizer needs its own generator: with a shared one, b would continue the sequence where a
// stopped instead of repeating it.
TEST(OptimizerGrid, DrawsEveryCombinationOnceAndRepeatsWithTheSeed) {
  MersenneRandom rng1(42), rng2(42);
  Optimizer a("quadreg", rng1), b("quadreg", rng2);
  a.addparam("p", {"1", "2", "3"});
  b.addparam("p", {"1", "2", "3"});
  auto first = drawn_values(a, "p");
  EXPECT_THAT(first, ::testing::UnorderedElementsAre("1", "2", "3"));
  EXPECT_EQ(first, drawn_values(b, "p"));
}

TEST(OptimizerGrid, EqualTextsAreDifferentCandidates) {
  MersenneRandom rng(7);
  Optimizer opt("quadreg", rng);
  opt.addparam("p", {"5", "5", "10"});
  EXPECT_EQ(opt.getmaxcount(), 3u);
  EXPECT_THAT(drawn_values(opt, "p"), ::testing::UnorderedElementsAre("5", "5", "10"));
}

// The count is 2 x 0 = 0, so createparamset returns before it picks a position, which an empty
// list does not have.
TEST(OptimizerGrid, EmptyCandidateListMakesTheGridEmpty) {
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  opt.addparam("p", {"1", "2"});
  opt.addparam("q", {});
  EXPECT_EQ(opt.getmaxcount(), 0u);
  EXPECT_FALSE(opt.createparamset());
}

TEST(OptimizerGrid, RepeatedDrawIsDiscardedAndEveryColumnDrawsOnce) {
  testing::ScriptedRandom rng;
  // Attempt 1: (a, x). Attempt 2 repeats it and is thrown away. Attempt 3: (b, x).
  rng.floats = {0.1, 0.2, 0.4, 0.9, 0.6, 0.0};
  Optimizer opt("quadreg", rng);
  opt.addparam("p", {"a", "b"});
  opt.addparam("one", {"x"});
  auto s1 = opt.createparamset();
  auto s2 = opt.createparamset();
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->at("p").as_text(), "a");
  EXPECT_EQ(s2->at("p").as_text(), "b");
  // Three attempts over two columns use all six numbers: a column with one candidate also takes
  // one, and so does a discarded attempt.
  EXPECT_TRUE(rng.floats.empty());
  EXPECT_EQ(opt.drawcount(), 2u);
}

TEST(OptimizerGrid, NameAddedTwiceTakesTheLaterValuesAndCountsTwice) {
  testing::ScriptedRandom rng;
  rng.floats = {0.0, 0.99};
  Optimizer opt("quadreg", rng);
  opt.addparam("p", {"1", "2"});
  opt.addparam("p", {"7", "8", "9"});
  EXPECT_THAT(opt.params, ElementsAre("p", "p"));
  EXPECT_EQ(opt.getmaxcount(), 6u);  // 2 x 3
  auto set = opt.createparamset();
  ASSERT_TRUE(set);
  // Both columns pick from the later list: 0.0 gives position 0, and 0.99 x 3 = 2.97 gives
  // position 2. The second pick overwrites the first under the same name, leaving "9".
  EXPECT_EQ(set->at("p").as_text(), "9");
  EXPECT_TRUE(opt.drawn({0, 2}));
  EXPECT_FALSE(opt.drawn({2, 0}));
}

TEST(OptimizerGrid, CountSaturatesInsteadOfWrapping) {
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  // 2^70 combinations would wrap to 0 in 64 bits and the grid would look exhausted. The
  // combination's number overflows too, so this draw is recorded by its text key.
  for (int i = 0; i < 70; ++i) opt.addparam("p" + std::to_string(i), {"1", "2"});
  EXPECT_EQ(opt.getmaxcount(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(opt.createparamset());
}

TEST(OptimizerGrid, BadCandidateEndsTheProgramAndRecordsNothing) {
  struct Case {
    std::vector<std::string> values;
    std::string shown;
  };
  for (const auto& c : std::vector<Case>{{{"10", "", "20"}, "Wrong value '' from ['10', '', '20']."},
                                         {{"10", "-", "20"}, "Wrong value '-' from ['10', '-', '20']."}}) {
    MersenneRandom rng(42);
    Optimizer opt("quadreg", rng);
    testing::CapturedStdout out;
    try {
      opt.addparam("len_max", c.values);
      ADD_FAILURE() << "no exit";
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(out.take(),
              "\nError in strategy parameter 'len_max'\n" + c.shown + "\n(One space too much?)\n");
    // addparam checks the whole list before it stores anything, so the valid "10" ahead of the bad
    // value leaves no trace.
    EXPECT_TRUE(opt.params.empty());
    EXPECT_EQ(opt.getmaxcount(), 1u);
  }
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  opt.addparam("x", {"-5", "--"});  // negative numbers and double hyphens are values
  EXPECT_EQ(opt.getmaxcount(), 2u);
}

TEST(OptimizerGrid, FillresultStoresFixedPointTexts) {
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  opt.results = {ParamSet{{"idx", "3"}, {"b_maxdd", "0.0"}}};
  ResultSet metrics{{"equity", "1049.87654"}, {"ath", 0.5},       {"maxdd", 0.1234},
                    {"proffact", -1},         {"ulcer", -0.0001}, {"kelly", std::nan("")},
                    {"extra", INFINITY},      {"zero", 0}};
  opt.fillresult(0, metrics, "b");
  const ParamSet set = opt.getparamset(0);
  EXPECT_EQ(set.at("b_equity").as_text(), "1049.877");
  EXPECT_EQ(set.at("b_ath").as_text(), "0.500");
  EXPECT_EQ(set.at("b_maxdd").as_text(), "0.123");
  EXPECT_EQ(set.at("b_proffact").as_text(), "-1.000");
  EXPECT_EQ(set.at("b_ulcer").as_text(), "-0.000");
  // The format pads to a width of five, hence the two leading blanks.
  EXPECT_EQ(set.at("b_kelly").as_text(), "  nan");
  EXPECT_EQ(set.at("b_extra").as_text(), "  inf");
  EXPECT_EQ(set.at("b_zero").as_text(), "0.000");
  EXPECT_EQ(set.at("idx").as_text(), "3");
  EXPECT_EQ(set.begin()->first, "idx");  // existing columns keep their place
}

TEST(OptimizerGrid, GetparamsetHandsOutACopyThatSetparamsetStoresBack) {
  MersenneRandom rng(42);
  Optimizer opt("quadreg", rng);
  opt.results = {ParamSet{{"idx", "0"}}, ParamSet{{"idx", "1"}}};
  ParamSet set = opt.getparamset(1);
  set["skip_candles4buy"] = 4;
  EXPECT_FALSE(opt.results[1].contains("skip_candles4buy"));
  opt.setparamset(1, set);
  EXPECT_EQ(opt.results[1].at("skip_candles4buy"), Value(4));
  EXPECT_THROW(opt.getparamset(2), std::out_of_range);
  EXPECT_THROW(opt.setparamset(-1, set), std::out_of_range);
  // Index 0 is in range, so the exception comes from converting "abc" to a number.
  EXPECT_THROW(opt.fillresult(0, ResultSet{{"equity", "abc"}}, "a"), std::exception);
}

}  // namespace
}  // namespace qz
