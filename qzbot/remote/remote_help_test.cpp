/*
 * Checks what /help sends for no topic, for known topics and for unknown words. Each test calls
 * remote_help through the fixture, which collects the messages sent, and compares them with text
 * written out here instead of taken from the constants, so that an unintended edit of a help text
 * is noticed. The overview, stoploss and balance texts are compared whole, the longer ones by
 * their beginning, a passage from the middle and their end.
 */
#include <gtest/gtest.h>

#include "qzhelper/strings.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

class RemoteHelpTest : public ::testing::Test {
 protected:
  void SetUp() override { r.start(); }
  testing::RemoteFixture r;
};

// Puts a newline after each item, the last one included, so an empty item makes a blank line:
// {"a", ""} becomes "a\n\n". The topic texts that end in a blank line therefore need an empty last
// item, while the overview needs none.
std::string lines(std::initializer_list<const char*> items) {
  std::string out;
  for (const char* s : items) out += std::string(s) + "\n";
  return out;
}

TEST_F(RemoteHelpTest, OverviewIsSentWhole) {
  const std::string overview = "\nRemote Control Commands are:\n\n" +
                               lines({"Topic 'misc'",
                                      "  /hello",
                                      "  /help [topic]",
                                      "    (Topics: misc, status, balance, stoploss, trading1, trading2)",
                                      "  /status [topic]",
                                      "    (Topics: balance, exchange, strategy, stoploss)",
                                      "  /info [topic]",
                                      "    (Topics: trend, prices, bestpairs)",
                                      "  /showlog",
                                      "  /shutdown",
                                      "  /restart",
                                      "",
                                      "Topic 'balance'",
                                      "  /balance",
                                      "  /balance free",
                                      "  /balance locked",
                                      "",
                                      "Topic 'stoploss'",
                                      "  /stoploss no",
                                      "  /stoploss yes",
                                      "  /stoploss yes &lt;number&gt;",
                                      "  /stoploss yes &lt;number&gt;%",
                                      "",
                                      "Topic 'trading1'",
                                      "  /price &lt;coinpair&gt;",
                                      "  /buy &lt;coinpair&gt; &lt;amount&gt; market",
                                      "  /buy &lt;coinpair&gt; &lt;amount&gt; limit &lt;price&gt;",
                                      "  /sell &lt;coinpair&gt; &lt;amount&gt;[%] market",
                                      "  /sell &lt;coinpair&gt; &lt;amount&gt;[%] limit &lt;price&gt;",
                                      "  /sellmarket &lt;coin1&gt; [&lt;coin2&gt;] ...",
                                      "",
                                      "Topic 'trading2'",
                                      "  /history balance [&lt;no&gt;d]",
                                      "  /orders &lt;market&gt;",
                                      "  /orders &lt;coinpar&gt;",
                                      "  /delorder &lt;orderid&gt; &lt;pairname&gt;",
                                      "  /dontbuy &lt;duration&gt;",
                                      "  /dontbuy off",
                                      "  /dontsell &lt;duration&gt;",
                                      "  /dontsell off"});
  // Comparing the whole vector also proves that exactly one message was sent. The macro splits its
  // arguments at commas that stand only in braces, so a second expected message would need
  // parentheses around the vector.
  EXPECT_EQ(r.replies([&] { r.bot->remote_help({}); }),
            std::vector<std::string>{r.name + "  -   [INFO]\n" + overview});
}

// Covers the two shorter topics in full, including the markup: the <b> tags must arrive as tags
// and the placeholders as entities.
TEST_F(RemoteHelpTest, StoplossAndBalanceTopicsByteForByte) {
  EXPECT_EQ(r.replies([&] { r.bot->remote_help({"stoploss"}); }),
            std::vector<std::string>{
                r.name + "  -   [INFO]\n\nRemote Control Commands for 'stoploss' are:\n\n" +
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line split for width
                lines({"All changes made by Telegram commands are temporary and <b>will be lost on next bot "
                       "restart!</b>",
                       "", "/stoploss no", "    Switch off usage of stop loss", "/stoploss yes",
                       "    Allows the usage of stop loss", "/stoploss yes &lt;number&gt;",
                       "    Allows the usage of stop loss", "    Sets sl_loss to &lt;number&gt; atr",
                       "/stoploss yes &lt;number&gt;%", "    Allows the usage of stop loss",
                       "    Sets sl_loss to &lt;number&gt; percent", ""})});
  // The capital letter shows that the topic is lowered before the lookup, and the extra words that
  // only the first one counts.
  EXPECT_EQ(r.replies([&] {
    r.bot->remote_help({"Balance", "more", "words"});
  }),
            std::vector<std::string>{
                r.name + "  -   [INFO]\n\nRemote Control Commands for 'balance' are:\n\n" +
                lines({"  /balance", "    returns the total balance of each coin", "  /balance free",
                       "    returns the unlocked balance of each coin only", "  /balance locked",
                       "    returns the locked balance of each coin only", ""})});
}

