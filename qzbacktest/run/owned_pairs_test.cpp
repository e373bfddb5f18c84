/*
 * Checks which pairs count as owned and how coin results are ranked. Holdings and totals are set
 * directly on the map's entries, and the results are compared by address as well as by name, since
 * callers rely on getting the original objects and not copies.
 */
#include "qzbacktest/run/owned_pairs.h"

#include <gtest/gtest.h>

namespace qz::backtest {
namespace {

TEST(OwnedPairsTest, HeldPairsAndTheBtcPairInListOrder) {
  PairDict pairs;
  for (const char* n : {"BTC/USDT", "ETH/BTC", "XRP/BTC", "LTC/BTC", "btc/usdt"})
    pairs.insert({n, QZPair(n, 0)});
  // The limit is exactly zero: a tiny 1e-12 counts as held, 0.0 does not.
  pairs.at("XRP/BTC").setamount(1e-12);
  pairs.at("LTC/BTC").setamount(0.0);
  auto owned = getownedpairslist(pairs);
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0], &pairs.at("BTC/USDT"));
  EXPECT_EQ(owned[1], &pairs.at("XRP/BTC"));
  // BTC held: still once; the result shows later changes of the pairs.
  pairs.at("BTC/USDT").setamount(1.0);
  owned = getownedpairslist(PairList{&pairs.at("ETH/BTC"), &pairs.at("BTC/USDT")});
  ASSERT_EQ(owned.size(), 1u);
  pairs.at("BTC/USDT").setamount(2.0);
  EXPECT_EQ(owned[0]->getamount(), 2.0);
  EXPECT_TRUE(getownedpairslist(PairList{}).empty());
  // The BTC pair is matched by its exact spelling, so the lower-case name with no holding is left
  // out.
  EXPECT_TRUE(getownedpairslist(PairList{&pairs.at("btc/usdt")}).empty());
  // A reused list holds only the new result.
  getownedpairslist(PairList{&pairs.at("XRP/BTC")}, owned);
  EXPECT_EQ(owned, PairList{&pairs.at("XRP/BTC")});
}

// Joins the ranked names, each followed by a space, so one string comparison checks the whole
// order.
std::string ranked_names(const CoinResults& r) {
  std::string s;
  for (const CoinResult* c : cr_sort(r)) s += c->pairname + " ";
  return s;
}

TEST(OwnedPairsTest, CoinResultsRankByTotalEqualTotalsReversed) {
  auto results = make_coin_results({"A", "B", "C", "D"});
  EXPECT_EQ(ranked_names(results), "D C B A ");  // no sales: map order reversed
  results["A"].total = 5.0;
  results["C"].total = 5.0;
  // Ascending and stable gives B D A C (0, 0, 5, 5), which reversed reads C A D B.
  EXPECT_EQ(ranked_names(results), "C A D B ");
  results["B"].total = -2.0;
  results["D"].total = 7.5;
  EXPECT_EQ(ranked_names(results), "D C A B ");
  EXPECT_EQ(cr_sort(results).front(), &results.at("D"));  // the map's own records
  EXPECT_TRUE(cr_sort(CoinResults{}).empty());
}

}  // namespace
}  // namespace qz::backtest
