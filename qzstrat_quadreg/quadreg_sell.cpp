// The sell pass of a QuadReg check: which held coins are given up, and whether
// the BTC they bring (with the BTC already held) is sold for USDT or kept.
#include <cstdint>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/progress_line.h"
#include "qzstrat_base/sell_pass.h"
#include "qzstrat_quadreg/internal/check_lookups.h"
#include "qzstrat_quadreg/internal/range_keys.h"
#include "qzstrat_quadreg/quadreg_lib.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/settings.h"
#include "qzstrat_quadreg/trend_ranking.h"

namespace qz {

namespace {

constexpr const char* kWho = "strat_execute_sell";

struct SellSettings {
  double dustlimit_usdt = 0.0;
  quadreg::internal::RangeKeys bull;
  quadreg::internal::RangeKeys side;
  double bear_trend_sell = 0.0;
};

// Every key is read and converted on every pass, whatever the range, so a
// configuration with a broken key fails at once rather than at the first
// change of range.
SellSettings read_sell_settings(const StratConfig& config, const CommonSettings& cs,
                                const quadreg::Settings& qs) {
  SellSettings s;
  s.dustlimit_usdt = cs.dustlimit_usdt.as_float(config);
  s.bull = quadreg::internal::read_range_keys(config, qs.bull);
  s.side = quadreg::internal::read_range_keys(config, qs.side);
  s.bear_trend_sell = qs.bear_trend_sell.as_float(config);
  return s;
}

}  // namespace

double TradeQuadRegStrategy::strat_execute_sell(PairDict& pairdict, double balance_usdt,
                                                double /*balance_btc*/, OrderList& orderlist,
                                                bool flag_sell_all, BuySellCounts& info_buysell,
                                                std::ostream* /*logfile*/) {
  using quadreg::internal::trend_q_of;

  // ---- range parameters and ranking ----
  const SellSettings settings = read_sell_settings(config, common_settings(), quadreg_settings());
  const double dustlimit_usdt = settings.dustlimit_usdt;

  QZPair& btcpair = quadreg::internal::btc_pair(pairdict, kWho);
  const TrendQuad btc_trend_q = trend_q_of(pairdata, quadreg::internal::kBtcPair, kWho);
  const double trend_btc = btc_trend_q.trend;
  const double trend_btc_r2 = btc_trend_q.r2;

  const std::int64_t nowtime = btcpair.getlastprices().time;

  const MarketRange stored_range = strat_getrange();
  const std::int64_t range_cur = stored_range.i_range;
  const std::string& s_range = stored_range.s_range;
  // Only bull (1) and side (0) have a set of their own; every other code is
  // treated as a bear range, also for the switch search and its report. The
  // bear range never buys (no coin limit, no buy limit), lets any BTC fit
  // count, and takes the trend differences of the side range.
  const bool bull_or_side = range_cur == 1 || range_cur == 0;
  const quadreg::internal::RangeKeys bear{0,   settings.bear_trend_sell,    0.0,
                                          0.0, settings.side.difftrend_btc, settings.side.difftrend_pair};
  const quadreg::internal::RangeKeys& set = range_cur == 1   ? settings.bull
                                            : range_cur == 0 ? settings.side
                                                             : bear;
  const std::string s_sellinfo = range_cur == 1 ? "sell_bull" : range_cur == 0 ? "sell_side" : "sell_bear";
  const double trend_sell = set.trend_sell;
  const double trend_min_r2 = set.trend_min_r2;
  const double difftrend_btc = set.difftrend_btc;
  const double difftrend_pair = set.difftrend_pair;

  const PairList sorted_pairs = quadreg::qz_sorttrends(pairdict, strat_getallpairdata());

  // A pair switch is looked for only where the range has no coin limit left
  // to buy into: with a positive limit the buy pass fills free slots anyway.
  SwitchPairs sw;
  if (bull_or_side && set.maxcoins <= 0) {
    sw = get_switch_pairs(sorted_pairs, set.trend_buy, trend_sell, trend_min_r2);
  }

  if (dbg_module >= 2 && bull_or_side) {
    print("\nPossible Pairs Switch?");
    if (sw.best_pair == nullptr) {
      print(pyfmt("best of unowned pairs ({0:s}): trend {1:s}, amount {2:f}", "---", "---", 0.0));
    } else {
      print(pyfmt("best of unowned pairs ({0:9s}): trend {1:4.2f}, amount {2:f}", sw.best_pair->getpairname(),
                  sw.best_trend, sw.best_pair->getamount()));
    }
    if (sw.badest_pair == nullptr) {
      print(pyfmt("lowest of owned pairs ({0:s}): trend {1:s}, amount {2:f}", "---", "---", 0.0));
    } else {
      print(pyfmt("lowest of owned pairs ({0:9s}): trend {1:4.2f}, amount {2:f}",
                  sw.badest_pair->getpairname(), sw.badest_trend, sw.badest_pair->getamount()));
    }
  }

  if (dbg_module >= 2) {
    print(pyfmt("\nDBG  {} - range {} - Best 10 pairs:", format_localtime(nowtime, "%Y%m%d_%H:%M:%S"),
                s_range));
    int no = 0;
    for (const QZPair* onepair : sorted_pairs) {
      const TrendQuad& tq = trend_q_of(pairdata, onepair->getpairname(), kWho);
      print(pyfmt("DBG  - {0:10s}:  trend {1:5.2f}, len {2:3d}, r2 {3:5.2f}  (amount {4:f}, allow {5})",
                  onepair->getpairname(), tq.trend, tq.len, tq.r2, onepair->getamount(), onepair->allowbuy));
      if (++no == 10) break;
    }
    print("\n");
  }

  // ---- per-pair sell rules ----
  const SellVoice voice{[] { return quadreg::logger(); }, quadreg::dbg_module, dbg_module};
  double btc_got = 0.0;
  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const std::string& name_coin = it->first;
    QZPair& onepair = it.value();
    const double amount_coin = onepair.getamount();
    const LastPrices last = onepair.getlastprices();
    if (amount_coin * last.price_usdt <= dustlimit_usdt) continue;
    // A missing newest candle (-1.0) or no candle at all (0.0) is no price to
    // value or sell at, whatever the dust limit.
    if (last.price_usdt <= 0.0 || last.price_btc <= 0.0) continue;
    // BTC itself is settled after the coins.
    if (name_coin == quadreg::internal::kBtcPair) continue;

    const TrendQuad& tq = trend_q_of(pairdata, onepair.getpairname(), kWho);
    const double trend_coin = tq.trend;
    const double pair_r2 = tq.r2;
    const double trend_coin2 = tq.trend2;
    // A perfectly flat fit is what a pair without price movement gives.
    if (trend_coin == 0.0 && pair_r2 == 1.0) continue;

    const bool sell_cond1 = trend_coin <= trend_sell;
    const bool sell_cond2 = trend_coin >= trend_sell && trend_coin2 < trend_sell;
    const bool sell_cond3 = trend_btc_r2 >= trend_min_r2 && trend_btc - trend_coin > difftrend_btc;
    const bool sell_cond4 = sw.badest_pair != nullptr && sw.best_pair != nullptr &&
                            &onepair == sw.badest_pair && sw.best_trend - sw.badest_trend > difftrend_pair;

    if (dbg_module >= 4) {
      if (sell_cond3 && !sell_cond1) print(pyfmt("- btc switch with pair {}!", name_coin));
      if (sell_cond4)
        print(pyfmt("- pair switch (sell {}, buy {})!", name_coin, sw.best_pair->getpairname()));
    }
    if (!(flag_sell_all || sell_cond1 || sell_cond2 || sell_cond3 || sell_cond4)) continue;

    const LastPrices now =
        sell_coin(onepair, name_coin, amount_coin, s_sellinfo, orderlist, info_buysell, btc_got, voice);
    print_and_log(dbg_module, *quadreg::logger(), [&] {
      return pyfmt("- [tr={0:4.2f}] selling {1:7.5f} {2:s} at {3:6.2f}, got {4:7.5f} btc", trend_coin,
                   amount_coin, name_coin, amount_coin * now.price_usdt, amount_coin * now.price_btc);
    });
  }

  // ---- BTC settlement ----
  const BtcSettlement rule{dustlimit_usdt, trend_sell, /*trend_on_sale_line=*/true,
                           [&] { return trend_q_of(pairdata, btcpair.getpairname(), kWho).trend; }};
  return settle_btc(btcpair, btc_got, balance_usdt, orderlist, rule, voice);
}

}  // namespace qz
