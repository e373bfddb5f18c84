// A paper bot's store, read as the tests check it: the paper account it
// keeps must be the account's start plus every paper fill its journal
// keeps, nothing lost and nothing counted twice (whatever moment a kill
// came at).
//
//   const auto bad = qz::testing::paper_account_against_journal(dbfile, {{"USDT", 1000.0}});
//   EXPECT_TRUE(bad.empty()) << join(bad, "\n");
//
// The names are the store's: "USDT" for the free USDT, a pair's name for
// what is held of its coin; a fill in BTC moves "BTC/USDT". Header-only; a
// test that uses it links SQLite::SQLite3.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/sqlite_query.h"

namespace qz::testing {

using PaperBook = std::map<std::string, double>;

// The paper account the store keeps (empty when it keeps none).
inline PaperBook kept_paper_account(const std::string& dbfile) {
  PaperBook kept;
  for (const std::string& row : query(dbfile, "SELECT name, printf('%.17g', amount) FROM paper_account")) {
    const std::vector<std::string> cells = split(row, "|");
    kept[cells[0]] = to_float(cells[1]);
  }
  return kept;
}

// `start` moved by every fill of the store's journal, at its price.
inline PaperBook paper_account_by_journal(const std::string& dbfile, PaperBook start) {
  for (const std::string& row :
       query(dbfile, "SELECT pairname, side, printf('%.17g', filled), printf('%.17g', price) FROM orders")) {
    const std::vector<std::string> cells = split(row, "|");
    const std::string& pair = cells[0];
    const double sign = cells[1] == "buy" ? 1.0 : -1.0;
    const double filled = to_float(cells[2]);
    const double paid = filled * to_float(cells[3]);
    const std::string quote = pair.substr(pair.find('/') + 1);
    start[pair] += sign * filled;
    start[quote == "BTC" ? "BTC/USDT" : quote] -= sign * paid;
  }
  return start;
}

// Where the kept paper account and the journal's differ, one line each
// ("BTC/USDT: kept 0, by the journal 0.00333"); empty when they agree.
inline std::vector<std::string> paper_account_against_journal(const std::string& dbfile,
                                                              const PaperBook& start) {
  const PaperBook kept = kept_paper_account(dbfile);
  const PaperBook want = paper_account_by_journal(dbfile, start);
  std::vector<std::string> bad;
  auto at = [](const PaperBook& book, const std::string& name) {
    const auto it = book.find(name);
    return it == book.end() ? 0.0 : it->second;
  };
  PaperBook names = kept;
  names.insert(want.begin(), want.end());
  for (const auto& [name, unused] : names) {
    const double k = at(kept, name), w = at(want, name);
    // The bot books each fill as it comes; the sum here runs in another order.
    if (std::fabs(k - w) > 1e-9 * std::max(1.0, std::fabs(w)))
      bad.push_back(pyfmt("{}: kept {}, by the journal {}", name, k, w));
  }
  return bad;
}

}  // namespace qz::testing
