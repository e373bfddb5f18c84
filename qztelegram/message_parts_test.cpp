#include "qztelegram/message_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzhelper/strings.h"
#include "qzsim/telegram_server.h"

namespace qz {
namespace {

// The first line heads every part when it is short and whole HTML; each part
// is HTML the chat service takes, within the limit, and the parts show the
// whole text. (split_message's cuts: qzbot/remote/remote_showlog_test.cpp.)
TEST(MessageParts, TheFirstLineHeadsEveryPartWhenItIsShortAndWhole) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string head;  // of every part; empty: none
    std::size_t parts;
  };
  // Five lines of 61 units (a line end, an entity, a tag), 305 in all.
  std::string lines;
  for (int i = 0; i < 5; ++i)
    lines += "\n" + std::string(44, static_cast<char>('a' + i)) + " &amp; <b>ETH/BTC</b> 0.05";
  const Case cases[] = {
      {"fits as it is", "H\n<b>x</b>", 3, "H\n<b>x</b>", 1},
      {"the name line heads", "Corvane  -  [OK]" + lines, 160, "Corvane  -  [OK]\n", 3},
      {"a tag open across the first line", "<b>Corvane" + lines + "</b>", 160, "", 3},
      {"a first line longer than an eighth", "Corvane  -  [OK] and more" + lines, 160, "", 3},
      {"one long line", std::string(300, 'x'), 160, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> parts = message_parts(c.text, c.limit);
    EXPECT_EQ(parts.size(), c.parts);
    std::string shown;
    for (const std::string& p : parts) {
      EXPECT_TRUE(starts_with(p, c.head)) << p;
      const sim::HtmlParse parsed = sim::parse_telegram_html(p);
      EXPECT_EQ(parsed.error, "") << p;
      EXPECT_LE(sim::utf16_length(parsed.text), c.limit) << p;
      shown += parsed.text.substr(parts.size() > 1 ? c.head.size() : 0);
    }
    const std::string head_shown = parts.size() > 1 ? c.head : "";
    EXPECT_EQ(head_shown + shown, sim::parse_telegram_html(c.text).text);
  }
}

}  // namespace
}  // namespace qz
