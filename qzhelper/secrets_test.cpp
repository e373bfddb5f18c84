/*
 * Checks the merge of secrets into a configuration in its JSON and its INI form. Most tests build
 * a configuration and a secrets map, capture what the merge prints, and compare both the printed
 * lines and the changed map with exact expectations. The merge writes into its first argument, so
 * the tests look at that same map after the call. Printed text matters as much as the result,
 * because a failed look-up throws nothing and shows only as printed lines and a placeholder left
 * in place.
 */
#include "qzhelper/secrets.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qzhelper/settingsfile.h"
#include "testsupport/capture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using Json = nlohmann::ordered_json;

// The three lines printed for one missing key. Pass the key in lower case, because the look-up
// lowers the placeholder before it searches and reports: "secret_X" in the configuration is
// printed as 'secret_x'.
std::string failure_lines(const std::string& key) {
  return "cfg_mergesecrets(): exception\na key is missing (KeyError)\n'" + key + "'\n";
}

TEST(MergeSecretsJson, SettingsFileWithCommentsAndSecretsFile) {
  testing::TempDir dir;
  const auto settings =
      dir.write("quadreg.json",
                "# regression strategy\n"
                "{\n"
                "  \"use_secrets\": 1,            # merge the file below\n"
                "  \"file_secrets\": \"secrets.json\",  # its name is no placeholder\n"
                "  \"exchange\": {\"apikey\": \"secret_APIKEY\", \"secret\": \"secret_apisecret\"},\n"
                "  \"telegram\": {\"token\": \"secret_token\", \"chat\": \"Secret_chat\"},\n"
                "  \"candle_length\": \"1h\"\n"
                "}\n");
  const auto secrets = dir.write("secrets.json",
                                 "{\"common\": {  # look-up key: secret value\n"
                                 "  \"secret_apikey\": \"k-123\",\n"
                                 "  \"secret_apisecret\": \"s-456\",\n"
                                 "  \"secret_token\": 789\n"
                                 "}}\n");
  // Both files go through the same loader, so the secrets file may hold "#" comments as well.
  Json config = cfg_loadconfig(settings.string());
  const Json secret_doc = cfg_loadconfig(secrets.string());
  Json* result = nullptr;
  // Only the number under use_secrets prints a line. The value "secrets.json" does begin with
  // "secret", but its key file_secrets exempts it; without that exemption a KeyError for
  // 'secrets.json' would be printed here too.
  EXPECT_EQ(testing::stdout_of([&] { result = &cfg_mergesecrets(config, secret_doc); }),
            "cfg_mergesecrets(): unknown type of 'use_secrets'\n");
  EXPECT_EQ(result, &config);
  EXPECT_EQ(config["exchange"]["apikey"], "k-123");  // capitals after the prefix find the lower-case key
  EXPECT_EQ(config["exchange"]["secret"], "s-456");
  EXPECT_EQ(config["telegram"]["token"], 789);           // a secret keeps its JSON kind
  EXPECT_EQ(config["telegram"]["chat"], "Secret_chat");  // capital S: no placeholder, no report
  EXPECT_EQ(config["candle_length"], "1h");
  EXPECT_EQ(config["file_secrets"], "secrets.json");
}

