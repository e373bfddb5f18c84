#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzhelper/clock.h"
#include "qzhelper/exceptions.h"
#include "qzstrat_base/settings_access.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

using testing::CapturedStdout;
using testing::MinimalStrategy;
using testing::RecordingSleeper;
using testing::TempDir;

TEST(LoadConfigDict, MergesAndFollowsTheLastCacheSwitchMerged) {
  struct Step {
    StratConfig merge;
    int cache_enabled;
  };
  const std::vector<Step> steps{
      {{}, 0},
      {{{"cache_enable", "yes"}, {"len_min", "12"}}, 1},
      {{{"len_max", 48}}, 1},  // a map without the key keeps the switch
      {{}, 1},
      {{{"cache_enable", "no"}}, 0},
      {{{"cache_enable", "Yes"}}, 0},
      {{{"cache_enable", "yes "}}, 0},
      {{{"cache_enable", 1}}, 0},
      {{{"cache_enable", true}}, 0},
      {{{"cache_enable", "yes"}}, 1},
  };
  MinimalStrategy s;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    s.strat_loadconfigdict(steps[i].merge);
    EXPECT_EQ(s.cache_enabled, steps[i].cache_enabled) << "step " << i;
  }
  // Values keep their kind; later merges overwrite, other keys stay.
  EXPECT_EQ(s.config.at("len_min"), Value("12"));
  EXPECT_EQ(s.config.at("len_max"), Value(48));
  s.strat_loadconfigdict({{"len_min", 16.5}});
  EXPECT_EQ(s.config.at("len_min"), Value(16.5));
  EXPECT_EQ(s.config.size(), 3u);
}

// The readings a merge keeps must follow every later merge (the bot's chat
// commands change settings between checks), and a value without a reading
// must fail at its read with the error it always gave.
TEST(LoadConfigDict, ReadsFollowEveryMergeAndFailAtTheRead) {
  MinimalStrategy s;
  const auto read = [&](bool as_int) -> std::string {
    try {
      return as_int ? std::to_string(setting_int(s.config, "sl_loss"))
                    : Value(setting_float(s.config, "sl_loss")).to_text();
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(read(false), "setting 'sl_loss' is missing from the strategy's configuration");
  const struct {
    Value merged;
    std::string as_float, as_int;
  } steps[] = {
      {"5", "5.0", "5"},
      {" 7.5", "7.5", "invalid literal for int() with base 10: ' 7.5' (setting 'sl_loss')"},
      {"x", "could not convert string to float: 'x' (setting 'sl_loss')",
       "invalid literal for int() with base 10: 'x' (setting 'sl_loss')"},
      {2.5, "2.5", "2"},
      {"-3", "-3.0", "-3"},
  };
  for (const auto& step : steps) {
    s.strat_loadconfigdict({{"other", "1"}, {"sl_loss", step.merged}});
    EXPECT_EQ(read(false), step.as_float) << step.merged.to_text();
    EXPECT_EQ(read(true), step.as_int) << step.merged.to_text();
  }
  s.strat_setconfigvalue("sl_loss", "0.25");
  EXPECT_EQ(read(false), "0.25");
}

// The per-check setter is a merge of one entry: same map, same order, same
// cache switch.
TEST(LoadConfigDict, SetConfigValueIsAMergeOfOneEntry) {
  MinimalStrategy merged, set;
  for (MinimalStrategy* s : {&merged, &set})
    s->strat_loadconfigdict({{"cache_enable", "yes"}, {"equity", 1.0}});
  merged.strat_loadconfigdict({{"balance_usdt", 20.0}, {"equity", 30.0}});
  set.strat_setconfigvalue("balance_usdt", 20.0);
  set.strat_setconfigvalue("equity", 30.0);
  EXPECT_EQ(set.config.values_container(), merged.config.values_container());
  EXPECT_EQ(set.cache_enabled, 1);
  set.strat_setconfigvalue("cache_enable", "no");
  EXPECT_EQ(set.cache_enabled, 0);
}

class LoadConfigFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    return dir.write(name, text).string();
  }

  // Loads `file`; returns the exit code when the program was asked to end.
  std::optional<int> load(const std::string& file) {
    CapturedStdout out;
    std::optional<int> code;
    try {
      strat.strat_loadconfigfile(file);
    } catch (const ExitRequest& e) {
      code = e.code;
    }
    printed = out.take();
    return code;
  }

  TempDir dir;
  RecordingSleeper sleeper;
  ScopedDefaultSleeper guard{&sleeper};
  MinimalStrategy strat;
  std::string printed;
};

TEST_F(LoadConfigFile, ReplacesTheSettingsAndLeavesTheCacheSwitch) {
  strat.strat_loadconfigdict({{"old", "x"}, {"cache_enable", "no"}});
  const std::string file = write("quadreg.json",
                                 "# settings of one run\n"
                                 "{\n"
                                 "  \"len_min\": \"12\",   # a text\n"
                                 "  \"equity\": 1000.5,\n"
                                 "  \"count\": 3,\n"
                                 "  \"flag\": true,\n"
                                 "  \"none\": null,\n"
                                 "  \"list\": [1, 2],\n"
                                 "  \"cache_enable\": \"yes\"\n"
                                 "}\n");
  EXPECT_EQ(load(file), std::nullopt) << printed;
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(strat.config.contains("old"));
  EXPECT_EQ(strat.config.at("len_min"), Value("12"));
  EXPECT_EQ(strat.config.at("equity"), Value(1000.5));
  EXPECT_EQ(strat.config.at("count"), Value(3));
  EXPECT_EQ(strat.config.at("flag"), Value(true));
  EXPECT_TRUE(strat.config.at("none").is_none());
  EXPECT_EQ(strat.config.at("list"), Value("[1,2]"));
  EXPECT_EQ(strat.cache_enabled, 0);
  strat.strat_loadconfigdict({});
  EXPECT_EQ(strat.cache_enabled, 1);
}

