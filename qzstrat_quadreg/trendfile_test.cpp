/*
 * Checks the trend file byte by byte in a temporary folder, with a manual clock that fixes the
 * stamp in the file name. The tests fill a map of pairs and a separate store of trends, write the
 * file, then read back both its text and the folder listing. The listing matters because a
 * leftover temporary file would show up there.
 */
#include "qzstrat_quadreg/trendfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qzsim/clock.h"
#include "testsupport/pair_builder.h"
#include "testsupport/tempdir.h"

namespace {

using qz::testing::PairBuilder;
using qz::testing::TempDir;

// 2019-03-21 08:15:02 UTC (tests run with TZ=UTC).
constexpr double kWriteTime = 1553156102.4;

// State shared by the tests; each test gets a fresh fixture, so folder, pairs and trends start
// empty.
struct TrendFileTest : ::testing::Test {
  TempDir dir;
  // The fraction of the second does not show in the stamp, which ends in 081502.
  qz::sim::ManualClock clock{kWriteTime};
  qz::PairDict pairs;
  qz::PairDataStore data;

  // The trend's fields are given as trend, r2, length, trend2, curvature, while the file has the
  // length before r2: {-0.0421, 0.5512, 24} becomes "-0.0421,24,0.5512".
  void add(const std::string& name, qz::TrendQuad q) {
    pairs.insert_or_assign(name, PairBuilder(name).prices({1.0, 1.0}).build());
    data[name].trend_q = q;
  }
  std::string base(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(TrendFileTest, WritesSortedRowsWithCrLfAndShortestFloats) {
  // Map order is not name order; "BTC/USDT" takes its place among the names.
  add("BTC/USDT", {-0.0421, 0.5512, 24, 0.0, 0.0});
  add("XRP/BTC", {0.0, 1.0, 40, 0.0, 0.0});
  add("ETH/BTC", {1e-05, 1.0, 40, 0.0, 0.0});
  add("ADA/BTC", {0.3125, 0.8731, 48, 0.1, 2.0});
  data["LTC/BTC"].trend_q = qz::TrendQuad{9.0, 9.0, 9, 9.0, 9.0};  // not in the map: no row

  const auto written = qz::qz_writetrendfile(pairs, data, base("cointrends.csv"), clock);
  EXPECT_EQ(written, dir.path() / "cointrends.20190321_081502.csv");
  EXPECT_EQ(TempDir::read(written),
            "coinpair,trend,len,r2\r\n"
            "ADA/BTC,0.3125,48,0.8731\r\n"
            "BTC/USDT,-0.0421,24,0.5512\r\n"
            "ETH/BTC,1e-05,40,1.0\r\n"
            "XRP/BTC,0.0,40,1.0\r\n");
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(TrendFileTest, TheStampGoesBeforeEveryDotCsvOnly) {
  // The match is case-sensitive, so ".CSV" gets no stamp, and inserted text is not searched again.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"a.csv.csv", "a.20190321_081502.csv.20190321_081502.csv"},
      {"trends.txt", "trends.txt"},
      {"cointrends.CSV", "cointrends.CSV"},
  };
  for (const auto& c : cases) {
    const auto written = qz::qz_writetrendfile(pairs, data, base(c.name), clock);
    EXPECT_EQ(written.filename(), c.expected) << c.name;
    EXPECT_EQ(TempDir::read(written), "coinpair,trend,len,r2\r\n") << c.name;  // empty map: header only
  }
}

TEST_F(TrendFileTest, ASecondWriteInTheSameSecondReplacesTheFirst) {
  add("ETH/BTC", {0.5, 0.9, 16, 0.0, 0.0});
  qz::qz_writetrendfile(pairs, data, base("cointrends.csv"), clock);
  data["ETH/BTC"].trend_q->trend = 0.25;
  const auto written = qz::qz_writetrendfile(pairs, data, base("cointrends.csv"), clock);
  EXPECT_EQ(TempDir::read(written), "coinpair,trend,len,r2\r\nETH/BTC,0.25,16,0.9\r\n");
}

TEST_F(TrendFileTest, TwoWritersInTheSameSecondNeverShareATemporaryFile) {
  // Two strategy objects on two threads (the backtester's parameter sets)
  // write the same file name with the same stamp, again and again.
  add("ETH/BTC", {0.5, 0.9, 16, 0.0, 0.0});
  const std::string want = "coinpair,trend,len,r2\r\nETH/BTC,0.5,16,0.9\r\n";
  // An exception leaving a thread function would end the whole program, so the writers count
  // failures and the main thread checks them after the joins.
  std::atomic<int> failures{0};
  auto writer = [&] {
    for (int i = 0; i < 300; ++i) {
      try {
        qz::qz_writetrendfile(pairs, data, base("cointrends.csv"), clock);
      } catch (const std::exception&) {
        ++failures;
      }
    }
  };
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Only the file itself is left, whole.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"cointrends.20190321_081502.csv"});
  EXPECT_EQ(TempDir::read(dir.path() / "cointrends.20190321_081502.csv"), want);
}

TEST_F(TrendFileTest, APairWithoutTrendLeavesNoFileAndAnExistingOneUntouched) {
  add("ETH/BTC", {0.5, 0.9, 16, 0.0, 0.0});
  // ZEC/BTC sorts after ETH/BTC, so one good row is already built when the missing trend is found.
  pairs.insert_or_assign("ZEC/BTC", PairBuilder("ZEC/BTC").prices({1.0}).build());
  // A name without ".csv" gets no stamp, so the failing write aims at this very file.
  dir.write("trends.txt", "old");
  EXPECT_THROW(qz::qz_writetrendfile(pairs, data, base("trends.txt"), clock), std::out_of_range);
  EXPECT_EQ(TempDir::read(dir.path() / "trends.txt"), "old");

  // operator[] creates the entry with an empty trend_q, the second way a pair can lack a trend.
  data["ZEC/BTC"];  // data, but no trend_q
  EXPECT_THROW(qz::qz_writetrendfile(pairs, data, base("cointrends.csv"), clock), std::out_of_range);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(TrendFileTest, AMissingFolderIsAnError) {
  EXPECT_THROW(qz::qz_writetrendfile(pairs, data, base("no/such/dir/cointrends.csv"), clock),
               std::runtime_error);
}

}  // namespace
