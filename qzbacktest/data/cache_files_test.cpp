#include "qzbacktest/data/cache_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testsupport/capture.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz::backtest {
namespace {

using testing::stdout_of;
using testing::TempDir;

class CacheFilesTest : public ::testing::Test {
 protected:
  CoinCache load(const std::string& name, TestTimes times) {
    CoinCache c;
    printed = stdout_of([&] { c = qz_loadonecache(name, times); });
    return c;
  }
  static std::string error_lines(const std::string& name, const std::string& line) {
    return "\nError reading cache line of file '" + name + "'\n  line: " + line + "\n";
  }

  TempDir dir;
  testing::ScopedWorkingDir cwd{dir.path()};
  std::string printed;
};

TEST_F(CacheFilesTest, SaveAndLoadBackEveryPairWithoutATimeFilter) {
  TrendCache whole;
  whole["BTC/USDT"] = {{"q_3600_12", "0.9,0.5,0.6,0.01,1,2,3"}, {"l_7200_5", "-1e-05,0.3,5"}};
  whole["ETH/BTC"] = {};
  EXPECT_EQ(stdout_of([&] { qz_saveallcaches("cache_1h.txt", whole, "quadreg"); }),
            "\nSaving all coin caches ...\n\n");
  EXPECT_EQ(TempDir::read("cache/quadreg_USDT_BTC_cache_1h.txt"),
            "q_3600_12=0.9,0.5,0.6,0.01,1,2,3\nl_7200_5=-1e-05,0.3,5\n");
  EXPECT_EQ(TempDir::read("cache/quadreg_BTC_ETH_cache_1h.txt"), "");
  EXPECT_FALSE(std::filesystem::exists("cache/quadreg_USDT_BTC_cache_1h.txt.part"));

  // Another pair's file is not looked at; a pair without a file gets an empty cache.
  dir.write("cache/quadreg_BTC_XRP_cache_1h.txt", "q_1_1=x\n");
  TrendCache back{{"BTC/USDT", {{"stale_1", "x"}}}, {"ETH/BTC", {}}, {"LTC/BTC", {}}};
  EXPECT_EQ(stdout_of([&] {
              qz_loadallcaches("cache_1h.txt", back, "quadreg", {-1, 5});
            }),
            "\nLoading all coin caches ...\n");
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(back.at("BTC/USDT"), whole.at("BTC/USDT"));
  EXPECT_TRUE(back.at("ETH/BTC").empty());
  EXPECT_TRUE(back.at("LTC/BTC").empty());

  // Saving again replaces the file whole: an emptied cache empties it.
  whole["BTC/USDT"].clear();
  stdout_of([&] { qz_saveallcaches("cache_1h.txt", whole, "quadreg"); });
  EXPECT_EQ(TempDir::read("cache/quadreg_USDT_BTC_cache_1h.txt"), "");
}

TEST_F(CacheFilesTest, LoadingFiltersByTheKeyTimeBothBoundsIncluded) {
  const std::string file =
      "l_99_4=1,0.1\nl_100_4=2,0.2\nl_150_4=3,0.3=d\nl_200_4=5,0.5\nl_201_4=6,0.6\nl_300\nl_150_8=7,0.7\r\n"
      "l_150_8=8,0.8\r";
  dir.write("c.txt", file);
  CoinCache c = load("c.txt", {100, 200});
  EXPECT_EQ(
      c, (CoinCache{{"l_100_4", "2,0.2"}, {"l_150_4", "3,0.3"}, {"l_200_4", "5,0.5"}, {"l_150_8", "8,0.8"}}));
  EXPECT_EQ(printed, "");  // the line without "=" lies outside: passed over
  c = load("c.txt", {-1, 0});
  EXPECT_EQ(c.size(), 6u);
  EXPECT_EQ(printed, error_lines("c.txt", "l_300"));
  // CR LF lines load like LF lines; a key of no known kind is not looked into.
  dir.write("crlf.txt", "x_1_1= a b\r\nl_2_5=0.5,0.25\r\n");
  EXPECT_EQ(load("crlf.txt", {-1, -1}), (CoinCache{{"x_1_1", " a b"}, {"l_2_5", "0.5,0.25"}}));
}

TEST_F(CacheFilesTest, LinesThatCannotBeTakenApartAreReportedAndSkipped) {
  dir.write("bad.txt", "nokey=1\nl_12.5_1=2,1\nl_abc=3,1\n\nl_ 7 _1=4,1\n" + std::string(70000, 'x') + "\n");
  CoinCache c = load("bad.txt", {-1, -1});
  EXPECT_EQ(c, (CoinCache{{"l_ 7 _1", "4,1"}}));
  EXPECT_EQ(printed, error_lines("bad.txt", "nokey=1") + error_lines("bad.txt", "l_12.5_1=2,1") +
                         error_lines("bad.txt", "l_abc=3,1") + error_lines("bad.txt", "") +
                         error_lines("bad.txt", std::string(80, 'x') + "..."));
  // No file, no message.
  EXPECT_TRUE(load("missing.txt", {-1, -1}).empty());
  EXPECT_EQ(printed, "");
}

// A file cut anywhere loads exactly the entries whose lines it holds whole:
// a cut last number ("9.946e-06" cut to "9") never reads back as a hit.
TEST_F(CacheFilesTest, EveryCutOfACacheFileLoadsOnlyItsWholeLines) {
  const CoinCache whole{{"q_1700000000_8", "0.93,0.12,0.13,0.004,1e-05,0.002,3.5"},
                        {"l_1700003600_12", "-0.25,9.946e-06"},
                        {"l_1700007200_16", "0.5,0.75,101.25"},
                        {"qs_1700010800_8_24_4", "0.97,0.31,0.33,16,-0.002"}};
  qz_saveonecache("c.txt", whole);
  const std::string text = TempDir::read("c.txt");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    CoinCache want;
    std::size_t line_end = 0;
    for (const auto& [key, value] : whole) {
      line_end += key.size() + value.size() + 2;
      if (line_end <= cut) want.insert_or_assign(key, value);
    }
    CoinCache got;
    printed = stdout_of([&] {
      got = parse_cache_text(std::string_view(text).substr(0, cut), "c.txt", {-1, -1});
    });
    EXPECT_EQ(got, want);
    const bool at_line_end = cut == 0 || text[cut - 1] == '\n';
    EXPECT_EQ(printed.empty(), at_line_end) << printed;
  }
}