TEST_F(LoadConfigFile, SecretsAreMergedOnlyWhenUseSecretsReadsAsOne) {
  const std::string secrets = write("secrets.json", "{\"common\": {\"secret_key\": \"k1\"}}");
  struct Case {
    const char* use_secrets;
    bool merged;
  };
  const std::vector<Case> cases{{"1", true},      {"\"1\"", true},  {"\" 1 \"", true},
                                {"true", true},   {"1.5", true},    {"0", false},
                                {"\"0\"", false}, {"false", false}, {"2", false}};
  for (const auto& c : cases) {
    const std::string file = write("s.json", std::string("{\"apikey\": \"secret_KEY\", \"use_secrets\": ") +
                                                 c.use_secrets + ", \"file_secrets\": \"" + secrets + "\"}");
    ASSERT_EQ(load(file), std::nullopt) << c.use_secrets << ": " << printed;
    EXPECT_EQ(strat.config.at("apikey"), Value(c.merged ? "k1" : "secret_KEY")) << c.use_secrets;
  }
  // Without the member nothing is merged and no secrets file is needed.
  ASSERT_EQ(load(write("t.json", "{\"apikey\": \"secret_KEY\", \"file_secrets\": \"missing.json\"}")),
            std::nullopt);
  EXPECT_EQ(strat.config.at("apikey"), Value("secret_KEY"));
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(LoadConfigFile, MergeReportsWhatItCannotReplaceAndLoadingGoesOn) {
  const std::string secrets = write("secrets.json", "{\"common\": {\"secret_key\": \"k1\"}}");
  const std::string file = write("s.json", "{\"use_secrets\": 1, \"file_secrets\": \"" + secrets +
                                               "\", \"apikey\": \"secret_KEY\", \"other\": \"secret_Gone\", "
                                               "\"flag\": null}");
  ASSERT_EQ(load(file), std::nullopt) << printed;
  EXPECT_EQ(printed,
            "cfg_mergesecrets(): unknown type of 'use_secrets'\n"
            "cfg_mergesecrets(): exception\na key is missing (KeyError)\n'secret_gone'\n"
            "cfg_mergesecrets(): unknown type of 'flag'\n");
  EXPECT_EQ(strat.config.at("apikey"), Value("k1"));
  EXPECT_EQ(strat.config.at("other"), Value("secret_Gone"));
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(LoadConfigFile, AnyFailureEndsTheProgramWithStatusOneAndKeepsTheSettings) {
  const std::string secrets = write("secrets.json", "{\"common\": {}}");
  const std::vector<std::pair<const char*, std::string>> cases{
      {"use_secrets 1.0 as text", "{\"use_secrets\": \"1.0\", \"file_secrets\": \"" + secrets + "\"}"},
      {"use_secrets yes", "{\"use_secrets\": \"yes\"}"},
      {"use_secrets null", "{\"use_secrets\": null}"},
      {"use_secrets a list", "{\"use_secrets\": [1]}"},
      {"no file_secrets", "{\"use_secrets\": 1}"},
      {"secrets file missing",
       "{\"use_secrets\": 1, \"file_secrets\": \"" + dir.path().string() + "/none.json\"}"},
      {"syntax error", "{\"a\": 1,, }"},
      {"# inside a text", "{\"a\": \"x#y\"}"},
      {"not an object", "[1, 2]"},
      {"an integer from 2^63", "{\"len_max\": 10000000000000000000}"},
      {"use_secrets a float beyond the integers", "{\"use_secrets\": 1e300}"},
      {"use_secrets an integer from 2^63", "{\"use_secrets\": 9223372036854775808}"},
  };
  strat.strat_loadconfigdict({{"keep", "me"}});
  for (const auto& [what, text] : cases) {
    sleeper.calls.clear();
    const std::string file = write("bad.json", text);
    EXPECT_EQ(load(file), 1) << what;
    EXPECT_EQ(sleeper.calls, std::vector<double>{5}) << what;
    const std::string tail =
        "\n\nError in config '" + file + "' - check syntax (commas, brackets, ...!) ...\n";
    ASSERT_GE(printed.size(), tail.size()) << what;
    EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << what;
    // The failure's kind and message come first, one line each.
    EXPECT_EQ(std::count(printed.begin(), printed.end() - static_cast<long>(tail.size()), '\n'), 1)
        << what << printed;
    EXPECT_EQ(strat.config.at("keep"), Value("me")) << what;
  }
  EXPECT_EQ(load((dir.path() / "nowhere.json").string()), 1);

  // The message names the key and the value as written.
  EXPECT_EQ(load(write("big.json", "{\"len_max\": 10000000000000000000}")), 1);
  EXPECT_NE(printed.find("setting 'len_max': 10000000000000000000 is beyond the integer range"),
            std::string::npos)
      << printed;
}

TEST_F(LoadConfigFile, IntegersUpToTheEdgesOfTheRangeAreKept) {
  ASSERT_EQ(load(write("edge.json", "{\"hi\": 9223372036854775807, \"lo\": -9223372036854775808}")),
            std::nullopt)
      << printed;
  EXPECT_EQ(strat.config.at("hi"), Value(std::int64_t{9223372036854775807}));
  EXPECT_EQ(strat.config.at("lo").to_int(), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace qz
