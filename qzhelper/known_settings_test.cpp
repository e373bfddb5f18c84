/*
 * Runs small ini texts through the parser and compares the resulting warnings, word for word and
 * in order, with the expected lists. Most cases share one table of known keys covering two
 * sections, one of which can be turned into a grid of candidate values. The tests on placeholders,
 * money switches and merged keys build their own tables instead, because they depend on how keys
 * are added or on a flag of the table. An exact text match means that any change to a warning's
 * wording, order or limits must be made here as well.
 */
#include "qzhelper/known_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qzhelper/ini.h"
#include "qzhelper/strings.h"

namespace qz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The order matters for hints: len_mni differs from both len_min and len_max in two letters, so
// where a swap counts as two edits, the tie goes to len_min because it is added first. The four
// letters of fees put its near misses under the stricter limit of one edit.
constexpr KnownSetting kStrategy[] = {
    {"cache_enable", SettingForm::yes_no},
    {"sl_usage", SettingForm::yes_no},
    {"sl_loss"},
    {"len_min"},
    {"len_max"},
    {"fees"},
};

// Only quadreg ever becomes a grid; test stays a plain section, so one case can show that "yes no"
// is split in the first and judged as a single value in the second.
KnownSettings known_for(bool grid) {
  KnownSettings known;
  known.add("quadreg", kStrategy);
  known.add("test", {{"strategy"}, {"zip_logcsv", SettingForm::yes_no}});
  if (grid) known.set_grid("quadreg");
  return known;
}

std::vector<std::string> warnings_of(const std::string& ini, bool grid = false) {
  std::vector<std::string> default_keys;
  // The parser fills default_keys, so it has to run before the check. Without that list, a key
  // such as base, which quadreg and test take over from DEFAULT, would be reported as unknown
  // there.
  const IniConfig config = read_ini_string(ini, "t.ini", &default_keys);
  return settings_warnings(config, default_keys, known_for(grid));
}

