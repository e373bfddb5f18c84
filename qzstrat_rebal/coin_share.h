// One holding of the rebalancing portfolio: what is held, its USDT price,
// its current and its target share of the portfolio value, and the amounts
// that bring it back to its target.
//
//   qz::CoinShare eth("ETH/BTC", 14.0, 250.0);            // coin name "ETH"
//   eth.calcshares({"ETH", "LTC"}, "USDT", 10000.0, 0.5, 0.25);
//   eth.getsellamount(10000.0, 0.25);                      // 4.0 (target 10.0)
//
// A holding trades nothing while its amount lies strictly inside (1 - maxdiff)
// to (1 + maxdiff) times its target amount, and then back to the target
// itself; a holding with the target 0.0 is sold whole. A portfolio value or
// price that is no positive number is never divided by: the share is 0.0, and
// a target-based amount 0.0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qzhelper/ordered_map.h"

namespace qz {

class CoinShare {
 public:
  // `name_coin`: a pair name, or the stable coin's name ("USDT").
  CoinShare(std::string name_coin, double coin_amount, double price_coin_usdt);

  // share_should: stable_share for the stable coin (its name equals
  // `stablecoin`), var_share for a listed coin, else 0.0; share_is: the
  // holding's value over the portfolio value.
  void calcshares(const std::vector<std::string>& portfolio_coins, const std::string& stablecoin,
                  double portfolio_bal, double stable_share, double var_share);
  // amount x price_usdt
  double getbalance() const;
  double getsellamount(double portfolio_bal, double maxdiff) const;
  double getbuyamount(double portfolio_bal, double maxdiff) const;

  std::string pairname;
  // The pair name without "/USDT" (or else without "/BTC"); none for the stable coin.
  std::optional<std::string> coinname;
  double amount = 0.0;
  double price_usdt = 0.0;
  double share_should = 0.0;
  double share_is = 0.0;

 private:
  // The target amount in coin units; none without a positive price and value.
  std::optional<double> target_amount(double portfolio_bal) const;
};

// The portfolio survey of one check: the stable coin first, then the pairs.
using CoinShares = OrderedMap<std::string, CoinShare>;

}  // namespace qz