// Samples the long texts at three places instead of repeating them. An edit between those places
// passes unnoticed.
TEST_F(RemoteHelpTest, TopicTextsBeginAndEndAsWritten) {
  // The word to send and three pieces of the expected text: begin has to follow directly after the
  // message head, inside may stand anywhere, and end has to close the message.
  struct Case {
    const char* topic;
    const char* begin;
    const char* inside;
    const char* end;
  };
  // Two of the topics are written with capitals, so the loop also checks that case does not
  // matter. In each text, adjacent literals without a comma join into one string; a stray comma
  // would shift the pieces to the wrong fields.
  const Case cases[] = {
      {"MISC",
       "\nRemote Control Commands for 'misc' are:\n\n/hello\n    check remote interface (like a ping)\n\n",
       "\n  /status\n    sends the complete status message\n  /status [topic]\n    Topics: <i>bal</i>ance, "
       "<i>exch</i>ange, <i>strat</i>egy, <i>stopl</i>oss\n",
       "    that it RESTARTS the bot after exit code 99!)\n\n"},
      {"trading1",
       "\nRemote Control Commands for 'trading1' are:\n\nWARNING: There are no seatbelts here - make sure "
       "you know "
       "what you're doing!\n\n/price &lt;coinpair&gt;\n",
       "    (Warning: Buying without limit may be dangerous.)\n/buy &lt;coinpair&gt; &lt;amount&gt; limit "
       "&lt;price&gt;\n",
       "    for btc the combination btc/usdt is assumed\n    (Warning: Selling without limit may be "
       "dangerous!)\n\n"},
      {"Trading2",
       "\nRemote Control Commands for 'trading2' are:\n\nWARNING: There are no seatbelts here - make sure "
       "you know "
       "what you're doing!\n\n/history balance\n",
       "    e.g. /order 206666220 ltc/usdt\n\n/dontbuy  &lt;duration&gt;\n",
       "/dontsell off\n    selling is allowed again\n\n"},
  };
  for (const Case& c : cases) {
    const auto got = r.replies([&] { r.bot->remote_help({c.topic}); });
    // Has to stop the test when it fails, since got[0] is read right after and does not exist in
    // an empty result.
    ASSERT_EQ(got.size(), 1u) << c.topic;
    const std::string head = r.name + "  -   [INFO]\n";
    ASSERT_TRUE(starts_with(got[0], head + c.begin)) << got[0];
    EXPECT_NE(got[0].find(c.inside), std::string::npos) << c.topic;
    // Finding the end in the same single message shows that the text was neither cut nor split.
    EXPECT_TRUE(ends_with(got[0], c.end)) << c.topic;
  }
}

// A topic has to be given in full: bal and trading are beginnings of known names and still count
// as unknown. The last case checks that markup typed by the user comes back as visible characters.
TEST_F(RemoteHelpTest, UnknownTopicsGetTheWarningWithTheWordEscaped) {
  // Each pair holds the word as typed and as the reply shows it, lowered and then escaped: "Sell"
  // comes back as sell.
  const std::pair<const char*, const char*> cases[] = {{"status", "status"},
                                                       {"Sell", "sell"},
                                                       {"bal", "bal"},
                                                       {"trading", "trading"},
                                                       {"<B>&", "&lt;b&gt;&amp;"}};
  for (const auto& [word, shown] : cases) {
    // The init capture w = word is needed because before C++20 a lambda cannot capture a
    // structured binding by its name.
    EXPECT_EQ(r.replies([&, w = word] { r.bot->remote_help({w}); }),
              std::vector<std::string>{r.name + "  -   [WARN]\nUnknown topic '" + shown + "'"})
        << word;
  }
}

}  // namespace
}  // namespace qz
