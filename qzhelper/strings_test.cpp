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
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(Escapes, HtmlAndControlCharacters) {
  EXPECT_EQ(html_escape("<b>A&B</b>"), "&lt;b&gt;A&amp;B&lt;/b&gt;");
  EXPECT_EQ(strip_control("a\nb\x1b[1mc"), "ab[1mc");
  EXPECT_EQ(to_lower("ÄbC"), "Äbc");
}

}  // namespace
}  // namespace qz
