// The buy pass of a QuadReg check: which coins are bought and how much of
// each, the BTC purchase that funds them, and one buy order per coin.
#include <cstdint>
#include <optional>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/buy_funding.h"
#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/progress_line.h"
#include "qzstrat_quadreg/internal/check_lookups.h"
#include "qzstrat_quadreg/internal/range_keys.h"
#include "qzstrat_quadreg/quadreg_lib.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/settings.h"
#include "qzstrat_quadreg/trend_ranking.h"
#include "qzstrat_quadreg/trend_search.h"

namespace qz {

namespace {

constexpr const char* kWho = "strat_execute_buy";

struct BuySettings {
  double dustlimit_usdt = 0.0;
  std::int64_t len_min_short = 0;
  std::int64_t len_max_short = 0;
  quadreg::internal::RangeKeys bull;
  quadreg::internal::RangeKeys side;
};

// Every range key is read and converted on every pass, also those the buy
// pass has no use for, so that a broken configuration shows at once.
BuySettings read_buy_settings(const StratConfig& config, const CommonSettings& cs,
                              const quadreg::Settings& qs) {
  BuySettings s;
  s.dustlimit_usdt = cs.dustlimit_usdt.as_float(config);
  s.len_min_short = cs.len_short_min.as_int(config);
  s.len_max_short = cs.len_short_max.as_int(config);
  s.bull = quadreg::internal::read_range_keys(config, qs.bull);
  s.side = quadreg::internal::read_range_keys(config, qs.side);
  qs.bear_trend_sell.as_float(config);
  return s;
}

// One coin chosen to be bought.
struct BuyRecord {
  std::string name;
  double amount = 0.0;
  double price_btc = 0.0;
  double price_usdt = 0.0;
  double trend_val = 0.0;
  double trend_r2 = 0.0;
};

}  // namespace

double TradeQuadRegStrategy::strat_execute_buy(PairDict& pairdict, double balance_usdt,
                                               double /*balance_btc*/, double buybalance_usdt,
                                               OrderList& orderlist, std::ostream* /*logfile*/) {
  using quadreg::internal::trend_q_of;

  // ---- range parameters, ranking and budget ----
  const BuySettings settings = read_buy_settings(config, common_settings(), quadreg_settings());
  const double dustlimit_usdt = settings.dustlimit_usdt;

  const std::int64_t range_cur = strat_getrange().i_range;
  // Every code but bull (1) and side (0) is a bear range, which buys nothing.
  const quadreg::internal::RangeKeys bear;
  const quadreg::internal::RangeKeys& set = range_cur == 1   ? settings.bull
                                            : range_cur == 0 ? settings.side
                                                             : bear;
  const std::string s_buyinfo = range_cur == 1 ? "buy_bull" : range_cur == 0 ? "buy_side" : "buy_bear";
  const std::int64_t maxcoins_tmp = set.maxcoins;
  const double trend_buy = set.trend_buy;
  const double trend_min_r2 = set.trend_min_r2;

  QZPair& btcpair = quadreg::internal::btc_pair(pairdict, kWho);
  const double trend_btc = trend_q_of(pairdata, quadreg::internal::kBtcPair, kWho).trend;

  const PairList sorted_pairs = quadreg::qz_sorttrends(pairdict, strat_getallpairdata());

  std::int64_t no_coins_to_buy = 0;
  OrderedMap<std::string, BuyRecord> coins_to_buy;
  double btc_needed = 0.0;

  // Coins are bought with BTC: without a valid BTC price nothing can be
  // valued or funded in this check.
  const std::optional<double> btc_price_usdt = buy_btc_price(btcpair, kWho, dbg_module, *quadreg::logger());
  if (!btc_price_usdt) return balance_usdt;
  double balance_usdt_possible = buy_money_possible(balance_usdt, btcpair.getamount(), *btc_price_usdt);

  if (dbg_module >= 4) {
    print(pyfmt("DBG  possible usdt balance to buy: {0:8.2} usdt (max_coins: {1:d})", balance_usdt_possible,
                maxcoins_tmp));
  }

  // ---- candidate rules and sizing ----
  for (QZPair* onepair : sorted_pairs) {
    if (no_coins_to_buy >= maxcoins_tmp) break;
    if (dbg_module >= 6) {
      print(pyfmt("DBG   {0:10s}: amount {1:7.5f}, allow {2:b}", onepair->name, onepair->getamount(),
                  onepair->allowbuy));
    }
    const std::string name_coin = onepair->getname();
    const double amount_coin = onepair->getamount();
    const LastPrices last = onepair->getlastprices();
    const double price_coin_btc = last.price_btc;
    const double price_coin_usdt = last.price_usdt;
    // No price, or the missing-candle mark: nothing to size a buy with.
    if (price_coin_usdt <= 0.0 || price_coin_btc <= 0.0) continue;
    if (amount_coin * price_coin_usdt >= dustlimit_usdt) continue;  // already held
    if (!onepair->allowbuy) continue;

    const TrendQuad& tq = trend_q_of(pairdata, onepair->getpairname(), kWho);
    const double trend_val = tq.trend;
    const double trend_r2 = tq.r2;
    const double trend_val2 = tq.trend2;
    if (dbg_module >= 4) {
      print(pyfmt("{0:s}: r2 {1:4.2f}, trend1 {2:4.2f}, trend2 {3:4.2f}, [Limits: {4:4.2f}/{5:4.2f}]",
                  name_coin, trend_r2, trend_val, trend_val2, trend_buy, trend_min_r2));
    }
    if (trend_val == 0.0 && trend_r2 == 1.0) continue;  // a flat line: no movement at all
    if (!(trend_r2 > trend_min_r2)) continue;
    if (!(trend_val >= trend_buy)) continue;
    if (!(trend_val2 >= 0.9995 * trend_val)) continue;

    // The short fit shares the pair's cache map with the long one.
    CoinCache* paircache = pair_cache(*this, name_coin);
    const TrendQuad short_fit =
        quadreg::checktrend_quad(*onepair, config, paircache, settings.len_min_short, settings.len_max_short);
    if (short_fit.trend < trend_buy) continue;
    if (short_fit.curvature <= 0.0) continue;

    if (balance_usdt_possible <= 0.5 * buybalance_usdt) break;
    const double buybalance = coin_buy_budget(buybalance_usdt, balance_usdt_possible);

    if (dbg_module >= 3) {
      print(pyfmt("  - trying to buy {0:s}: trend {1:4.2f}, r2 {2:4.2f} [Limits: {3:4.2f}, {4:4.2f}]",
                  name_coin, trend_val, trend_r2, trend_buy, trend_min_r2));
    }
    onepair->setbuyinfo(s_buyinfo);
    onepair->setbuyrange(static_cast<int>(range_cur));
    const double buyamount = buybalance / price_coin_usdt;
    coins_to_buy.insert_or_assign(
        name_coin, BuyRecord{name_coin, buyamount, price_coin_btc, price_coin_usdt, trend_val, trend_r2});
    btc_needed += buyamount * price_coin_btc;
    balance_usdt_possible -= buybalance;
    no_coins_to_buy += 1;
  }

  // ---- BTC funding and buy orders ----
  if (dbg_module >= 4) {
    print(pyfmt("DBG  strat_execute: need to have {} btc to buy {} coins?", btc_needed, no_coins_to_buy));
  }
  if (!(no_coins_to_buy > 0)) return balance_usdt;

  balance_usdt =
      add_btc_funding(orderlist, {btcpair, btc_needed, no_coins_to_buy, balance_usdt, dustlimit_usdt,
                                  trend_btc, dbg_module, quadreg::dbg_module, *quadreg::logger()});

  if (dbg_module >= 4) print(pyfmt("DBG  strat_execute: now buy {} coins", no_coins_to_buy));
  for (auto it = coins_to_buy.begin(); it != coins_to_buy.end(); ++it) {
    const BuyRecord& rec = it->second;
    // BTC chosen as a "coin" is bought through the funding order above.
    if (rec.name == quadreg::internal::kBtcPair) continue;
    qz_addorder(
        orderlist,
        TradeOrder(rec.name, "buy", -1.0, rec.price_btc, rec.amount * rec.price_btc, TradeOrder::NOTHING),
        quadreg::dbg_module);
    print_and_log(dbg_module, *quadreg::logger(), [&] {
      return pyfmt("- [tr={0:4.2f}/{1:4.2f}] buying {2:7.5f} {3:s} at {4:6.2f} usd", rec.trend_val,
                   rec.trend_r2, rec.amount, rec.name, rec.amount * rec.price_usdt);
    });
  }
  return balance_usdt;
}

}  // namespace qz
