#include "qztelegram/message_parts.h"

#include <algorithm>
#include <utility>

namespace qz {

std::size_t utf16_units(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += (c >= 0xF0) ? 2 : 1;          // a 4-byte sequence is a surrogate pair
  }
  return n;
}

namespace {

// A piece of chat HTML that is never cut: a tag, an entity, or one character.
struct Token {
  enum Kind { text, open, close };
  std::string_view raw;
  std::size_t units = 0;  // UTF-16 units it shows as (a tag shows as none)
  Kind kind = text;
  std::string_view name;  // a tag's name
};

// The UTF-16 units an entity's text (between "&" and ";") shows as; 0 when it
// is none the chat service knows.
std::size_t entity_units(std::string_view inner) {
  if (inner == "lt" || inner == "gt" || inner == "amp" || inner == "quot") return 1;
  if (inner.size() < 2 || inner[0] != '#') return 0;
  const bool hex = inner[1] == 'x' || inner[1] == 'X';
  const std::string_view digits = inner.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return 0;
  unsigned long code = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return 0;
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
  }
  return code >= 0x10000 ? 2 : 1;
}

std::vector<Token> tokenize(std::string_view html) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    Token t;
    if (c == '<' && html.find('>', i) != std::string_view::npos) {
      const std::size_t end = html.find('>', i);
      std::string_view inner = html.substr(i + 1, end - i - 1);
      t.kind = !inner.empty() && inner[0] == '/' ? Token::close : Token::open;
      if (t.kind == Token::close) inner.remove_prefix(1);
      t.name = inner.substr(0, inner.find_first_of(" \t\r\n/"));
      t.raw = html.substr(i, end + 1 - i);
    } else if (const std::size_t semi = html.find(';', i);
               c == '&' && semi != std::string_view::npos && semi - i <= 12 &&
               entity_units(html.substr(i + 1, semi - i - 1)) > 0) {
      t.units = entity_units(html.substr(i + 1, semi - i - 1));
      t.raw = html.substr(i, semi + 1 - i);
    } else {
      const auto b = static_cast<unsigned char>(c);
      const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      t.units = len == 4 ? 2 : 1;
      t.raw = html.substr(i, std::min(len, html.size() - i));
    }
    i += t.raw.size();
    out.push_back(t);
  }
  return out;
}

std::size_t units_of(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) n += tokens[i].units;
  return n;
}

// Token ranges of `tokens` that each show as at most `room` units: whole
// lines where they fit, an overlong line cut between tokens.
std::vector<std::pair<std::size_t, std::size_t>> chunks_of(const std::vector<Token>& tokens,
                                                           std::size_t room) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  while (start < tokens.size()) {
    // A line runs up to the next line end, which opens the next line.
    std::size_t next = start + 1;
    while (next < tokens.size() && tokens[next].raw != "\n") ++next;
    std::size_t from = start;
    while (units_of(tokens, from, next) > room) {
      std::size_t to = from;
      std::size_t units = 0;
      while (to < next && units + tokens[to].units <= room) units += tokens[to++].units;
      // A tag opened right at the cut goes with the text it marks.
      std::size_t keep = to;
      while (keep > from && tokens[keep - 1].kind == Token::open) --keep;
      if (keep > from && units_of(tokens, from, keep) > 0) to = keep;
      if (to == from) ++to;  // one character wider than the whole room
      out.emplace_back(from, to);
      from = to;
    }
    if (from < next) out.emplace_back(from, next);
    start = next;
  }
  return out;
}

}  // namespace

std::size_t shown_units(std::string_view html) {
  const std::vector<Token> tokens = tokenize(html);
  return units_of(tokens, 0, tokens.size());
}

std::vector<std::string> split_message(const std::string& head, const std::string& body, std::size_t limit) {
  const std::vector<Token> tokens = tokenize(body);
  const std::size_t head_units = shown_units(head);
  if (head_units + units_of(tokens, 0, tokens.size()) <= limit) return {head + body};
  const std::size_t room = limit > head_units + 1 ? limit - head_units : 1;

  std::vector<std::string> out;
  std::vector<const Token*> open;  // the tags open at the end of the current piece
  std::string piece = head;
  std::size_t units = 0;
  bool filled = false;
  for (const auto& [from, to] : chunks_of(tokens, room)) {
    const std::size_t n = units_of(tokens, from, to);
    if (filled && units + n > room) {
      // Each message must be whole HTML: the tags still open are closed here
      // and opened again at the start of the next message.
      for (auto it = open.rbegin(); it != open.rend(); ++it) piece += "</" + std::string((*it)->name) + ">";
      out.push_back(std::move(piece));
      piece = head;
      for (const Token* t : open) piece += t->raw;
      units = 0;
    }
    for (std::size_t i = from; i < to; ++i) {
      const Token& t = tokens[i];
      piece += t.raw;
      if (t.kind == Token::open) open.push_back(&t);
      if (t.kind == Token::close && !open.empty() && open.back()->name == t.name) open.pop_back();
    }
    units += n;
    filled = true;
  }
  out.push_back(std::move(piece));
  return out;
}

std::vector<std::string> message_parts(const std::string& text, std::size_t limit) {
  const std::vector<Token> tokens = tokenize(text);
  if (units_of(tokens, 0, tokens.size()) <= limit) return {text};
  // The first line heads every part when it is whole HTML (no tag left open
  // or closed unopened) and takes at most an eighth of a part.
  std::size_t depth = 0;
  bool whole = true;
  std::size_t end = 0;
  for (; end < tokens.size() && tokens[end].raw != "\n"; ++end) {
    if (tokens[end].kind == Token::open) ++depth;
    if (tokens[end].kind == Token::close) {
      if (depth == 0) whole = false;
      if (depth > 0) --depth;
    }
  }
  std::string head;
  if (end < tokens.size() && whole && depth == 0 && units_of(tokens, 0, end + 1) <= limit / 8) {
    for (std::size_t i = 0; i <= end; ++i) head += tokens[i].raw;
  }
  return split_message(head, text.substr(head.size()), limit);
}

}  // namespace qz
