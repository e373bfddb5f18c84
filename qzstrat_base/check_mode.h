// What a strategy check was asked to do, read once from its type word: the
// bot's "buy", "sell" and "sell/buy", the backtester's words with
// "backtest" in them. Each word counts wherever it stands in the text, as
// the checks have always read it; past this reading the checks decide on
// the flags.
//
//   qz::CheckMode m = qz::check_mode("sell/buy");  // m.buy, m.sell; not m.backtest
#pragma once

#include <string>

namespace qz {

struct CheckMode {
  bool buy = false;       // look for coins to buy
  bool sell = false;      // look for coins to sell
  bool backtest = false;  // a backtest's check: its buy and sell counts are kept
};

inline CheckMode check_mode(const std::string& strattype) {
  auto has = [&strattype](const char* word) { return strattype.find(word) != std::string::npos; };
  return CheckMode{has("buy"), has("sell"), has("backtest")};
}

}  // namespace qz
