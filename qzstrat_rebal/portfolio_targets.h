// What the rebalancing portfolio's targets need of the settings: they must
// add up to the whole portfolio and be tradeable. Each says why a value
// cannot be run with, or nothing; the strategy's settings rules ask them
// before any run, and each check asks them again of the pairs it is given.
//
//   qz::rebal::stable_share_fault(150.0);                       // "must be a percentage from 0 to 100"
//   qz::rebal::coins_fault(qz::rebal::portfolio_coins("ETH_eth"), nullptr);  // "names the coin 'ETH' twice"
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qz::rebal {

// The stable coin is the free USDT balance: `coin_stable`, upper-cased, must be "USDT".
std::string stable_coin_fault(const std::string& coin_stable);
// `coin_stable_share` in percent: within 0 to 100.
std::string stable_share_fault(double percent);
// The coins of `coins_var` (portfolio_coins): none empty, none twice and,
// with `has_pair`, each with a pair to hold it.
std::string coins_fault(const std::vector<std::string>& coins,
                        const std::function<bool(const std::string&)>& has_pair);
// `coins_var` upper-cased and split at "_".
std::vector<std::string> portfolio_coins(const std::string& coins_var);
// The range coins (`rangelist`) must name "BTC/USDT": the check reads its trend.
std::string rangelist_fault(const std::string& rangelist);

}  // namespace qz::rebal
