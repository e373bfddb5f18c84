#include <gtest/gtest.h>

#include "qzhelper/config_error.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteStoplossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.start({{"quadreg", "sl_usage", "yes"},
             {"quadreg", "sl_useatr", "no"},
             {"quadreg", "sl_loss", "-3"},
             {"quadreg", "sl_side_sl", "-1"}});
  }
  // sl_usage, sl_useatr, sl_loss of the bot's section and of the strategy's map.
  std::vector<std::string> settings() {
    std::vector<std::string> out;
    for (const char* key : {"sl_usage", "sl_useatr", "sl_loss", "sl_side_sl"}) {
      out.push_back(r.config["quadreg"][key]);
      out.push_back(pyfmt("{}", r.bot->strat->config.at(key)));
    }
    return out;
  }
  std::string warn(const std::string& text) const { return r.name + "  -   [WARN]\n" + text; }
  testing::RemoteFixture r;
};

using S = std::vector<std::string>;

TEST_F(RemoteStoplossTest, GrammarSetsBothMaps) {
  struct Case {
    std::vector<std::string> args;
    S after;  // sl_usage, sl_useatr, sl_loss, sl_side_sl: bot's map, strategy's map
  };
  const std::vector<Case> cases = {
      {{"off", "-9"}, {"no", "no", "no", "no", "-3", "-3", "-1", "-1"}},
      {{"on"}, {"yes", "yes", "no", "no", "-3", "-3", "-1", "-1"}},
      {{"no"}, {"no", "no", "no", "no", "-3", "-3", "-1", "-1"}},
      {{"yes", "-5%"}, {"yes", "yes", "no", "no", "-5.0", "-5.0", "-1", "-1"}},
      {{"yes", "-2"}, {"yes", "yes", "yes", "yes", "-2.0", "-2.0", "-1", "-1"}},
      {{"yes", "-5%%"}, {"yes", "yes", "no", "no", "-5.0", "-5.0", "-1", "-1"}},
      {{"on", "-5%5%"}, {"yes", "yes", "no", "no", "-55.0", "-55.0", "-1", "-1"}},
      {{"yes", "-5", "%"}, {"yes", "yes", "yes", "yes", "-5.0", "-5.0", "-1", "-1"}},
      {{"yes", "-1E-5%"}, {"yes", "yes", "no", "no", "1e-05", "1e-05", "-1", "-1"}},
  };
  for (const Case& c : cases) {
    const auto got = r.replies([&] { r.bot->remote_stoploss(c.args); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find("[WARN]\nFirst"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].find("[WARN]\nSecond"), std::string::npos) << got[0];
    S after = c.after;
    if (c.args.size() > 1 && c.args[1] == "-1E-5%") after[4] = after[5] = "-1e-05";
    EXPECT_EQ(settings(), after) << c.args[0];
  }
}

// A refused command changes nothing: not the switch, not the form, not the distance.
TEST_F(RemoteStoplossTest, RefusedCommandsChangeNothing) {
  r.bot->remote_stoploss({"no"});
  const S before = settings();
  const std::string second =
      warn("Second parameter is sl_loss: expecting a number (maybe with an ending % character).");
  const std::string below =
      "a stop distance must be below 0: the stop lies that far below the all-time high (-5 is 5 % below it, "
      "or 5 "
      "average moves with sl_useatr = yes)";
  const std::string not_finite = "is not a finite number; no setting can be nan or infinite";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"OFF"}, warn("First parameter is sl_usage: expected 'yes' or 'no', got 'OFF'")},
      {{"Yes", "-5"}, warn("First parameter is sl_usage: expected 'yes' or 'no', got 'Yes'")},
      {{"<i>"}, warn("First parameter is sl_usage: expected 'yes' or 'no', got '&lt;i&gt;'")},
      {{"yes", "abc"}, second},
      {{"yes", "%"}, second},
      {{"yes", "5,5"}, second},
      // What the settings check at the start refuses, with its reason.
      {{"yes", "0"}, warn("setting 'sl_loss' = '0': " + below)},
      {{"on", "-0"}, warn("setting 'sl_loss' = '-0': " + below)},
      {{"yes", "0%"}, warn("setting 'sl_loss' = '0': " + below)},
      {{"yes", "nan"}, warn("setting 'sl_loss' = 'nan': " + not_finite)},
      {{"yes", "-inf%"}, warn("setting 'sl_loss' = '-inf': " + not_finite)},
      {{"yes", "5"}, warn("Your sl_loss (5.0) > 0 - sl_loss must be a negative number!")},
      {{"yes", "inf"}, warn("Your sl_loss (inf) > 0 - sl_loss must be a negative number!")},
      {{"on", "1e300%"}, warn("Your sl_loss (1e+300) > 0 - sl_loss must be a negative number!")},
  };
  for (const auto& [args, reply] : cases) {
    EXPECT_EQ(r.replies([&, &a = args] { r.bot->remote_stoploss(a); }), std::vector<std::string>{reply})
        << args[0];
    EXPECT_EQ(settings(), before) << args[0];
  }
}

// The chat takes a distance exactly when the bot would start with it, and a
// refusal gives the start's reason.
TEST_F(RemoteStoplossTest, TakesADistanceExactlyWhenTheStartWould) {
  for (const std::string word : {"-5", "-0.5%", "-1e-300", "0", "-0", "0.0%", "nan", "-inf", "5", "inf"}) {
    const std::string number = word.back() == '%' ? word.substr(0, word.size() - 1) : word;
    std::string start_error;
    try {
      testing::RemoteFixture other;
      other.start({{"quadreg", "sl_loss", number}});
    } catch (const ConfigError& e) {
      start_error = e.what();
    }
    const auto got = r.replies([&] { r.bot->remote_stoploss({"yes", word}); });
    ASSERT_EQ(got.size(), 1u) << word;
    const bool refused = got[0].find("[WARN]") != std::string::npos;
    EXPECT_EQ(refused, !start_error.empty()) << word << ": " << got[0] << " / " << start_error;
    // The start's reason follows "section [quadreg]: "; the chat gives it
    // except for a distance above 0, which has a text of its own.
    if (refused && got[0].find("> 0") == std::string::npos) {
      const std::string reason = got[0].substr(warn("").size());
      EXPECT_TRUE(ends_with(start_error, reason)) << word << ": " << start_error << " / " << reason;
    }
  }
}

}  // namespace
}  // namespace qz
