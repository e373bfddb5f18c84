// Every command that repeats a word of the user's in its reply, given a word
// of 5,000 characters: the reply must still be delivered (the simulated chat
// refuses messages over 4,096 units as the real one does), quoting the word
// cut after 64 characters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ShownInput, ShortWordsStayWholeLongOnesAreCutAtACharacter) {
  struct Case {
    std::string word;
    std::string shown;
  };
  const std::string e_acute = "\xc3\xa9";  // two bytes, one character
  const std::vector<Case> cases = {
      {std::string(5000, 'X'), std::string(64, 'X') + "…"},
      {std::string(65, 'X'), std::string(64, 'X') + "…"},
      {std::string(64, 'X'), std::string(64, 'X')},
      {"", ""},
      {"<b>&", "&lt;b&gt;&amp;"},
      // Characters, not bytes, are counted; a cut never splits one.
      {[&] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += e_acute;
         return s + "…";
       }()},
      // The cut comes before escaping: an entity is never cut in two.
      {std::string(63, 'X') + "&&", std::string(63, 'X') + "&amp;…"},
  };
  for (const Case& c : cases) EXPECT_EQ(bot::shown_input(c.word), c.shown) << c.word.substr(0, 80);
}

class RemoteLongInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.start();
    r.f.exchange.set_book("ETH/BTC", {{0.051, 10.0}}, {{0.05, 10.0}});
    r.f.exchange.set_book("BTC/USDT", {{2001.0, 10.0}}, {{2000.0, 10.0}});
    r.f.exchange.set_balance("ETH", 3.0);
    r.f.exchange.set_balance("BTC", 1.0);
    r.paper_account({{"ETH/BTC", 3.0}, {"BTC/USDT", 1.0}}, 0.0);
  }
  testing::RemoteFixture r;
};

TEST_F(RemoteLongInputTest, RepliesQuotingALongWordAreDelivered) {
  const std::string letters(5000, 'X');
  const std::string lower(5000, 'x');  // /help reads its topic in lower case
  const std::string digits(5000, '7');
  QZBot* b = nullptr;
  struct Case {
    const char* name;
    std::function<void()> command;
    std::string word;  // the long word the reply quotes; empty: a check's text, split
  };
  const std::vector<Case> cases = {
      {"help", [&] { b->remote_help({letters}); }, lower},
      {"history",
       [&] {
         b->remote_history({"bal", digits + "d"});
       },
       digits},
      {"orders", [&] { b->remote_orders({letters + "/BTC"}); }, letters},
      {"delorder",
       [&] {
         b->remote_delorder({letters, "ETH/BTC"});
       },
       letters},
      {"dontbuy", [&] { b->remote_dontbuy({digits + "h"}); }, digits},
      {"dontsell", [&] { b->remote_dontsell({digits + "m"}); }, digits},
      {"stoploss switch", [&] { b->remote_stoploss({letters}); }, letters},
      {"stoploss distance",
       [&] {
         b->remote_stoploss({"yes", "-" + digits});
       },
       ""},
      {"price", [&] { b->remote_price({letters + "/BTC"}); }, letters},
      {"buy pair",
       [&] {
         b->remote_buy({letters + "/BTC", "1", "market"});
       },
       letters},
      {"buy amount",
       [&] {
         b->remote_buy({"ETH/BTC", digits, "market"});
       },
       digits},
      {"buy type",
       [&] {
         b->remote_buy({"ETH/BTC", "1", letters});
       },
       letters},
      {"buy price",
       [&] {
         b->remote_buy({"ETH/BTC", "1", "limit", "-" + digits});
       },
       "-" + digits},
      {"sell pair",
       [&] {
         b->remote_sell({letters + "/BTC", "1", "market"});
       },
       letters},
      {"sell amount",
       [&] {
         b->remote_sell({"ETH/BTC", "-" + digits, "market"});
       },
       "-" + digits},
      {"sell price",
       [&] {
         b->remote_sell({"ETH/BTC", "1", "limit", "-" + digits});
       },
       "-" + digits},
      {"sellmarket", [&] { b->remote_sellmarket({letters}); }, letters},
  };
  b = r.bot.get();
  for (const Case& c : cases) {
    const std::vector<std::string> replies = r.replies(c.command);
    ASSERT_FALSE(replies.empty()) << c.name;
    std::string all;
    for (const std::string& text : replies) {
      EXPECT_THAT(text, Not(HasSubstr("<refused"))) << c.name;
      all += text;
    }
    if (c.word.empty()) continue;
    const std::string cut = c.word.substr(0, 64);
    EXPECT_THAT(all, HasSubstr(cut + "…")) << c.name;
    EXPECT_THAT(all, Not(HasSubstr(c.word.substr(0, 65)))) << c.name;
  }
}

}  // namespace
}  // namespace qz
