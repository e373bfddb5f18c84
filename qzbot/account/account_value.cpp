// The account valued again right after executed orders, from the exchange's
// current tickers of all markets.
#include <cmath>

#include "qzbot/internal/account_text.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

bool usable(double price) { return std::isfinite(price) && price > 0.0; }

// The mid price of a market, or 0.0 when the tickers have none that is usable.
double mid_of(const Tickers& tickers, const std::string& pairname) {
  auto it = tickers.find(pairname);
  if (it == tickers.end()) return 0.0;
  const double mid = (it->second.bid + it->second.ask) * 0.5;
  return usable(mid) ? mid : 0.0;
}

}  // namespace

std::string QZBot::checkequity(PairDict& pairsdict) {
  auto now_text = [&] { return format_localtime(env_.clock->now(), "%Y%m%d_%H:%M:%S"); };
  if (bot::dbg_module >= 2)
    print(pyfmt("\ncheckequity: checking balances and coins after orders ({})", now_text()));
  double new_equity = balance_usdt;
  std::string s_coins;
  const Tickers tickers = exchange->gettickers();

  // Where a ticker is missing or unusable the newest positive close stands in.
  auto close_of = [&](const std::string& pairname) {
    auto it = pairsdict.find(pairname);
    if (it == pairsdict.end()) return 0.0;
    const double close = it->second.getlastprices().price_usdt;
    return usable(close) ? close : 0.0;
  };
  double btcusdprice = mid_of(tickers, "BTC/USDT");
  if (btcusdprice == 0.0) btcusdprice = close_of("BTC/USDT");
  if (btcusdprice == 0.0) throw OperationalException("checkequity: no usable price for BTC/USDT");

  for (auto it = pairsdict.begin(); it != pairsdict.end(); ++it) {
    const std::string& pairname = it->first;
    const QZPair& pair = it->second;
    const double amount_coin = pair.getamount();
    if (!(amount_coin > 0.0)) continue;
    double price_usdt = 0.0;
    if (pairname == "BTC/USDT") {
      price_usdt = btcusdprice;
    } else if (pairname.ends_with("/BTC")) {
      // (bid + ask) x BTC price x 0.5, in this order, as the valuation always did
      auto t = tickers.find(pairname);
      const double mid = mid_of(tickers, pairname);
      price_usdt = mid > 0.0 ? (t->second.bid + t->second.ask) * btcusdprice * 0.5 : close_of(pairname);
    } else {
      price_usdt = close_of(pairname);
    }
    if (price_usdt == 0.0) {
      print(pyfmt("checkequity: no price for {}, left out", pairname));
      continue;
    }
    const double value = amount_coin * price_usdt;
    new_equity += value;
    if (value > 1.0) s_coins += bot::coin_entry(pair.getcoinname(), value);
  }
  equity = new_equity;
  if (s_coins.empty()) s_coins = "--- no coins ---";
  bot::report_account(balance_total, equity, balance_usdt, s_coins);
  std::string s_result =
      pyfmt("<b>whole account: ${0:.2f}\ncurrent equity: ${1:.2f}\ncurrent coins: {2:s}</b>", balance_total,
            equity, s_coins);
  if (bot::dbg_module >= 2) print(pyfmt("\ncheckequity: finished ({})", now_text()));
  return s_result;
}

}  // namespace qz
