#include "qzstrat_quadreg/trend_ranking.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qz::quadreg {
namespace {

class Ranking : public ::testing::Test {
 protected:
  // Adds a pair to the map and its trend to the pair data.
  void add(const std::string& name, double trend, double amount = 0.0) {
    QZPair p(name, 0);
    p.setamount(amount);
    pairs.insert_or_assign(name, std::move(p));
    StratPairData d;
    d.trend_q = TrendQuad{trend, 1.0, 24, trend, 0.0};
    data.insert_or_assign(name, d);
  }

  static std::vector<std::string> names(const PairList& l) {
    std::vector<std::string> out;
    for (const QZPair* p : l) out.push_back(p->getname());
    return out;
  }

  PairDict pairs;
  PairDataStore data;
};

TEST_F(Ranking, HighestTrendFirstAndLaterMapEntriesFirstAmongEqualTrends) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<std::pair<std::string, double>> trends;  // in map order
    std::vector<std::string> ranking;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{{"A", 1.0}, {"B", 3.0}, {"C", 1.0}}, {"B", "C", "A"}},
      {{{"A", 2.0}, {"B", 2.0}, {"C", 2.0}}, {"C", "B", "A"}},
      {{{"BTC/USDT", 0.0}, {"A", -0.5}, {"B", 0.25}}, {"B", "BTC/USDT", "A"}},
      {{{"A", nan}, {"B", -1.0}, {"C", nan}, {"D", 4.0}}, {"D", "B", "C", "A"}},
  };
  for (const auto& c : cases) {
    pairs.clear();
    data.clear();
    for (const auto& [name, trend] : c.trends) add(name, trend);
    EXPECT_EQ(names(qz_sorttrends(pairs, data)), c.ranking);
  }
}

TEST_F(Ranking, ManyTrendsThatAreNotNumbersKeepTheSortSound) {
  for (int i = 0; i < 200; ++i)
    add("P" + std::to_string(i), i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : std::sin(i));
  const PairList r = qz_sorttrends(pairs, data);
  ASSERT_EQ(r.size(), 200u);
  bool seen_nan = false;
  double prev = std::numeric_limits<double>::infinity();
  for (const QZPair* p : r) {
    const double t = data.at(p->getname()).trend_q->trend;
    if (std::isnan(t)) {
      seen_nan = true;
      continue;
    }
    EXPECT_FALSE(seen_nan) << "a number after a NaN";
    EXPECT_LE(t, prev);
    prev = t;
  }
}

TEST_F(Ranking, TiesKeepTheirOrderOnEitherSideOfThirtyTwoPairs) {
  // Few pairs are sorted in place, many with the library's stable sort: both
  // give the same ranking, ties and NaNs included.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values{1.0, nan, -1.0, 0.0, 1.0, 0.0};
  for (int n : {7, 31, 32, 33, 40}) {
    pairs.clear();
    data.clear();
    std::vector<std::pair<int, double>> expected;
    for (int i = 0; i < n; ++i) {
      const double t = values[static_cast<std::size_t>(i * 7 % 6)];
      add("P" + std::to_string(i), t);
      expected.emplace_back(i, t);
    }
    // Highest first, NaN last, among equals the later pair first.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
      const int kx = std::isnan(x.second) ? 0 : 1;
      const int ky = std::isnan(y.second) ? 0 : 1;
      if (kx != ky) return kx > ky;
      if (kx == 1 && x.second != y.second) return x.second > y.second;
      return x.first > y.first;
    });
    std::vector<std::string> want;
    want.reserve(expected.size());
    for (const auto& [i, t] : expected) want.push_back("P" + std::to_string(i));
    EXPECT_EQ(names(qz_sorttrends(pairs, data)), want) << n << " pairs";
  }
}

TEST_F(Ranking, PairDataInAnotherOrderThanThePairMap) {
  add("A", 1.0);
  add("B", 3.0);
  add("C", 2.0);
  add("D", 0.0);
  PairDataStore shuffled;
  for (const char* name : {"C", "A", "X", "D", "B"})
    shuffled[name] = data.count(name) ? data.at(name) : StratPairData{};
  EXPECT_EQ(names(qz_sorttrends(pairs, shuffled)), (std::vector<std::string>{"B", "C", "A", "D"}));
}

TEST_F(Ranking, ElementsAreTheMapsOwnPairs) {
  add("A", 1.0);
  add("B", 2.0);
  const PairList r = qz_sorttrends(pairs, data);
  EXPECT_EQ(r[0], &pairs.at("B"));
  r[1]->setamount(3.0);
  EXPECT_EQ(pairs.at("A").getamount(), 3.0);
}

TEST_F(Ranking, OnePairWithoutDataFailsTheWholeRanking) {
  add("A", 1.0);
  add("B", 2.0);
  data.erase("A");
  EXPECT_THROW(qz_sorttrends(pairs, data), std::out_of_range);
  data["A"] = StratPairData{};  // data without trend_q
  EXPECT_THROW(qz_sorttrends(pairs, data), std::out_of_range);
}

TEST_F(Ranking, OwnedPairsKeepTheRankingsOrder) {
  add("BTC/USDT", 5.0, 0.0);
  add("A", 1.0, 2.0);
  add("B", 3.0, -1.0);
  add("C", 4.0, 1e-12);
  add("D", 2.0, 0.0);
  EXPECT_EQ(names(get_owned_pairs(qz_sorttrends(pairs, data))), (std::vector<std::string>{"C", "A"}));
  EXPECT_TRUE(get_owned_pairs({}).empty());
}

}  // namespace
}  // namespace qz::quadreg
