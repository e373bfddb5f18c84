#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qzbot/internal/reply.h"
#include "qzhelper/strings.h"
#include "qzsim/telegram_server.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteShowlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logfile = (r.f.dir.path() / "view.log").string();
    r.start({{"common", "botlog", logfile}});
  }
  void write_log(const std::string& bytes) { std::ofstream(logfile, std::ios::binary) << bytes; }
  std::string heading() const {
    return r.name + "  -  [INFO]\n\nLast 32 lines of logfile '" + logfile + "'\n";
  }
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
    EXPECT_LE(bot::shown_units(m), bot::kMessageLimit);
    joined += m.substr((r.name + "  -  [INFO]\n").size());
  }
  EXPECT_NE(joined.find("<code>8" + std::string(376, 'x') + "</code>\n<code>9"), std::string::npos);
  // Line 39 escapes to 1,506 characters: it comes in code pieces that together hold it.
  const std::size_t at = joined.find("<code>39");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(replace_all(replace_all(joined.substr(at), "</code>", ""), "\n<code>", ""),
            "<code>39" + replace_all(std::string(376, '<'), "<", "&lt;"));
}

// A reply in several messages is one message to the chat: when its last
// piece meets server errors, the pieces before it do not stand as the
// whole reply; the last goes first once the chat takes messages again.
TEST_F(RemoteShowlogTest, ALongReplyWhoseLastPieceFailsIsCompletedLater) {
  std::string log;
  for (int i = 0; i < 40; ++i) log += std::to_string(i) + std::string(376, i % 2 ? '<' : 'x') + "\n";
  write_log(log);
  const std::vector<std::string> whole = r.replies([&] { r.bot->remote_showlog({}); });
  ASSERT_GE(whole.size(), 3u);
  r.f.telegram.refuse_sends({"<code>39", 500, "Internal Server Error", {}});
  const std::vector<std::string> cut = r.replies([&] { r.bot->remote_showlog({}); });
  EXPECT_EQ(std::vector<std::string>(cut.begin(), cut.end() - 1),
            std::vector<std::string>(whole.begin(), whole.end() - 1));
  EXPECT_EQ(cut.back(), "<refused: Internal Server Error>");
  r.f.telegram.refuse_no_sends();
  const std::vector<std::string> then = r.replies([&] { r.bot->qztelegram->telegram_msg("next"); });
  EXPECT_EQ(then, (std::vector<std::string>{whole.back(), "next"}));
}

// Each piece must be HTML the chat service takes (as the fake service parses
// it): at most the limit of shown UTF-16 units, tags balanced, no entity cut;
// and the pieces together show the whole body.
TEST(ReplySplitTest, PiecesAreWholeHtmlCountedAsShown) {
  struct Case {
    const char* what;
    std::string head;
    std::string body;
    std::size_t limit;
    std::size_t pieces;
  };
  std::string emoji;
  for (int i = 0; i < 2100; ++i) emoji += "\xF0\x9F\x98\x80";  // two units each
  std::string amps;
  for (int i = 0; i < 4096; ++i) amps += "&amp;";
  const Case cases[] = {
      {"bold run", "H\n", "<b>" + std::string(4096, 'a') + "</b>", bot::kMessageLimit, 2},
      {"entities count as one", "", amps, bot::kMessageLimit, 1},
      {"nested tags", "H\n", "<b>x <i>" + std::string(5000, 'y') + "</i> z</b>\nend", bot::kMessageLimit, 2},
      {"tag with attributes", "<b>H</b>\n",
       "<a href=\"https://example.org/?a=1&amp;b=2\">" + std::string(9000, 'l') + "</a>", bot::kMessageLimit,
       3},
      {"surrogate pairs", "H\n", emoji, bot::kMessageLimit, 2},
      {"short line cut outside entities", "H\n", "\n" + std::string(30, 'a') + "&amp;" + std::string(30, 'b'),
       34, 2},
  };
  for (const Case& c : cases) {
    const auto parts = bot::split_reply(c.head, c.body, c.limit);
    EXPECT_EQ(parts.size(), c.pieces) << c.what;
    const std::string head_text = sim::parse_telegram_html(c.head).text;
    std::string shown;
    for (const std::string& p : parts) {
      ASSERT_TRUE(starts_with(p, c.head)) << c.what;
      const sim::HtmlParse parsed = sim::parse_telegram_html(p);
      ASSERT_EQ(parsed.error, "") << c.what << ": " << p.substr(0, 200);
      EXPECT_LE(sim::utf16_length(parsed.text), c.limit) << c.what;
      EXPECT_EQ(bot::shown_units(p), sim::utf16_length(parsed.text)) << c.what;
      shown += parsed.text.substr(head_text.size());
    }
    EXPECT_EQ(shown, sim::parse_telegram_html(c.body).text) << c.what;
  }
  EXPECT_EQ(bot::split_reply("H\n", "short"), std::vector<std::string>{"H\nshort"});
  EXPECT_EQ(bot::split_reply("H\n", "<b>" + std::string(4094, 'a') + "</b>"),
            std::vector<std::string>{"H\n<b>" + std::string(4094, 'a') + "</b>"});
}

}  // namespace
}  // namespace qz
