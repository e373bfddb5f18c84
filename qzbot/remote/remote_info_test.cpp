/*
 * Runs remote_info over a hand-filled stratinfo with a table of topic words and compares the
 * messages sent for each, then checks the copy of a text that goes to the console.
 */
#include <gtest/gtest.h>

#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

TEST(RemoteInfoTest, TopicSelectsTheTextsWhoseNameHoldsIt) {
  testing::RemoteFixture r;
  r.start();
  // The expected replies keep this order, which is not alphabetical; the empty text and the
  // monostate entry must not be sent.
  r.bot->strat->stratinfo = InfoStore{{"show_commontrend", std::string("trend <b>up</b>")},
                                      {"show_bestpairs", std::string("best")},
                                      {"show_pairswitch", std::string("switch")},
                                      {"show_prices", std::string("")},
                                      {"show_other", std::monostate{}}};
  const std::string head = r.name + "  -  [INFO]\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
  };
  // Matching is case-sensitive and reads the first word alone, so Trend finds nothing and pair
  // after trend is ignored.
  const std::vector<Case> cases = {
      {{}, {head + "trend <b>up</b>", head + "best", head + "switch"}},
      {{"all"}, {head + "trend <b>up</b>", head + "best", head + "switch"}},
      {{"show"}, {head + "trend <b>up</b>", head + "best", head + "switch"}},
      {{"pair"}, {head + "best", head + "switch"}},
      {{"trend", "pair"}, {head + "trend <b>up</b>"}},
      {{"prices"}, {}},
      {{"Trend"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.replies([&] { r.bot->remote_info(c.args); }), c.sent) << (c.args.empty() ? "" : c.args[0]);
  }
  r.replies([&] { r.bot->remote_info({"best"}); });
  EXPECT_TRUE(r.out.ends_with("\n\n\n\n" + r.name + "\nbest\n\n\n")) << r.out;
}

}  // namespace
}  // namespace qz