TEST(MergeSecretsJson, UnresolvedPlaceholdersStayAndAreReportedByKey) {
  // The walk follows document order, x, y, z and then n, and the expected lines below are joined
  // in that order. The null under n prints its line whatever the secrets hold.
  const Json config_in =
      Json::parse(R"({"a": {"x": "secret_X", "y": "secret_y"}, "b": {"z": "secret_z", "n": null}})");
  const std::string unknown_n = "cfg_mergesecrets(): unknown type of 'n'\n";
  // Secrets that are no map at all are noticed at each look-up, not once up front, so the three
  // placeholders print this text three times. A missing "common" repeats in the same way.
  const std::string not_a_map =
      "cfg_mergesecrets(): exception\na value is of the wrong kind (TypeError)\nthe secrets are not a map\n";
  struct Case {
    const char* secrets;
    std::string printed;
    Json config;
  };
  const Case cases[] = {
      // A missing key does not keep the other placeholders from being replaced.
      {R"({"common": {"secret_y": "Y1"}})", failure_lines("secret_x") + failure_lines("secret_z") + unknown_n,
       Json::parse(R"({"a": {"x": "secret_X", "y": "Y1"}, "b": {"z": "secret_z", "n": null}})")},
      // A key of "common" with capitals is never found.
      {R"({"common": {"secret_X": "X1", "secret_y": "Y1", "secret_z": "Z1"}})",
       failure_lines("secret_x") + unknown_n,
       Json::parse(R"({"a": {"x": "secret_X", "y": "Y1"}, "b": {"z": "Z1", "n": null}})")},
      {R"({"other": {"secret_x": "X1"}})",
       failure_lines("common") + failure_lines("common") + failure_lines("common") + unknown_n, config_in},
      {R"([1, 2])", not_a_map + not_a_map + not_a_map + unknown_n, config_in},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, since the merge would otherwise carry replaced values over into
    // the next one.
    Json config = config_in;
    EXPECT_EQ(testing::stdout_of([&] { cfg_mergesecrets(config, Json::parse(c.secrets)); }), c.printed)
        << c.secrets;
    EXPECT_EQ(config, c.config) << c.secrets;
  }
}

TEST(MergeSecretsJson, ReportsEveryNonTextMemberEvenWithoutPlaceholders) {
  // With no placeholder there is no look-up, so the empty secrets cause no KeyError for "common".
  // The text "x" is passed over silently.
  Json config = Json::parse(R"({"use_secrets": 0, "flag": true, "none": null, "rate": 0.5, "name": "x"})");
  EXPECT_EQ(testing::stdout_of([&] { cfg_mergesecrets(config, Json::object()); }),
            "cfg_mergesecrets(): unknown type of 'use_secrets'\n"
            "cfg_mergesecrets(): unknown type of 'flag'\n"
            "cfg_mergesecrets(): unknown type of 'none'\n"
            "cfg_mergesecrets(): unknown type of 'rate'\n");
}

TEST(MergeSecretsJson, ListsLeaveTheirTextsAndWalkTheirMaps) {
  // The same text "secret_a" stands directly in a list and as a map member. Only the members under
  // "k" are replaced, even two lists down, and the number 3 in the list prints nothing, unlike a
  // number in a map.
  Json config = Json::parse(R"({"l": ["secret_a", 3, {"k": "secret_a"}, ["secret_a", {"k": "secret_a"}]]})");
  const Json secrets = Json::parse(R"({"common": {"secret_a": "A"}})");
  EXPECT_EQ(testing::stdout_of([&] { cfg_mergesecrets(config, secrets); }), "");
  EXPECT_EQ(config, Json::parse(R"({"l": ["secret_a", 3, {"k": "A"}, ["secret_a", {"k": "A"}]]})"));
  // The outermost value may be a list as well as a map.
  Json list = Json::parse(R"([{"k": "secret_a"}])");
  EXPECT_EQ(&cfg_mergesecrets(list, secrets), &list);
  EXPECT_EQ(list[0]["k"], "A");
}

TEST(MergeSecretsJson, ConfigurationThatCannotBeWalkedFails) {
  // A text, a number and null have no entries to walk. Even a text that looks like a placeholder
  // is refused here, because the kind is checked before the walk begins.
  for (Json config : {Json("secret_a"), Json(1), Json()})
    EXPECT_THROW(cfg_mergesecrets(config, Json::object()), std::invalid_argument) << config.dump();
}

