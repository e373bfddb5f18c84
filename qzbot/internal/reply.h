// Chat replies of the remote commands. A reply longer than a Telegram message
// may be goes out as several messages, each under the same head, split at
// line ends, so nothing of it is dropped.
//
//   bot::send_reply(*qztelegram, name + "  -  [INFO]\n", body);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/ordered_map.h"
#include "qztelegram/qztelegram.h"

namespace qz::bot {

// Telegram's limit of one message, in UTF-16 code units.
inline constexpr std::size_t kMessageLimit = 4096;

// UTF-16 code units of a UTF-8 text (what Telegram counts).
std::size_t utf16_units(std::string_view utf8);

// UTF-16 units of the text an HTML message shows: tags count nothing, an
// entity ("&amp;", "&#128512;") counts as the character it stands for.
std::size_t shown_units(std::string_view html);

// The messages head + body is sent as: one when it shows as at most `limit`
// units, else pieces that each begin with head and hold whole lines of body (a
// line too long for one message is cut between characters, never inside an
// entity or a tag). Tags open at a cut are closed at the end of the piece and
// opened again after the head of the next, so every piece is whole HTML.
std::vector<std::string> split_reply(const std::string& head, const std::string& body,
                                     std::size_t limit = kMessageLimit);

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

}  // namespace qz::bot
