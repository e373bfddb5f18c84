/*
 * Checks that equal-width rows in one buffer keep their values and refuse other widths, and that a
 * view reads such a table and chosen matrix columns through the same (row, column) call. The views
 * hold pointers only, so the table and the matrix stay alive and unchanged while they are read.
 */
#include "qzpairs/flat_rows.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <stdexcept>
#include <vector>

namespace qz {
namespace {

TEST(FlatRows, RowsKeepTheirValuesAndWidth) {
  FlatRows rows(3);
  rows.reserve(2);
  rows.push_back({1.0, 2.0, 3.0});
  rows.push_back({4.0, 5.0, 6.0});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(rows.front().front(), 1.0);
  EXPECT_EQ(rows.back()[2], 6.0);
  EXPECT_THROW(rows.at(2), std::out_of_range);
  EXPECT_THROW(rows[0].at(3), std::out_of_range);
  // A row of another width is refused and changes nothing.
  EXPECT_THROW(rows.push_back({7.0, 8.0}), std::invalid_argument);
  EXPECT_EQ(rows, (FlatRows{{1, 2, 3}, {4, 5, 6}}));
  // Without a width the first row sets it.
  FlatRows later;
  later.push_back({1.0, 2.0});
  EXPECT_EQ(later.width(), 2u);
  EXPECT_THROW(later.push_back({1.0, 2.0, 3.0}), std::invalid_argument);
  // The list constructor pushes row after row, so the second row fails on the width the first one
  // set.
  EXPECT_THROW((FlatRows{{1, 2}, {3}}), std::invalid_argument);
  std::vector<double> seen;
  for (const FlatRow r : rows) seen.push_back(r[0]);
  EXPECT_EQ(seen, (std::vector<double>{1, 4}));
}

TEST(RowsView, ReadsTablesAndMatrixColumnsAlike) {
  const FlatRows rows{{1, 2, 3}, {4, 5, 6}};
  const RowsView v = rows;
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(v.width(), 3u);
  EXPECT_EQ(v(1, 0), 4.0);
  EXPECT_EQ(v(0, 2), 3.0);
  // Columns 0 and 2 of a column-major matrix.
  Eigen::MatrixXd m(2, 3);
  // The comma list fills m row by row although it is stored by column: column 0 holds 1, 4 and
  // column 2 holds 3, 6.
  m << 1, 2, 3, 4, 5, 6;
  const RowsView c = RowsView::columns(2, {m.col(0).data(), m.col(2).data()});
  EXPECT_EQ(c.width(), 2u);
  EXPECT_EQ(c(1, 0), 4.0);
  EXPECT_EQ(c(1, 1), 6.0);
  EXPECT_TRUE(RowsView().empty());
  EXPECT_THROW(RowsView(FlatRows{{1, 2, 3, 4, 5, 6, 7, 8, 9}}), std::invalid_argument);
}

}  // namespace
}  // namespace qz
