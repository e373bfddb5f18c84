#include "qztelegram/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qztelegram/updates.h"

namespace qz {
namespace {

TEST(SplitCommand, WordsAddresseeAndArguments) {
  struct Case {
    std::string text;
    std::string word, addressee;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"/status", "status", "", {}},
      {"/Buy ETH 0.5", "buy", "", {"ETH", "0.5"}},
      {"/sl\tETH \n 3  ", "sl", "", {"ETH", "3"}},
      {"/price@Corvane_Bot ETH", "price", "Corvane_Bot", {"ETH"}},
      {"/hello ", "hello", "", {}},
      {"/x_1", "x_1", "", {}},
  };
  for (const Case& c : cases) {
    const auto call = split_command(c.text);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->word, c.word) << c.text;
    EXPECT_EQ(call->addressee, c.addressee) << c.text;
    EXPECT_EQ(call->args, c.args) << c.text;
  }
}

TEST(SplitCommand, TextsThatAreNoCommand) {
  for (const std::string& text : std::vector<std::string>{
           "", "status", " /status", "/", "/ status", "/@bot", "/status@", "/stat-us", "/status,now",
           "/" + std::string(33, 'a'), "/buy " + std::string(kMaxTextBytes, 'x')}) {
    EXPECT_FALSE(split_command(text)) << text.substr(0, 40);
  }
  EXPECT_TRUE(split_command("/" + std::string(32, 'a')));
}

}  // namespace
}  // namespace qz
