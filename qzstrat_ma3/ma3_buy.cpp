// The buy pass of an MA3 check. The buy rules are not part of this library
// yet: the pass plans no purchase and hands balance and order list back as
// they came.
#include "qzstrat_ma3/ma3_strategy.h"

namespace qz {

double TradeMA3Strategy::strat_execute_buy(PairDict& /*pairdict*/, double balance_usdt, double /*balance_btc*/,
                                           double /*buybalance_usdt*/, OrderList& /*orderlist*/,
                                           std::ostream* /*logfile*/) {
  return balance_usdt;
}

}  // namespace qz
