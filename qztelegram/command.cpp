#include "qztelegram/command.h"

#include "qzhelper/strings.h"
#include "qztelegram/updates.h"

namespace qz {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<CommandCall> split_command(std::string_view text) {
  if (text.size() > kMaxTextBytes || text.empty() || text[0] != '/') return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() && is_word_char(text[i])) ++i;
  const std::size_t word_len = i - 1;
  if (word_len == 0 || word_len > 32) return std::nullopt;

  CommandCall call;
  call.word = to_lower(text.substr(1, word_len));
  if (i < text.size() && text[i] == '@') {
    const std::size_t start = ++i;
    while (i < text.size() && is_word_char(text[i])) ++i;
    if (i == start) return std::nullopt;
    call.addressee = std::string(text.substr(start, i - start));
  }
  if (i < text.size() && !is_blank(text[i])) return std::nullopt;
  call.args = split_ws(text.substr(i));
  return call;
}

}  // namespace qz
