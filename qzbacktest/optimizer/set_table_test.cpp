// The packed sets give back what was put in, value for value and kind for
// kind, whatever order their columns come in.
#include "qzbacktest/optimizer/set_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz {
namespace {

TEST(SetTable, SetsComeBackAsTheyWentIn) {
  const ParamSet mixed{{"text", "0.500"},
                       {"empty", ""},
                       {"int", std::int64_t{-4}},
                       {"big", std::numeric_limits<std::int64_t>::max()},
                       {"float", 0.1},
                       {"yes", true},
                       {"no", false},
                       {"none", Value()},
                       {"long", std::string(300, 'x')}};
  SetTable sets{mixed, ParamSet{{"idx", "1"}}};
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets.get(0), mixed);
  EXPECT_EQ(sets.get(0).begin()->first, "text");  // the columns keep their order
  EXPECT_EQ(sets[1], (ParamSet{{"idx", "1"}}));
  EXPECT_THROW(sets.get(2), std::out_of_range);

  // A cell replaced in place, a column added at the end, a set put back
  // with other columns.
  sets.set_cell(0, "int", Value(std::string("7")));
  sets.set_cell(0, "added", Value(2.5));
  ParamSet want = mixed;
  want["int"] = std::string("7");
  want["added"] = 2.5;
  EXPECT_EQ(sets.get(0), want);
  EXPECT_EQ(sets.cell(0, "added"), Value(2.5));
  EXPECT_EQ(sets.cell(0, "missing"), std::nullopt);
  sets.put(1, ParamSet{{"idx", "1"}, {"skip_candles4buy", std::int64_t{3}}});
  EXPECT_EQ(sets.cell(1, "skip_candles4buy"), Value(std::int64_t{3}));

  // The texts under titles in another order, and a set that lacks one.
  std::vector<std::string> out;
  std::string missing;
  EXPECT_TRUE(sets.texts(0, {"yes", "text", "int", "none"}, out, &missing));
  EXPECT_EQ(out, (std::vector<std::string>{mixed.at("yes").to_text(), "0.500", "7", Value().to_text()}));
  EXPECT_FALSE(sets.texts(1, {"idx", "text"}, out, &missing));
  EXPECT_EQ(missing, "text");

  // Rows kept in a new order, rows read from a file's titles.
  sets.keep({1, 0});
  EXPECT_EQ(sets.cell(0, "idx"), Value(std::string("1")));
  const auto shape = SetTable::make_shape({"a", "b"});
  sets.push_texts(shape, {"1", "x,y"});
  EXPECT_EQ(sets.get(2), (ParamSet{{"a", "1"}, {"b", "x,y"}}));
  EXPECT_THROW(sets.push_texts(shape, {"1"}), std::invalid_argument);
}

}  // namespace
}  // namespace qz
