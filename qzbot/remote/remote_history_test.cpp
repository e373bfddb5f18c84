/*
 * Checks the chat replies of remote_history against a small equity CSV that each test writes for
 * itself. The fixture points the equity_csv setting at a path in its own directory, write_rows
 * fills that path with hourly rows, and reply wraps the expected rows in the fixed text of the
 * message. The tests run from rows and percentages through period labels to words and files that
 * draw a warning.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csv = (r.f.dir.path() / "history.csv").string();
    // The path must be set before start, which takes it as a setting; the file itself is written
    // later by the test.
    r.start({{"common", "equity_csv", csv}});
  }
  // Hourly rows ending at `last` (a multiple of 3600), values from `values`.
  void write_rows(std::int64_t last, const std::vector<std::string>& values) {
    // Opening truncates, so a second call replaces the rows, and the stream closes on return,
    // before the bot reads the file.
    std::ofstream out(csv, std::ios::binary);
    out << "time,date,equity,balance,coins,info\n";
    const auto n = static_cast<std::int64_t>(values.size());
    for (std::int64_t i = 0; i < n; ++i) {
      // With four values, i = 0 gives last - 10800 and i = 3 gives last itself.
      const std::int64_t t = last - 3600 * (n - 1 - i);
      out << t << "," << format_localtime(t, "%Y%m%d_%H:%M:%S") << "," << values[i] << ",10.0,1,x\n";
    }
  }
  // Each row brings its own leading newline, so empty rows leave just the label and the closing
  // sentence.
  std::string reply(const std::string& label, const std::string& rows) const {
    return r.name + "  -  [INFO]\n\nEquity history of " + label + "\n" + rows +
           "\n\nThe percentages refer to the changes in relation to the first line.";
  }
  testing::RemoteFixture r;
  std::string csv;
};

constexpr std::int64_t kLast = 1699999200;  // 2023-11-14 22:00 UTC, a multiple of 7,200 s

TEST_F(RemoteHistoryTest, RowsAndChanges) {
  // The 19:00 row holds no number and must not appear, so 1000.0 at 20:00 is the base of both
  // percentages.
  write_rows(kLast, {"oops", "1000.0", "1012.34", "987.6"});
  EXPECT_EQ(r.replies([&] { r.bot->remote_history({"bal"}); }),
            std::vector<std::string>{reply("last 1 days",
                                           "\n<code>20231114 20:00:   $1000.00,   0.00%</code>"
                                           "\n<code>20231114 21:00:   $1012.34,   1.23%</code>"
                                           "\n<code>20231114 22:00:    $987.60,  -1.24%</code>")});
  // Two days: the rows at multiples of 7,200 s only.
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_history({"BALANCE", "2DD", "x"});
  }),
            std::vector<std::string>{reply("last 2 days",
                                           "\n<code>20231114 20:00:   $1000.00,   0.00%</code>"
                                           "\n<code>20231114 22:00:    $987.60,  -1.24%</code>")});
}

TEST_F(RemoteHistoryTest, LabelsAndEmptyPeriods) {
  write_rows(kLast, {"1000.0"});
  const std::string row = "\n<code>20231114 22:00:   $1000.00,   0.00%</code>";
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_history({"bal", "12h"});
  }),
            std::vector<std::string>{reply("last day", row)});
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_history({"bal", "0d"});
  }),
            std::vector<std::string>{reply("last 0 days", "")});
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_history({"bal", "-3d"});
  }),
            std::vector<std::string>{reply("last -3 days", "")});
  EXPECT_EQ(r.replies([&] { r.bot->remote_history({"foo"}); }), std::vector<std::string>{});
  // A first equity of 0.0 gives no base for a percentage; the 5.0 row is expected to be absent
  // too.
  write_rows(kLast, {"0.0", "5.0"});
  EXPECT_EQ(r.replies([&] { r.bot->remote_history({"bal"}); }),
            std::vector<std::string>{reply("last 1 days", "")});
}

TEST_F(RemoteHistoryTest, BadPeriodsAndFilesWarn) {
  write_rows(kLast, {"1000.0"});
  for (const char* word : {"d", "xd", "1.5d", "3651d", "99999999999999999999d", "-99999999999999d"}) {
    const auto got = r.replies([&] { r.bot->remote_history({"bal", word}); });
    ASSERT_EQ(got.size(), 1u) << word;
    EXPECT_EQ(got[0].rfind(r.name + "  -  [WARN]\n'", 0), 0u) << got[0];
  }
  std::filesystem::remove(csv);
  EXPECT_EQ(r.replies([&] { r.bot->remote_history({"bal"}); }),
            std::vector<std::string>{r.name + "  -  [WARN]\nEquity CSV '" + csv + "' not found"});
  // A directory at the path exists but cannot be read as a file, which must be told apart from a
  // missing one.
  std::filesystem::create_directory(csv);
  const auto got = r.replies([&] { r.bot->remote_history({"bal"}); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind(r.name + "  -  [WARN]\nEquity CSV '" + csv + "' cannot be read", 0), 0u) << got[0];
}

}  // namespace
}  // namespace qz