TEST(MergeSecretsIni, ReplacesInPlaceAndPrintsNothingWhenAllAreFound) {
  IniConfig config;
  config["common"]["botlog"] = "qzbot.log";
  config["common"]["file_secrets"] = "secrets.ini";  // the file's own name: no placeholder
  config["exchange"]["apikey"] = "secret_APIKEY";
  config["exchange"]["secret"] = "secret_apisecret";
  // The prefix needs no underscore: "secretTOKEN" is lowered to "secrettoken" and found under that
  // key.
  config["telegram"]["token"] = "secretTOKEN";
  config["telegram"]["name"] = "Secret bot";
  config["telegram"]["chat"] = "secret";  // the prefix alone is a placeholder too
  IniConfig secrets;
  secrets["common"]["secret"] = "c-1";
  secrets["common"]["secret_apikey"] = "k-123";
  secrets["common"]["secret_apisecret"] = "s-456";
  secrets["common"]["secrettoken"] = "t-789";
  IniConfig* result = nullptr;
  EXPECT_EQ(testing::stdout_of([&] { result = &cfg_mergesecrets(config, secrets); }), "");
  EXPECT_EQ(result, &config);
  EXPECT_EQ(config["exchange"]["apikey"], "k-123");
  EXPECT_EQ(config["exchange"]["secret"], "s-456");
  EXPECT_EQ(config["telegram"]["token"], "t-789");
  EXPECT_EQ(config["telegram"]["name"], "Secret bot");
  EXPECT_EQ(config["telegram"]["chat"], "c-1");
  EXPECT_EQ(config["common"]["botlog"], "qzbot.log");
  EXPECT_EQ(config["common"]["file_secrets"], "secrets.ini");
}

// The placeholders left unresolved are printed by key and listed where they
// stand; a secret whose own value begins with "secret" was resolved all the same.
TEST(MergeSecretsIni, MissingSecretsArePrintedByKeyOnlyAndListed) {
  IniConfig config;
  config["exchange"]["apikey"] = "secret_apikey";
  // The capitals show which form goes where: the configuration keeps "secret_APIsecret", while the
  // printed line and the returned list carry "secret_apisecret".
  config["exchange"]["secret"] = "secret_APIsecret";
  config["telegram"]["token"] = "secret_token";
  IniConfig secrets;
  secrets["common"]["secret_apikey"] = "secret-looking-k-123";
  std::vector<UnresolvedPlaceholder> left;
  EXPECT_EQ(testing::stdout_of([&] { left = merge_secrets(config, secrets); }),
            failure_lines("secret_apisecret") + failure_lines("secret_token"));
  // The new value begins with "secret" itself but is not looked up in turn, since the merge visits
  // an entry once and then moves on.
  EXPECT_EQ(config["exchange"]["apikey"], "secret-looking-k-123");
  EXPECT_EQ(config["exchange"]["secret"], "secret_APIsecret");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].section + "/" + left[0].key + "/" + left[0].lookup, "exchange/secret/secret_apisecret");
  EXPECT_EQ(left[1].section + "/" + left[1].key + "/" + left[1].lookup, "telegram/token/secret_token");

  // Only the "common" section is searched, so the matching key under "other" does not help. The
  // printed key is then "common", while the returned entry still names the placeholder's own
  // look-up key.
  IniConfig no_common;
  no_common["other"]["secret_apisecret"] = "s-456";
  IniConfig again;
  again["exchange"]["secret"] = "secret_apisecret";
  EXPECT_EQ(testing::stdout_of([&] { left = merge_secrets(again, no_common); }), failure_lines("common"));
  EXPECT_EQ(again["exchange"]["secret"], "secret_apisecret");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].lookup, "secret_apisecret");
}

TEST(MergeSecretsJson, WalksAnyDepthWithoutRecursing) {
  // Built in code because the settings loader refuses anything nested deeper than 64 levels.
  // Indexing a null value with a key turns it into a map, so each round adds one level. Each of
  // these maps gets a single entry, so no later insertion moves a child that the pointer has
  // already reached.
  Json config;
  Json* inner = &config;
  for (int i = 0; i < 100000; ++i) inner = &(*inner)["n"];
  (*inner)["key"] = "secret_k";
  const Json secrets = {{"common", {{"secret_k", "v"}}}};
  cfg_mergesecrets(config, secrets);
  // The pointer still holds after the merge, which overwrites the value in place and adds no
  // entries to any map.
  EXPECT_EQ((*inner)["key"], "v");
}

}  // namespace
}  // namespace qz
