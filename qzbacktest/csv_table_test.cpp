#include <gtest/gtest.h>

#include "qzbacktest/csv_table.h"

namespace qz {
namespace {

TEST(CsvTable, QuotingRoundTrip) {
  const std::vector<std::string> cells = {"plain", "a,b", "say \"hi\"", "cr\rlf\n", "", " blank "};
  std::string text;
  append_csv_row(text, cells);
  EXPECT_EQ(text, "plain,\"a,b\",\"say \"\"hi\"\"\",\"cr\rlf\n\",, blank \r\n");
  auto rows = parse_csv(text, "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], cells);
}

TEST(CsvTable, LineEndsBlankLinesAndErrors) {
  auto rows = parse_csv("a,b\r\n\nc\rd,\"e\"", "t");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows[2], std::vector<std::string>{"c"});
  EXPECT_EQ(rows[3], (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(parse_csv("a\"b,c", "t")[0][0], "a\"b");
  EXPECT_THROW(parse_csv("\"open", "t"), CsvError);
  EXPECT_THROW(parse_csv("\"a\"b", "t"), CsvError);
  CsvLimits small{2, 3};
  EXPECT_THROW(parse_csv("a,b,c", "t", small), CsvError);
  EXPECT_THROW(parse_csv("abcd", "t", small), CsvError);
}

}  // namespace
}  // namespace qz
