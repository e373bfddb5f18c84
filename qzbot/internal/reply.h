// Chat replies of the remote commands. A reply longer than a Telegram message
// may be goes out as several messages, each under the same head, split at
// line ends, so nothing of it is dropped: the bridge sends it as one message
// in parts (QZTelegram::telegram_msg), so that a reply whose later part does
// not reach the chat is completed later or said cut.
//
//   bot::send_reply(*qztelegram, name + "  -  [INFO]\n", body);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/ordered_map.h"
#include "qztelegram/message_parts.h"
#include "qztelegram/qztelegram.h"

namespace qz::bot {

// Telegram's limit of one message and what it counts (qztelegram/message_parts.h).
inline constexpr std::size_t kMessageLimit = kTelegramMessageLimit;
using qz::shown_units;
using qz::utf16_units;

// The messages head + body is sent as: split_message's pieces, each under head.
std::vector<std::string> split_reply(const std::string& head, const std::string& body,
                                     std::size_t limit = kMessageLimit);

// `head` is one line ending in "\n" (the bot's "name  -  [TAG]" line).
void send_reply(QZTelegram& telegram, const std::string& head, const std::string& body);

// A word of the user's as a reply quotes it: cut after 64 characters with
// "…" (so a reply that repeats it stays one message the chat accepts), then
// HTML-escaped. Every command that echoes its input quotes it through this.
std::string shown_input(std::string_view word);

// A failure's reason as a reply shows it: secrets masked, control
// characters stripped, HTML-escaped.
std::string failure_reason(const std::string& why);
// "<what> could not be read from the exchange: <why>": the answer of a
// command whose read failed, never a guess from nothing read.
std::string read_failed_text(const std::string& what, const std::string& why);

// The display name of section "telegram".
const std::string& display_name(IniConfig& config);
// The name the chat knows the bot by, from the configuration as read: its
// name_telegram, the version, and "[PAPER]" unless it trades for real
// ("Corvane (V0.8.0) [PAPER]"). The start makes it the display name.
std::string chat_name(IniConfig& config);

}  // namespace qz::bot