TEST(SettingsWarnings, UnknownKeysAndYesNoValues) {
  struct Case {
    const char* what;
    const char* ini;
    bool grid;
    std::vector<std::string> expected;
  };
  // The hint limits are tried from both sides. cache_enabel is two substitutions from cache_enable
  // and still gets a hint, while sl_lossxyz needs three deletions to become sl_loss and gets none.
  // Of the four-letter keys, feed is one letter from fees and gets a hint, but fxxs is two away
  // and does not. In the grid case "true" stands twice among the candidates and is warned of once.
  const Case cases[] = {
      {"a typo names the nearest key",
       "[quadreg]\ncache_enabel = yes\n",
       false,
       {"unknown setting 'cache_enabel' in [quadreg] (did you mean 'cache_enable'?)"}},
      {"nothing near: no guess",
       "[quadreg]\nmy_own_idea = 1\n",
       false,
       {"unknown setting 'my_own_idea' in [quadreg]"}},
      {"three edits away is no typo",
       "[quadreg]\nsl_lossxyz = 1\n",
       false,
       {"unknown setting 'sl_lossxyz' in [quadreg]"}},
      {"a short key allows one edit",
       "[quadreg]\nfeed = 1\nfxxs = 1\n",
       false,
       {"unknown setting 'feed' in [quadreg] (did you mean 'fees'?)", "unknown setting 'fxxs' in [quadreg]"}},
      {"every reading of a switch but yes and no",
       "[quadreg]\nsl_usage = true\ncache_enable = Yes\n",
       false,
       {"sl_usage = 'true' reads as no", "cache_enable = 'Yes' reads as no"}},
      {"an empty switch reads as no", "[test]\nzip_logcsv =\n", false, {"zip_logcsv = '' reads as no"}},
      {"yes and no pass",
       "[quadreg]\nsl_usage = yes\ncache_enable = no\n[test]\nzip_logcsv = yes\n",
       false,
       {}},
      {"outside a grid a list is one value",
       "[quadreg]\nsl_usage = yes no\n",
       false,
       {"sl_usage = 'yes no' reads as no"}},
      {"a grid's candidates each, once",
       "[quadreg]\nsl_usage = yes true no true 1\n",
       true,
       {"sl_usage = 'true' reads as no", "sl_usage = '1' reads as no"}},
      {"a grid section only",
       "[quadreg]\nsl_usage = yes\n[test]\nzip_logcsv = yes no\n",
       true,
       {"zip_logcsv = 'yes no' reads as no"}},
      {"sections nobody reads are not looked at", "[ma3]\nanything = true\n[Test]\nx = 1\n", false, {}},
      {"a key of DEFAULT is known everywhere",
       "[DEFAULT]\nbase = /srv\n[quadreg]\nlen_min = 8\n[test]\n",
       false,
       {}},
      {"a section's own value of a DEFAULT key too",
       "[DEFAULT]\nbase = /srv\n[test]\nbase = /opt\n",
       false,
       {}},
      {"a switch from DEFAULT is still read",
       "[DEFAULT]\nsl_usage = on\n[quadreg]\n[test]\n",
       false,
       {"sl_usage = 'on' reads as no"}},
      {"in file order",
       "[test]\nstratgy = quadreg\n[quadreg]\nsl_usage = off\nlen_mni = 3\n",
       false,
       {"unknown setting 'stratgy' in [test] (did you mean 'strategy'?)", "sl_usage = 'off' reads as no",
        "unknown setting 'len_mni' in [quadreg] (did you mean 'len_min'?)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(warnings_of(c.ini, c.grid), c.expected) << c.what;
}

TEST(SettingsWarnings, QuotesNoControlCharactersAndNoLongValues) {
  // Well past the cut: of the 200 characters the warning quotes the first 60, followed by three
  // dots.
  const std::string long_value(200, 'x');
  // The indented line continues the value of sl_usage, which then holds a line break. The warning
  // drops that break, so the two parts are quoted joined as "truemore" and the warning stays on
  // one line.
  const auto w = warnings_of("[quadreg]\nsl_usage = true\n  more\ncache_enable = " + long_value + "\n");
  EXPECT_THAT(w, ElementsAre("sl_usage = 'truemore' reads as no",
                             "cache_enable = '" + std::string(60, 'x') + "...' reads as no"));
}

TEST(SettingsWarnings, SecretPlaceholdersAreNotJudged) {
  KnownSettings known;
  known.add("telegram", {{"use_uc_symbols", SettingForm::yes_no}});
  const IniConfig config = read_ini_string("[telegram]\nuse_uc_symbols = secret_flag\n");
  EXPECT_THAT(settings_warnings(config, {}, known),
              ElementsAre("use_uc_symbols = 'secret_flag' reads as no"));
  // The flag is consulted when the settings are checked, not when keys are added, so setting it on
  // the filled table is enough to silence the same configuration.
  known.secret_placeholders = true;
  EXPECT_THAT(settings_warnings(config, {}, known), IsEmpty());
}

TEST(SettingsWarnings, AFileOfStrayKeysIsCutShort) {
  std::string ini = "[test]\n";
  // These keys are more than two edits from strategy and zip_logcsv, so their warnings carry no
  // hint.
  for (int i = 0; i < 250; ++i) ini += "stray" + std::to_string(i) + " = 1\n";
  const auto w = warnings_of(ini);
  // 100 warnings are kept and one closing line counts the rest: 250 - 100 = 150. The size is
  // asserted, not just expected, because front() and back() must not be called on an empty list.
  ASSERT_EQ(w.size(), 101u);
  EXPECT_EQ(w.front(), "unknown setting 'stray0' in [test]");
  EXPECT_EQ(w.back(), "150 more settings warnings left out");
}

// A switch that guards money says what its off reading means, in its own
// words (trademode: real or paper); only those are money warnings. A second
// reader of the key that says nothing of it keeps what the first said.
TEST(SettingsWarnings, AMoneySwitchSaysWhatItsOffReadingMeans) {
  KnownSettings known;
  known.add("common", {{"trademode", SettingForm::yes_no, "nothing goes to the exchange", "real", "paper"},
                       {"strat_startupcheck", SettingForm::yes_no}});
  known.add("quadreg", {{"sl_usage", SettingForm::yes_no, "the stop-loss is off"},
                        {"cache_enable", SettingForm::yes_no}});
  // Added after the entry that has the text, so a merge that simply overwrote the earlier entry
  // would lose "the stop-loss is off" and fail the cases below.
  known.add("quadreg", {{"sl_usage", SettingForm::yes_no}});
  struct Case {
    const char* ini;
    // The money list is the full list without the switches that have no off text, here
    // strat_startupcheck and cache_enable, with the order unchanged.
    std::vector<std::string> all, money;
  };
  const Case cases[] = {
      {"[common]\ntrademode = real\n[quadreg]\nsl_usage = yes\n", {}, {}},
      {"[common]\ntrademode = paper\n[quadreg]\nsl_usage = no\n", {}, {}},
      {"[common]\ntrademode = Real\nstrat_startupcheck = Yes\n[quadreg]\nsl_usage = true\ncache_enable = 1\n",
       {"trademode = 'Real' reads as paper: nothing goes to the exchange",
        "strat_startupcheck = 'Yes' reads as no", "sl_usage = 'true' reads as no: the stop-loss is off",
        "cache_enable = '1' reads as no"},
       {"trademode = 'Real' reads as paper: nothing goes to the exchange",
        "sl_usage = 'true' reads as no: the stop-loss is off"}},
      {"[common]\ntrademode = yes\n",
       {"trademode = 'yes' reads as paper: nothing goes to the exchange"},
       {"trademode = 'yes' reads as paper: nothing goes to the exchange"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    const IniConfig config = read_ini_string(c.ini);
    EXPECT_EQ(settings_warnings(config, {}, known), c.all);
    EXPECT_EQ(money_switch_warnings(config, known), c.money);
  }
}

TEST(SettingsWarnings, AKeyAddedByTwoReadersIsAYesNoSwitchIfEitherSaysSo) {
  KnownSettings known;
  // The plain text reading is added both before and after the yes/no one, so neither "first wins"
  // nor "last wins" would pass.
  known.add("quadreg", {{"sl_usage"}});
  known.add("quadreg", {{"sl_usage", SettingForm::yes_no}});
  known.add("quadreg", {{"sl_usage"}});
  // Stops the test on a null result, since the next line dereferences the pointer.
  ASSERT_NE(known.find("quadreg", "sl_usage"), nullptr);
  EXPECT_EQ(*known.find("quadreg", "sl_usage"), SettingForm::yes_no);
  EXPECT_EQ(known.find("quadreg", "other"), nullptr);
  // The key is known in quadreg only; a lookup under another section must not find it.
  EXPECT_EQ(known.find("ma3", "sl_usage"), nullptr);
}

}  // namespace
}  // namespace qz
