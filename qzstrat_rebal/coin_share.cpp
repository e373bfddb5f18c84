/*
 * Works out one holding's share of the portfolio and the amount to sell or buy to reach its
 * target. calcshares() has to run first: until then share_should is 0.0, which getsellamount()
 * takes as an order to sell everything. Both amounts go through target_amount(), which gives
 * nothing when it cannot divide.
 */
#include "qzstrat_rebal/coin_share.h"

#include <algorithm>
#include <utility>

#include "qzhelper/strings.h"

namespace qz {

CoinShare::CoinShare(std::string name_coin, double coin_amount, double price_coin_usdt)
    : pairname(std::move(name_coin)), amount(coin_amount), price_usdt(price_coin_usdt) {
  if (pairname.find("/USDT") != std::string::npos)
    coinname = replace_all(pairname, "/USDT", "");
  else if (pairname.find("/BTC") != std::string::npos)
    coinname = replace_all(pairname, "/BTC", "");
}

void CoinShare::calcshares(const std::vector<std::string>& portfolio_coins, const std::string& stablecoin,
                           double portfolio_bal, double stable_share, double var_share) {
  if (pairname == stablecoin)
    share_should = stable_share;
  else if (coinname &&
           std::find(portfolio_coins.begin(), portfolio_coins.end(), *coinname) != portfolio_coins.end())
    share_should = var_share;
  else
    share_should = 0.0;
  share_is = portfolio_bal > 0.0 ? (amount * price_usdt) / portfolio_bal : 0.0;
}

double CoinShare::getbalance() const { return amount * price_usdt; }

std::optional<double> CoinShare::target_amount(double portfolio_bal) const {
  // Written as !(x > 0.0) so that NaN is caught too; x <= 0.0 would let it through.
  if (!(price_usdt > 0.0) || !(portfolio_bal > 0.0)) return std::nullopt;
  return (share_should * portfolio_bal) / price_usdt;
}

double CoinShare::getsellamount(double portfolio_bal, double maxdiff) const {
  // Comes before the price check, so a coin without a target is sold even when its price is 0.0.
  if (share_should == 0.0) return amount;
  const std::optional<double> should = target_amount(portfolio_bal);
  if (!should || amount < (1.0 + maxdiff) * *should) return 0.0;
  return amount - *should;
}

double CoinShare::getbuyamount(double portfolio_bal, double maxdiff) const {
  if (share_should == 0.0) return 0.0;
  const std::optional<double> should = target_amount(portfolio_bal);
  // With the target 10.0 and maxdiff 0.25, buying starts at 7.5 or less and fills up to 10.0.
  if (!should || amount > (1.0 - maxdiff) * *should) return 0.0;
  return *should - amount;
}

}  // namespace qz
