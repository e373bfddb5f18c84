/*
 * Checks the string helpers on the inputs where they could go wrong: empty text, neighbouring
 * separators, replacements that contain the searched text, and broken UTF-8.
 */
#include "qzhelper/strings.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(Split, KeepsEmptyItemsBetweenSeparators) {
  EXPECT_EQ(split("a  b", " "), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("", " "), (std::vector<std::string>{""}));
  EXPECT_EQ(split(" a ", " "), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(split_ws("  a \t b  "), (std::vector<std::string>{"a", "b"}));
}

TEST(ReplaceAll, ReplacesEveryOccurrence) {
  EXPECT_EQ(replace_all("a.b.c", ".", ""), "abc");
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");
  // An empty search text leaves the input alone.
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(Escapes, HtmlAndControlCharacters) {
  EXPECT_EQ(html_escape("<b>A&B</b>"), "&lt;b&gt;A&amp;B&lt;/b&gt;");
  // Only the escape byte itself goes; the printable rest of the terminal sequence, "[1m", stays.
  EXPECT_EQ(strip_control("a\nb\x1b[1mc"), "ab[1mc");
  // The two bytes of the umlaut lie outside A to Z and pass through unchanged.
  EXPECT_EQ(to_lower("ÄbC"), "Äbc");
}

TEST(ValidUtf8, ReplacesEveryByteOutsideAWellFormedSequence) {
  // Each bad byte gives its own mark, so a three-byte surrogate becomes three.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xA9x", "\xEF\xBF\xBDx"},                                // a character cut at its start
      {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},                // ... and at its end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(valid_utf8(in), out);
}

}  // namespace
}  // namespace qz
