#include "qzbot/internal/reply.h"

#include "qzbot/internal/settings.h"

namespace qz::bot {

std::size_t utf16_units(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += (c >= 0xF0) ? 2 : 1;          // a 4-byte sequence is a surrogate pair
  }
  return n;
}

namespace {

// Where a cut before `pos` is allowed: not inside a UTF-8 sequence, not
// inside an entity ("&amp;") or a tag ("<code>").
std::size_t safe_cut(std::string_view text, std::size_t pos) {
  std::size_t cut = pos;
  while (cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::size_t open = text.find_last_of("&<", cut - 1);
  if (open != std::string_view::npos && open > 0) {
    const std::size_t close = text.find_first_of(";>", open);
    if (close == std::string_view::npos || close >= cut) cut = open;
  }
  return cut > 0 ? cut : pos;
}

// Pieces of `line` that each fit into `room` UTF-16 units.
void cut_line(std::string_view line, std::size_t room, std::vector<std::string>& out) {
  while (utf16_units(line) > room) {
    std::size_t pos = 0;
    std::size_t units = 0;
    while (pos < line.size()) {
      const auto c = static_cast<unsigned char>(line[pos]);
      const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      const std::size_t add = c >= 0xF0 ? 2 : 1;
      if (units + add > room) break;
      units += add;
      pos += len;
    }
    const std::size_t cut = safe_cut(line, pos);
    out.emplace_back(line.substr(0, cut));
    line.remove_prefix(cut);
  }
  if (!line.empty()) out.emplace_back(line);
}

}  // namespace

std::vector<std::string> split_reply(const std::string& head, const std::string& body, std::size_t limit) {
  if (utf16_units(head) + utf16_units(body) <= limit) return {head + body};
  const std::size_t room = limit > utf16_units(head) + 1 ? limit - utf16_units(head) : 1;
  // Lines, each with the line end that opens it (the bodies begin lines with "\n").
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t next = body.find('\n', start + 1);
    if (next == std::string::npos) next = body.size();
    cut_line(std::string_view(body).substr(start, next - start), room, lines);
    start = next;
  }
  std::vector<std::string> out;
  std::string piece;
  std::size_t units = 0;
  for (const std::string& line : lines) {
    const std::size_t n = utf16_units(line);
    if (!piece.empty() && units + n > room) {
      out.push_back(head + piece);
      piece.clear();
      units = 0;
    }
    piece += line;
    units += n;
  }
  if (!piece.empty() || out.empty()) out.push_back(head + piece);
  return out;
}

void send_reply(QZTelegram& telegram, const std::string& head, const std::string& body) {
  for (const std::string& message : split_reply(head, body)) telegram.telegram_msg(message);
}

const std::string& display_name(IniConfig& config) { return setting(config, "telegram", "name_telegram"); }

}  // namespace qz::bot
