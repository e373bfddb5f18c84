#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qzbot/internal/reply.h"
#include "qzbot/remote_fixture.h"
#include "qzhelper/strings.h"

namespace qz {
namespace {

class RemoteShowlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logfile = (r.f.dir.path() / "view.log").string();
    r.start({{"common", "botlog", logfile}});
  }
  void write_log(const std::string& bytes) { std::ofstream(logfile, std::ios::binary) << bytes; }
  std::string heading() const { return r.name + "  -  [INFO]\n\nLast 32 lines of logfile '" + logfile + "'\n"; }
  testing::RemoteFixture r;
  std::string logfile;
};

TEST_F(RemoteShowlogTest, LinesShowAsTheyAreEachInItsCodeElement) {
  write_log("a & b <c> d\r\nsecond\rthird \xff end");
  EXPECT_EQ(r.replies([&] { r.bot->remote_showlog({"ignored"}); }),
            std::vector<std::string>{heading() + "\n<code>a &amp; b &lt;c&gt; d</code>\n<code>second</code>"
                                                 "\n<code>third \xEF\xBF\xBD end</code>"});
}

TEST_F(RemoteShowlogTest, EmptyFileGivesTheHeadingAlone) {
  write_log("");
  EXPECT_EQ(r.replies([&] { r.bot->remote_showlog({}); }), std::vector<std::string>{heading()});
}

TEST_F(RemoteShowlogTest, MissingAndUnreadablePathsGetAWarning) {
  EXPECT_EQ(r.replies([&] { r.bot->remote_showlog({}); }),
            std::vector<std::string>{r.name + "  -  [WARN]\nLogfile '" + logfile + "' not found"});
  std::filesystem::create_directory(logfile);
  const auto got = r.replies([&] { r.bot->remote_showlog({}); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(starts_with(got[0], r.name + "  -  [WARN]\nLogfile '" + logfile + "' cannot be read"));
}

// 32 lines of 380 characters make a reply far over Telegram's limit: it goes
// out in several messages, each under the head, and every line arrives.
TEST_F(RemoteShowlogTest, LongReplyIsSplitAtLineEnds) {
  std::string log;
  for (int i = 0; i < 40; ++i) log += std::to_string(i) + std::string(376, i % 2 ? '<' : 'x') + "\n";
  write_log(log);
  const auto got = r.replies([&] { r.bot->remote_showlog({}); });
  ASSERT_GE(got.size(), 2u);
  std::string joined;
  for (const auto& m : got) {
    ASSERT_TRUE(starts_with(m, r.name + "  -  [INFO]\n")) << m;
    EXPECT_LE(bot::utf16_units(m), bot::kMessageLimit);
    joined += m.substr((r.name + "  -  [INFO]\n").size());
  }
  EXPECT_NE(joined.find("<code>8" + std::string(376, 'x') + "</code>\n<code>9"), std::string::npos);
  // Line 39 escapes to 1,506 characters: it comes in code pieces that together hold it.
  const std::size_t at = joined.find("<code>39");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(replace_all(replace_all(joined.substr(at), "</code>", ""), "\n<code>", ""),
            "<code>39" + replace_all(std::string(376, '<'), "<", "&lt;"));
}

TEST(ReplySplitTest, OverlongLineIsCutOutsideEntities) {
  const std::string body = "\n" + std::string(30, 'a') + "&amp;" + std::string(30, 'b');
  const auto parts = bot::split_reply("H\n", body, 34);
  std::string joined;
  for (const auto& p : parts) {
    ASSERT_TRUE(starts_with(p, "H\n"));
    EXPECT_LE(p.size(), 34u);
    const auto rest = p.substr(2);
    EXPECT_EQ(rest.find('&') == std::string::npos || rest.find(';', rest.find('&')) != std::string::npos, true) << p;
    joined += rest;
  }
  EXPECT_EQ(joined, body);
  EXPECT_EQ(bot::split_reply("H\n", "short"), std::vector<std::string>{"H\nshort"});
}

}  // namespace
}  // namespace qz
