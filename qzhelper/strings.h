// String helpers that behave as Python's str methods.
//   split("a  b", " ") -> {"a", "", "b"}   (empty items are kept)
//   replace_all("a.b.c", ".", "") -> "abc"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

std::vector<std::string> split(std::string_view text, std::string_view sep);
// Splits on runs of whitespace and drops empty items (Python's split() without a separator).
std::vector<std::string> split_ws(std::string_view text);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string to_lower(std::string_view text);  // ASCII only
std::string to_upper(std::string_view text);  // ASCII only
std::string strip(std::string_view text);     // blanks, tabs, CR, LF on both ends
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string join(const std::vector<std::string>& items, std::string_view sep);
// For texts from outside that go into an HTML chat message or a log line.
std::string html_escape(std::string_view text);
std::string strip_control(std::string_view text);
// Text from a file cut at an arbitrary byte, or not UTF-8 at all: every byte
// that is not part of a well-formed UTF-8 sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);
// Appends the code point cp as UTF-8 (1 to 4 bytes; cp below 0x110000).
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace qz
