/*
 * Sums the worth of the simulated account in a Valuation that starts at the free balance and takes
 * in one pair at a time. The list and map forms share that arithmetic, so they differ in the walk
 * and in whether text is built. Each call overwrites run.equity and takes nothing from its former
 * value.
 */
#include "qzbacktest/run/equity.h"

#include "qzhelper/pyformat.h"

namespace qz::backtest {

namespace {

struct Valuation {
  double equity;
  std::string coins;
  bool with_text = true;

  void add(const QZPair& pair) {
    const double amount = pair.getamount();
    // Written as a negated test so that a NaN amount is skipped too instead of turning the whole
    // sum into NaN.
    if (!(amount > 0)) return;
    const double value = amount * pair.getlastprices().price_usdt;
    equity = equity + value;
    if (with_text) coins += pyfmt("{0:s} ${1:.0f}  ", pair.getcoinname(), value);
  }

  std::string text() const {
    return pyfmt("current equity: ${0:.2f}, current coins: {1:s}", equity,
                 coins.empty() ? "--- no coins ---" : coins);
  }
};

}  // namespace

std::string checkequity(const PairList& pairslist, double balance_usdt, RunState& run) {
  Valuation v{balance_usdt, {}};
  run.equity = v.equity;
  for (const QZPair* pair : pairslist) {
    v.add(*pair);
    run.equity = v.equity;
  }
  return v.text();
}

void bookequity(const PairList& pairslist, double balance_usdt, RunState& run) {
  // Additions run in the same order as in checkequity, so both totals agree to the last bit.
  Valuation v{balance_usdt, {}, false};
  for (const QZPair* pair : pairslist) v.add(*pair);
  run.equity = v.equity;
}

std::string checkequity(const PairDict& pairslist, double balance_usdt, RunState& run) {
  Valuation v{balance_usdt, {}};
  run.equity = v.equity;
  for (const auto& [name, pair] : pairslist) {
    v.add(pair);
    run.equity = v.equity;
  }
  return v.text();
}

}  // namespace qz::backtest
