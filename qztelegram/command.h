// Splitting a chat message into a bot command and its argument words, as
// Telegram clients write them: "/buy ETH 0.5" or "/buy@corvane_bot ETH 0.5".
//
//   auto c = qz::split_command("/Buy@my_bot  ETH 0.5");
//   // c->word == "buy", c->addressee == "my_bot", c->args == {"ETH", "0.5"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct CommandCall {
  std::string word;       // lower case, without the slash
  std::string addressee;  // the bot named after "@", or empty
  std::vector<std::string> args;
};

// Nothing unless the text starts with "/" and a command word of 1 to 32
// letters, digits or underscores, ended by whitespace, "@" or the text's end.
// Words are split on runs of whitespace. A text over kMaxTextBytes is no
// command.
std::optional<CommandCall> split_command(std::string_view text);

}  // namespace qz
