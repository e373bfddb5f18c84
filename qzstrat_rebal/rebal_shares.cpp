// The portfolio survey of a rebalancing check.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_rebal/portfolio_targets.h"
#include "qzstrat_rebal/rebal_strategy.h"

namespace qz {

namespace {

// An empty `why` means the setting is valid and the call does nothing; otherwise the exception
// names the key and its text, which the tests search for.
void bad_setting(const char* key, const std::string& value, const std::string& why) {
  if (!why.empty())
    throw std::invalid_argument("strat_check_shares(): setting '" + std::string(key) + "' = '" + value +
                                "' " + why);
}

// The targets must add up to the whole portfolio: a stable share within 0 to
// 100 percent, and every listed coin once, with a pair to hold it.
void check_targets(const PairDict& pairdict, double stable_pct, const std::string& stable_text,
                   const std::vector<std::string>& portfolio_coins, const std::string& coins_text) {
  bad_setting("coin_stable_share", stable_text, rebal::stable_share_fault(stable_pct));
  // A coin counts as tradable when some pair in the map carries its name, whichever currency it is
  // quoted in, so "BTC" is found through "BTC/USDT".
  bad_setting("coins_var", coins_text, rebal::coins_fault(portfolio_coins, [&](const std::string& coin) {
                return std::any_of(pairdict.begin(), pairdict.end(),
                                   [&](const auto& entry) { return entry.second.getcoinname() == coin; });
              }));
}

}  // namespace

std::pair<CoinShares, double> TradeRebalStrategy::strat_check_shares(const PairDict& pairdict,
                                                                     double balance_usdt,
                                                                     double /*balance_btc*/,
                                                                     std::ostream* /*logfile*/) {
  CoinShares shares;
  // Upper case makes "usdt" and "USDT" the same key; strat_calc_rebalancing accepts only "USDT".
  const std::string stablecoin = to_upper(setting_text(setting(config, "coin_stable")));
  const double stable_pct = setting_float(config, "coin_stable_share");
  const double stable_share = stable_pct / 100.0;
  const std::string coins_text = setting_text(setting(config, "coins_var"));
  const std::vector<std::string> portfolio_coins = rebal::portfolio_coins(coins_text);
  // This has to run before var_share is computed: an empty coin list would make that a division by
  // zero.
  check_targets(pairdict, stable_pct, setting_text(setting(config, "coin_stable_share")), portfolio_coins,
                coins_text);
  // With a stable share of 50 percent and two coins, each coin gets (1 - 0.5) / 2 = 0.25.
  const double var_share = (1.0 - stable_share) / static_cast<double>(portfolio_coins.size());

  double portfolio_bal = balance_usdt;
  // Inserted before any pair, because strat_calc_rebalancing expects the stable coin as the first
  // entry.
  shares.insert_or_assign(stablecoin, CoinShare(stablecoin, balance_usdt, 1.0));
  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const QZPair& pair = it->second;
    const double amount = pair.getamount();
    const bool listed = std::find(portfolio_coins.begin(), portfolio_coins.end(), pair.getcoinname()) !=
                        portfolio_coins.end();
    // A listed coin stays in even with nothing held, so that it can be bought. An unlisted one
    // stays in while it is held, so that it can be sold off.
    if (!listed && amount == 0.0) continue;
    const double price_usdt = pair.getlastprices().price_usdt;
    // 6000 USDT and 0.25 BTC at 16000 give 6000 + 4000 = 10000. A price that is not a number
    // spoils the sum even for an amount of 0.
    portfolio_bal = portfolio_bal + amount * price_usdt;
    shares.insert_or_assign(it->first, CoinShare(it->first, amount, price_usdt));
  }

  // A second loop is needed because each share is measured against the complete portfolio value,
  // which is known only after the last pair has been added.
  for (auto it = shares.begin(); it != shares.end(); ++it) {
    CoinShare& share = it.value();
    share.calcshares(portfolio_coins, stablecoin, portfolio_bal, stable_share, var_share);
    if (dbg_module >= 6)
      print(pyfmt("{0:10s}: value ${1:.0f}, share {2:4.1f}% (is), {3:4.1f}% (should)", it->first,
                  share.getbalance(), 100.0 * share.share_is, 100.0 * share.share_should));
  }
  return {std::move(shares), portfolio_bal};
}

}  // namespace qz
