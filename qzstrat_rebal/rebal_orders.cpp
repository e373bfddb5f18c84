// The rebalancing pass: from the portfolio survey to the orders that bring
// every holding back to its target.
//
// The stable coin (USDT) and BTC trade on "BTC/USDT", every other coin
// against BTC on its own pair. `btc_got` follows the BTC that the coin orders
// bring in and take out; the pass ends by buying BTC when it falls below a
// small minimum. The USDT estimate follows every order on "BTC/USDT" that
// moves USDT: those of the stable coin and those of the BTC holding itself.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_rebal/rebal_lib.h"
#include "qzstrat_rebal/rebal_strategy.h"

namespace qz {

namespace {

constexpr const char* kBtcPair = "BTC/USDT";
constexpr const char* kStable = "USDT";
// The least BTC a check buys: fees of the next coin purchases.
constexpr double kBtcTopUp = 0.0005;

class RebalOrders {
 public:
  RebalOrders(const PairDict& pairdict, double balance_usdt, double price_btc_usdt, double dustlimit_usdt,
              int dbg)
      : pairdict_(pairdict),
        usdt_(balance_usdt),
        price_btc_usdt_(price_btc_usdt),
        dust_(dustlimit_usdt),
        dbg_(dbg) {}

  // A sale (`sell`) or purchase of `amount` of the entry `key`: BTC on
  // "BTC/USDT" moves the USDT estimate, a coin moves btc_got. Nothing below
  // the dust limit.
  void holding(const std::string& key, bool sell, double amount, const char* trace) {
    // BTC's own sale or purchase brings its holding to its target, so it
    // stays out of btc_got, the BTC the coin orders bring and take: counted
    // in, a BTC sale would fund the coin purchases and leave BTC below its
    // target by the amount sold, and a BTC purchase would be bought twice
    // (once more by the top-up).
    if (key == kBtcPair) {
      const double usdt = amount * price_btc_usdt_;
      if (!(usdt > dust_) || !add(key, sell, amount, price_btc_usdt_)) return;
      usdt_ += sell ? usdt : -usdt;
      print_trace(trace, amount, key, usdt);
      return;
    }
    const LastPrices last = pairdict_.at(key).getlastprices();
    const double usdt = amount * last.price_usdt;
    if (!(usdt > dust_) || !add(key, sell, amount, last.price_btc)) return;
    const double btc = amount * last.price_btc;
    btc_got_ += sell ? btc : -btc;
    print_trace(trace, amount, key, usdt);
  }

  // USDT above (`surplus`) or below the stable coin's target, bought into or
  // sold out of BTC on "BTC/USDT".
  void stable(double usdt, bool surplus) {
    if (!(usdt > dust_)) return;
    const double btc = usdt / price_btc_usdt_;
    if (!add(kBtcPair, !surplus, btc, price_btc_usdt_)) return;
    btc_got_ += surplus ? btc : -btc;
    usdt_ += surplus ? -(btc * price_btc_usdt_) : btc * price_btc_usdt_;
    print_trace(surplus ? "- buy {0} {1:s} for ${2:.0f}" : "- sell {0} {1:s} for ${2:.0f}", btc, kBtcPair,
                btc * price_btc_usdt_);
  }

  // The BTC that the drop check's coin sales brought in, sold for USDT.
  void sell_btc_got() {
    if (btc_got_ * price_btc_usdt_ > dust_) add(kBtcPair, true, btc_got_, price_btc_usdt_);
  }

  // At least kBtcTopUp BTC, more when the coin purchases need it.
  void top_up() {
    if (btc_got_ < kBtcTopUp) add(kBtcPair, false, std::max(-btc_got_, kBtcTopUp), price_btc_usdt_);
  }

  std::pair<double, OrderList> result() { return {usdt_, std::move(orders_)}; }

 private:
  // Every order has a positive, finite amount; false when there is none to make.
  bool add(const std::string& pair, bool sell, double amount, double price) {
    if (!(amount > 0.0) || !std::isfinite(amount)) return false;
    qz_addorder(orders_, TradeOrder(pair, sell ? "sell" : "buy", amount, price, -1.0, TradeOrder::NOTHING),
                rebal::dbg_module);
    return true;
  }
  void print_trace(const char* format, double amount, const std::string& key, double usdt) const {
    if (dbg_ >= 6) print(pyfmt(format, amount, key, usdt));
  }

  const PairDict& pairdict_;
  double usdt_;
  double price_btc_usdt_;
  double dust_;
  int dbg_;
  double btc_got_ = 0.0;
  OrderList orders_;
};

}  // namespace

std::pair<double, OrderList> TradeRebalStrategy::strat_calc_rebalancing(const PairDict& pairdict,
                                                                        double balance_usdt,
                                                                        const CoinShares& coinshares,
                                                                        double portfolio_bal,
                                                                        std::ostream* /*logfile*/) {
  const CommonSettings& cs = common_settings();
  const double coins_max_diff = setting_float(config, "coins_max_diff");
  const double dustlimit_usdt = cs.dustlimit_usdt.as_float(config);
  const bool use_drop_check = setting_is_yes(config, "use_drop_check");
  // The stable coin's balance is the free USDT, traded on "BTC/USDT".
  if (coinshares.empty() || coinshares.begin()->first != kStable)
    throw std::invalid_argument(
        "strat_calc_rebalancing(): setting 'coin_stable' = '" +
        (coinshares.empty() ? std::string() : coinshares.begin()->first) +
        "' is not supported; the stable coin is the free USDT balance, so it must be USDT");
  auto btc = pairdict.find(kBtcPair);
  if (btc == pairdict.end())
    throw std::out_of_range("strat_calc_rebalancing(): the pair map has no \"BTC/USDT\"");
  const double price_btc_usdt = btc->second.getlastprices().price_usdt;

  RebalOrders pass(pairdict, balance_usdt, price_btc_usdt, dustlimit_usdt, dbg_module);

  if (use_drop_check && strat_getrange().i_range <= -2) {
    for (auto it = coinshares.begin(); it != coinshares.end(); ++it) {
      if (it->first == kStable || !(it->second.amount > 0.0)) continue;
      pass.holding(it->first, true, it->second.amount, "- badbear: sell {0} {1:s} for ${2:.0f}");
    }
    pass.sell_btc_got();
    return pass.result();
  }

  const double maxdiff = coins_max_diff / 100.0;
  for (auto it = coinshares.begin(); it != coinshares.end(); ++it) {
    const double amount = it->second.getsellamount(portfolio_bal, maxdiff);
    if (!(amount > 0.0)) continue;
    if (it->first == kStable)
      pass.stable(amount, true);
    else
      pass.holding(it->first, true, amount, "- sell {0} {1:s} for ${2:.0f}");
  }
  for (auto it = coinshares.begin(); it != coinshares.end(); ++it) {
    const double amount = it->second.getbuyamount(portfolio_bal, maxdiff);
    if (!(amount > 0.0)) continue;
    if (it->first == kStable)
      pass.stable(amount, false);
    else
      pass.holding(it->first, false, amount, "- buy {0} {1:s} for ${2:.0f}");
  }
  pass.top_up();
  return pass.result();
}

}  // namespace qz
