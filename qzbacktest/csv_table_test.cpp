/*
 * Checks the exact text written for a row that mixes bare, empty and quoted cells, and that
 * reading it gives the same cells back.
 */
#include <gtest/gtest.h>

#include "qzhelper/csv_table.h"
#include "qzbacktest/internal/csv_text.h"

namespace qz {
namespace {

TEST(CsvTable, QuotingRoundTrip) {
  const std::vector<std::string> cells = {"plain", "a,b", "say \"hi\"", "two\nlines", "", " blank "};
  std::string text;
  append_csv_row(text, cells);
  EXPECT_EQ(text, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",, blank \r\n");
  auto rows = backtest::internal::parse_csv(text, {}, "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], cells);
  // A lone CR forces quotes as well.
  std::string cr;
  append_csv_row(cr, {"a\rb"});
  EXPECT_EQ(cr, "\"a\rb\"\r\n");
}

}  // namespace
}  // namespace qz
