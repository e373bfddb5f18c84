/*
 * Checks the settings loader by writing small files into a temporary directory and loading them
 * back. Accepted files are compared as parsed documents, or as dumped text where member order
 * counts. Refused files must throw ConfigError, and several tests also check its message: it has
 * to name the file, and it must not repeat the file's text, since secrets are loaded the same way.
 */
#include "qzhelper/settingsfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qzhelper/config_error.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using Json = nlohmann::ordered_json;

TEST(SettingsFile, CommentsAndLineEnds) {
  const Json expected = Json::parse(R"({"len_max": 100, "name": "quadreg", "coins": ["ETH", "ADA"]})");
  // Five spellings of one document. In the fourth a lone CR ends each line; if it did not end the
  // comment too, "# x" would swallow the name and the coins.
  const char* files[] = {
      "{\"len_max\": 100, \"name\": \"quadreg\", \"coins\": [\"ETH\", \"ADA\"]}",
      // One file over two source lines.
      ("# strategy settings\n{\n  \"len_max\": 100,   # candles\n  \"name\": \"quadreg\",\n"
       "  \"coins\": [\"ETH\",#\n \"ADA\"]\n}\n"),
      "{\r\n\"len_max\": 100, # x\r\n\"name\": \"quadreg\",\r\n\"coins\": [\"ETH\", \"ADA\"]}\r\n",
      "{\r\"len_max\": 100, # x\r\"name\": \"quadreg\",\r\"coins\": [\"ETH\", \"ADA\"]}\r",
      "{\"len_max\": 100, \"name\": \"quadreg\", \"coins\": [\"ETH\", \"ADA\"]}\n\n# end",
  };
  testing::TempDir dir;
  for (const char* text : files) {
    const Json doc = cfg_loadconfig(dir.write("s.json", text).string());
    EXPECT_EQ(doc, expected) << text;
  }
}

TEST(SettingsFile, KeepsMemberOrder) {
  testing::TempDir dir;
  // The dumped text shows the order directly; a map sorted by key would give a, m, z and put b
  // before y.
  const Json doc = cfg_loadconfig(dir.write("s.json", R"({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})").string());
  EXPECT_EQ(doc.dump(), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(SettingsFile, NoDocumentFails) {
  // Cutting the comments from the second text leaves only line feeds, so it holds no more of a
  // document than the empty one. The last two fail on a trailing comma and on a second document
  // after a complete first.
  const char* files[] = {
      "",
      "# only a comment\n# and another\n",
      "{\"channel\": \"#general\"}",  // the "#" cuts the quoted text
      "{\"a\": 1,}",
      "{\"a\": 1} {\"b\": 2}",
  };
  testing::TempDir dir;
  for (const char* text : files)
    EXPECT_THROW(cfg_loadconfig(dir.write("s.json", text).string()), ConfigError) << text;
}

TEST(SettingsFile, ErrorNamesFileAndLineButNeverQuotesTheText) {
  testing::TempDir dir;
  // The stray word follows the secret on the second line, so a message quoting the text around the
  // error would give the secret away.
  const auto path =
      dir.write("secrets.json", "{\"common\": {\n  \"secret_key\": \"hunter2hunter2\" oops\n}}\n");
  try {
    cfg_loadconfig(path.string());
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(path.string()), std::string::npos) << what;
    EXPECT_NE(what.find("line 2"), std::string::npos) << what;
    EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
    EXPECT_EQ(what.find("oops"), std::string::npos) << what;
  }
}

TEST(SettingsFile, HostileFilesFailNamingTheFileWithoutQuotingIt) {
  testing::TempDir dir;
  const std::string fifo = (dir.path() / "fifo.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In the third case 1e999 is too large for a double, and its last digit stands in column 13. The
  // brackets of the fourth are balanced, so only their depth is at fault.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.path().string(), "settings file '" + dir.path().string() + "' is not a regular file"},
      {fifo, "settings file '" + fifo + "' is not a regular file"},  // at once, without waiting for a writer
      {dir.write("big.json", "{\"pin\": 1e999}").string(),
       "settings file '" + (dir.path() / "big.json").string() +
           "' holds no valid JSON document: number out of range at line 1, column 13"},
      {dir.write("deep.json", std::string(100000, '[') + std::string(100000, ']')).string(),
       "settings file '" + (dir.path() / "deep.json").string() + "' is nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    try {
      cfg_loadconfig(c.path);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.path;
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(SettingsFile, MissingFileFailsNamingIt) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "nothere.json").string();
  try {
    cfg_loadconfig(path);
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("nothere.json"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qz
