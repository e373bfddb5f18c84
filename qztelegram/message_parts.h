// Telegram's limit of one message and the parts a longer one goes out as.
// Telegram counts a message in UTF-16 code units of the text it shows: tags
// count nothing, an entity ("&amp;", "&#128512;") counts as the character it
// stands for. A longer message is refused ("Bad Request: message is too
// long"), so it goes out in parts, each whole HTML the chat takes.
//
//   for (const std::string& part : qz::message_parts(head_line + "\n" + body)) send(part);
//   qz::split_message("Corvane  -  [INFO]\n", body);   // every part under that head
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Telegram's limit of one message, in UTF-16 code units.
inline constexpr std::size_t kTelegramMessageLimit = 4096;

// UTF-16 code units of a UTF-8 text (what Telegram counts).
std::size_t utf16_units(std::string_view utf8);

// UTF-16 units of the text an HTML message shows.
std::size_t shown_units(std::string_view html);

// The messages head + body is sent as: one when it shows as at most `limit`
// units, else pieces that each begin with head and hold whole lines of body (a
// line too long for one message is cut between characters, never inside an
// entity or a tag). Tags open at a cut are closed at the end of the piece and
// opened again after the head of the next, so every piece is whole HTML.
std::vector<std::string> split_message(const std::string& head, const std::string& body,
                                       std::size_t limit = kTelegramMessageLimit);

// The parts a message of the bot goes out as: the text itself when it fits;
// else split as split_message, under its first line (the bot's "name  -
// [TAG]" line, so each part says whose and what it is) when that line is
// short and whole HTML, under nothing otherwise.
std::vector<std::string> message_parts(const std::string& text, std::size_t limit = kTelegramMessageLimit);

}  // namespace qz