// One rule for every kind of entry the searches write ("q_", "qs_", "l_"):
// the kind's number of fields, finite numbers, a whole length >= 0 and an r2
// a fit can give; anything else is reported and skipped (a miss).
TEST_F(CacheFilesTest, TrendSearchEntriesHoldOnlyValuesASearchWrites) {
  const struct {
    const char* line;
    bool hit;
  } cases[] = {
      {"q_1_4=nan,0.1,0.2,0.01,1e-05,0.002,3.5", false},
      {"q_1_4=9,0.1,0.2,0.01,1e-05,0.002,3.5", false},
      {"q_1_4=0.93,0.1,0.2,0.01,1e-05,0.002,3.5", true},
      {"q_1_4=-1e-07,0.1,0.2,0.01", true},
      {"q_1_4=1.0000001,0.1,0.2,0.01", true},
      {"q_1_4=-0.01,0.1,0.2,0.01", false},
      {"q_1_4=0.9,inf,0.2,0.01", false},
      {"q_1_4=0.9,0.1,0.2,0.01,1,nan,3", false},
      {"q_1_4=0.9,0.1,0.2", false},
      {"q_1_4=0.9,0.1,0.2,0.01,1,2,3,4", false},
      {"q_1_4=x", false},
      {"l_1_4=-0.25,9.946e-06", true},
      {"l_1_4=0.1,1", true},
      {"l_1_4=0.1,0.0,101.5", true},
      {"l_1_4=0.1,9", false},
      {"l_1_4=0.1,-0.5", false},
      {"l_1_4=0.1,nan", false},
      {"l_1_4=inf,0.5", false},
      {"l_1_4=0.1", false},
      {"l_1_4=0.1,0.5,1,2", false},
      {"l_1_4=0.1,", false},
      {"qs_1_4_8=0.5,1,2,12,0.3", true},
      {"qs_1_4_8=0.5,1,2,12.5,0.3", false},
      {"qs_1_4_8=1.5,1,2,12,0.3", false},
      {"qs_1_4_8=0.5,1,2,-4,0.3", false},
      {"qs_1_4_8=0.5,1,2,12", false},
      {"qs_1_4_8=0.5,1,nan,12,0.3", false},
      {"qs_1_4_8=nan,1,2,12,0.3", false},
      {"qs_1_4_8=0.5,1,2,0,0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CoinCache got;
    printed = stdout_of([&] { got = parse_cache_text(std::string(c.line) + "\n", "c.txt", {-1, -1}); });
    EXPECT_EQ(got.size(), c.hit ? 1u : 0u);
    EXPECT_EQ(printed, c.hit ? "" : error_lines("c.txt", c.line));
  }
}

// A cache is stale when its file is not newer than its candle file, to the
// nanosecond the file system keeps: within one second the order of the two
// writes decides. Stale caches are not read.
TEST_F(CacheFilesTest, ACacheNotNewerThanItsCandleFileIsStale) {
  using std::chrono::milliseconds;
  const auto second = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now());
  const struct {
    int cache_ms, candle_ms;  // file times after `second`
    bool stale;
  } cases[] = {
      {100, 600, true},         // the candles changed after the cache, within the second
      {600, 100, false},        // the cache written after its candles, within the second
      {100, 100, true},         // the same time: which came first is not known
      {0, -86'400'000, false},  // candles of the day before
  };
  const std::string line =
      "  trend cache 'cache/quadreg_BTC_ETH_cache_1h.txt' is older than the candle file "
      "'data/btc_eth_1h.csv': not "
      "used in this run (-w writes it anew)\n";
  dir.write("data/btc_eth_1h.csv", "candles");
  dir.write("data/btc_xrp_1h.csv", "candles");  // no cache file: nothing to say
  dir.write("cache/quadreg_BTC_ETH_cache_1h.txt", "l_100_4=1,0.5\n");
  const std::vector<CacheOfCandles> pairs{{"ETH/BTC", "data/btc_eth_1h.csv"},
                                          {"XRP/BTC", "data/btc_xrp_1h.csv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cache_ms) + " " + std::to_string(c.candle_ms));
    std::filesystem::last_write_time("cache/quadreg_BTC_ETH_cache_1h.txt", second + milliseconds(c.cache_ms));
    std::filesystem::last_write_time("data/btc_eth_1h.csv", second + milliseconds(c.candle_ms));
    std::vector<std::string> stale;
    EXPECT_EQ(stdout_of([&] { stale = stale_caches("cache_1h.txt", pairs, "quadreg"); }),
              c.stale ? line : "");
    EXPECT_EQ(stale, c.stale ? std::vector<std::string>{"ETH/BTC"} : std::vector<std::string>{});
    TrendCache whole{{"ETH/BTC", {{"l_1_4", "1,0.5"}}}, {"XRP/BTC", {}}};
    stdout_of([&] { qz_loadallcaches("cache_1h.txt", whole, "quadreg", {-1, -1}, stale); });
    EXPECT_EQ(whole.at("ETH/BTC").size(), c.stale ? 0u : 1u);
  }
}

TEST_F(CacheFilesTest, NamesAreCheckedAndFailedSavesKeepTheOldFile) {
  TrendCache whole{{"../ETH/BTC", {}}};
  EXPECT_THROW(stdout_of([&] { qz_saveallcaches("cache_1h.txt", whole, "quadreg"); }), std::invalid_argument);
  std::filesystem::create_directories("cache/blocked.txt.part");  // the temporary file cannot be made
  dir.write("cache/blocked.txt", "q_1_1=old\n");
  EXPECT_THROW(qz_saveonecache("cache/blocked.txt", {{"q_1_1", "new"}}), std::runtime_error);
  EXPECT_EQ(TempDir::read("cache/blocked.txt"), "q_1_1=old\n");
}

}  // namespace
}  // namespace qz::backtest
