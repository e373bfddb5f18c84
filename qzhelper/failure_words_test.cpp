#include "qzhelper/failure_words.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qz {
namespace {

// A kind is told in words with its name, without its namespace; a kind that
// names only a failure is "an error", one the table lacks keeps its name.
TEST(FailureHeading, TellsWhatHappenedInWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"qz::ConfigError", "the configuration is refused (ConfigError)"},
      {"qz::NetworkError", "the exchange could not be reached (NetworkError)"},
      {"NetworkError", "the exchange could not be reached (NetworkError)"},
      {"OperationalException", "the bot cannot go on without your action (OperationalException)"},
      {"TelegramError", "the chat service failed (TelegramError)"},
      {"BotStopped", "the stop ended the run (BotStopped)"},
      {"qz::bot::BotStopped", "the stop ended the run (BotStopped)"},
      {"Error", "an error"},
      {"Exception", "an error"},
      {"unknown", "an error"},
      {"std::out_of_range", "an error (std::out_of_range)"},
      {"qz::SomethingNew", "an error (SomethingNew)"},
  };
  for (const auto& [kind, heading] : cases) EXPECT_EQ(failure_heading(kind), heading) << kind;
}

}  // namespace
}  // namespace qz
