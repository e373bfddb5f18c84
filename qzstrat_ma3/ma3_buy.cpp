// The buy pass of an MA3 check: how many coins the check may still buy and
// with how much money, which pairs are looked at, the coin range of each, the
// four buy conditions (moving averages with the ATR jump guard, oscillator,
// Bollinger buy level, VFI), the sizing, the BTC purchase that funds the buys
// and one buy order per coin.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/buy_funding.h"
#include "qzstrat_base/orderlist_merge.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/price_view.h"
#include "qzstrat_ma3/internal/pass_lookups.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_ma3/oscillators.h"
#include "qzstrat_ma3/pass_settings.h"

namespace qz {

namespace {

// Names this pass in the texts of exceptions and warnings raised by the shared look-ups.
constexpr const char* kWho = "strat_execute_buy";
using ma3::internal::kBtcPair;

// One coin chosen to be bought.
struct BuyCandidate {
  std::string name;
  // In coins: the USDT budget divided by price_usdt.
  double amount = 0.0;
  double price_btc = 0.0;
  // Used only for the USD sum in the log line; the order itself is priced in BTC.
  double price_usdt = 0.0;
};

struct Condition0 {
  bool holds = false;
  // Stays "---" when the MA3 line is not above the long average, as bull_condition0 then returns
  // before it sets a text.
  std::string text = "---";
};

// Condition 0 of a bull coin: the MA3 line above the long average, and no
// jump of the newest candle above `maxatr` times the average move (ATR) of
// the `window` changes up to it. The prices are the carried-forward USDT
// closes; a pair without window + 1 priced rows cannot be judged.
Condition0 bull_condition0(const QZPair& onepair, double ma3_now, double ema_now, std::int64_t range_cur,
                           std::int64_t window, double maxatr) {
  Condition0 c;
  c.holds = ma3_now > ema_now;
  if (!c.holds) return c;
  const PriceView usdt(onepair);
  const std::int64_t newest = usdt.size() - 1;
  // `window` changes need window + 1 closes: a window of 3 needs 4.
  if (!usdt.has_window(newest, window + 1)) {
    c.holds = false;
    c.text = pyfmt("coin has fewer than {} priced candles for the ATR, NO BUY", window + 1);
    return c;
  }
  // Closes 100, 102, 101, 107 with window 3 have changes 2, 1, 6 and an ATR of 3; with maxatr 1.5
  // the limit is 4.5, so the newest rise of 6 blocks the buy. The newest change is itself part of
  // the mean, so a rise can reach at most `window` times the ATR, and a maxatr of `window` or more
  // switches the guard off.
  const double coin_atr = *usdt.mean_abs_change(newest, window);
  // Signed on purpose of the comparison below: a fall gives a negative value and does not count as
  // a jump for a factor of 0 or more. A flat price gives 0 > 0, which passes too.
  const double coinpricediff = *usdt.at(newest) - *usdt.at(newest - 1);
  if (coinpricediff > maxatr * coin_atr) {
    c.holds = false;
    c.text = range_cur >= 1 ? "coin jump above bull_maxatr, NO BUY" : "coin jump above side_maxatr, NO BUY";
    return c;
  }
  c.text = "coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy";
  return c;
}

}  // namespace

// Needs the market range, the trends and the indicator records to be stored beforehand. A missing
// range or trend throws, missing records only skip the coin. Orders go into `orderlist`, and
// chosen pairs get their buy info and range set. The result is the USDT balance after funding, or
// the balance passed in when nothing is bought. The BTC holding is read from the BTC pair, not
// from the unnamed balance parameter.
double TradeMA3Strategy::strat_execute_buy(PairDict& pairdict, double balance_usdt, double /*balance_btc*/,
                                           double buybalance_usdt, OrderList& orderlist,
                                           std::ostream* /*logfile*/) {
  // ---- preparation ----
  const ma3::BuySettings s = ma3::read_buy_settings(config);
  const double dustlimit_usdt = s.dustlimit_usdt;

  QZPair& btcpair = btc_pair(pairdict, kWho);
  const std::int64_t nowtime = btcpair.getlastprices().time;

  OrderedMap<std::string, BuyCandidate> coins_to_buy;
  double btc_needed = 0.0;
  std::int64_t no_coins_to_buy = 0;

  const MarketRange market = strat_getrange();
  if (!market.o_range)
    throw std::logic_error("strat_execute_buy: no market range with its trends was stored for this check");
  const std::int64_t range_cur = market.i_range;
  const double trend_all_long = market.o_range->trend_all_long;

  // Market limits: coins one pass may choose, coins the account may hold.
  std::int64_t maxcoins = 0;
  std::int64_t allcoins = 0;
  // Tested from the highest threshold down. A trend below bear_trend leaves both limits at 0, and
  // the pass then ends before the pair loop.
  if (trend_all_long >= s.bull_trend) {
    maxcoins = s.bull_maxcoins;
    allcoins = s.bull_allcoins;
  } else if (trend_all_long >= s.side_trend) {
    maxcoins = s.side_maxcoins;
    allcoins = s.side_allcoins;
  } else if (trend_all_long >= s.bear_trend) {
    maxcoins = s.bear_maxcoins;
    allcoins = s.bear_allcoins;
  }
  std::int64_t coincount = 0;
  // Counts holdings worth more than the dust limit, BTC itself included, since its pair is in the
  // dictionary as well.
  for (const auto& [coinname, onepair] : pairdict) {
    const double amount = onepair.getamount();
    if (amount == 0) continue;
    if (amount * onepair.getlastprices().price_usdt <= dustlimit_usdt) continue;
    coincount += 1;
  }
  // With maxcoins 3, allcoins 10 and 8 coins held, 2 may be bought. The inner max keeps the result
  // at 0 instead of -2 when 12 are held.
  maxcoins = std::min(maxcoins, std::max<std::int64_t>(allcoins - coincount, 0));

  const double trend_btc = ma3::internal::trend_of(ma3::internal::pair_data(pairdata, kBtcPair, kWho).trend_l,
                                                   "trend_l", kBtcPair, kWho)
                               .trend;
  const std::int64_t newts = btcpair.getlastprices().time;
  // Coins are bought with BTC: without a valid BTC price nothing can be
  // valued or funded in this check.
  const std::optional<double> btc_price_usdt = buy_btc_price(btcpair, kWho, dbg_module, *ma3::logger());
  if (!btc_price_usdt) return balance_usdt;
  // A running figure: each chosen coin takes its budget off it, while balance_usdt stays untouched
  // until the funding step.
  double balance_usdt_possible = buy_money_possible(balance_usdt, btcpair.getamount(), *btc_price_usdt);

  if (dbg_module >= 4) {
    print(pyfmt("DBG  possible usdt balance to buy: {0:8.2} usdt (max_coins: {1:d})", balance_usdt_possible,
                maxcoins));
  }
  const std::string date_now = format_localtime(newts, "%Y%m%d_%H:%M:%S");
  // A market range of -1 gets past this line, but each coin then stays in coin range -1 and fails
  // condition 0, so the loop reports without buying.
  if (!(range_cur > -2 && maxcoins > 0)) return balance_usdt;

  // ---- per pair: screening, coin range, conditions, sizing ----
  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    // Coins are taken in dictionary order, not ranked, so the first ones to meet the conditions
    // use up the places and the money.
    if (no_coins_to_buy >= maxcoins) break;
    const std::string& name_coin = it->first;
    QZPair& onepair = it.value();
    const double amount_coin = onepair.getamount();
    const LastPrices last = onepair.getlastprices();
    const double price_coin_btc = last.price_btc;
    const double price_coin_usdt = last.price_usdt;
    if (dbg_module >= 6) {
      print(pyfmt("DBG   {0:10s}: amount {1:7.5f}, allow {2:b}", name_coin, amount_coin, onepair.allowbuy));
    }
    // A remainder below the dust limit does not count as owning the coin and leaves it open for a
    // new buy.
    if (amount_coin * price_coin_usdt >= dustlimit_usdt || !onepair.allowbuy) {
      if (dbg_module >= 4)
        print(pyfmt("DBG   {0:10s}: owning amount {1:7.5f}, no need to buy", name_coin, amount_coin));
      continue;
    }
    // No candle (0.0) or a missing newest candle (-1.0): nothing to size a
    // buy with, and nothing may be divided by it.
    if (price_coin_usdt <= 0.0 || price_coin_btc <= 0.0) {
      if (dbg_module >= 4) print(pyfmt("DBG   {0:10s}: no valid price, only 0.0", name_coin));
      continue;
    }
    // With buybalance_usdt 100, a remainder of 50 ends the loop and 51 still lets a coin through.
    // It breaks instead of continuing because the remainder does not grow again within the pass.
    if (balance_usdt_possible <= 0.5 * buybalance_usdt) {
      if (dbg_module >= 3) print("DBG   no more money to buy ...\n");
      break;
    }

    const StratPairData& data = ma3::internal::pair_data(pairdata, name_coin, kWho);
    // A missing trend throws and ends the pass. Orders are added only after this loop, so none has
    // been placed by then.
    const TrendLin& trend_l = ma3::internal::trend_of(data.trend_l, "trend_l", name_coin, kWho);
    const TrendLin& trend_s = ma3::internal::trend_of(data.trend_s, "trend_s", name_coin, kWho);
    const double pair_trend_long = trend_l.trend;
    const double pair_r2_long = trend_l.r2;
    const double pair_trend_short = trend_s.trend;
    const double pair_r2_short = trend_s.r2;
    // Every pair is read at the newest "BTC/USDT" time.
    const std::optional<ma3::internal::NewestRecords> records =
        ma3::internal::newest_records(data, nowtime, candleseconds, name_coin, kWho);
    if (!records) continue;
    const IndicatorRecord& nowcandle = *records->now;
    const IndicatorRecord& oldcandle = *records->old;

    // Both oscillators are read here because the coin range, which osc_select needs, is worked out
    // further down.
    const ma3::OscReading bull = ma3::osc_read(s.bull_osctype, true, nowcandle, oldcandle, *records->old2);
    const ma3::OscReading side = ma3::osc_read(s.side_osctype, false, nowcandle, oldcandle, *records->old2);

    const double ma3_now = nowcandle.ma3_ma3;
    const double ema_now = nowcandle.ema_long;
    const double bb_mid = nowcandle.bb_sma;
    // Until the band window is filled, a record holds its own price as bb_sma and 0 as bb_stddev,
    // so both edges fall together on bb_mid.
    const double bb_hi = bb_mid + 2.0 * nowcandle.bb_stddev;
    const double bb_lo = bb_mid - 2.0 * nowcandle.bb_stddev;

    // Coin range: 2 moon, 1 bull, 0 side, -1 bear.
    std::int64_t range_coin = -1;
    std::string s_buyinfo;
    // The moon case comes first, as a coin that meets it could also meet the bull case below. A
    // coin that fits none of the branches keeps -1 and an empty info text.
    if (range_cur >= 0 && pair_trend_long >= s.coin_moon_trend && pair_trend_short >= s.coin_moon_trend &&
        pair_r2_short >= s.coin_moon_min_r2) {
      range_coin = 2;
      s_buyinfo = "dont_buy_moon";
    } else if (range_cur >= 0 && pair_trend_long >= s.coin_bull_trend && pair_r2_long >= s.coin_bull_min_r2) {
      // The long trend has qualified the coin as bull; the short trend can still lower it. With
      // coin_bull_trend 1.0 and coin_side_trend 0.2, a short trend of 1.2 gives range 1, 0.5 gives
      // range 0 and 0.1 gives -1.
      if (pair_trend_short >= s.coin_bull_trend) {
        range_coin = 1;
        s_buyinfo = "buy_bull";
      } else if (pair_trend_short >= s.coin_side_trend) {
        range_coin = 0;
        s_buyinfo = "buy_side";
      } else {
        range_coin = -1;
        s_buyinfo = "buy_bear";
      }
    } else if (range_cur == 0 && pair_trend_long >= s.coin_side_trend) {
      // Reached in a side market only. A sideways coin with a steep short trend is put in the moon
      // range, which condition 0 turns down.
      if (pair_trend_short >= s.coin_bull_trend) {
        range_coin = 2;
        s_buyinfo = "dont_buy_moon";
      } else {
        range_coin = 0;
        s_buyinfo = "buy_side";
      }
    }
    const ma3::OscSelection sel = ma3::osc_select(range_coin, bull, side, s.bull_osc_buy, s.bull_osc_buy_type,
                                                  s.side_osc_buy, s.side_osc_buy_type);
    const std::string buy_type = ma3::osc_condition_name(sel.type);

    // The filter gets the market range, while osc_select above got the coin range. A true result
    // drops the coin before its conditions are looked at.
    if (ma3::osc_filter(ma3::Pass::buy, s.use_oscfilter, range_cur, sel, date_now, name_coin, dbg_module))
      continue;

    // Condition 0, by coin range.
    Condition0 c0;
    if (range_coin == 1) {
      // The window and factor follow the market, not the coin range.
      const bool bull_market = range_cur >= 1;
      c0 = bull_condition0(onepair, ma3_now, ema_now, range_cur,
                           bull_market ? s.coin_bull_candlecount_b : s.coin_bull_candlecount_s,
                           bull_market ? s.coin_bull_maxatr_b : s.coin_bull_maxatr_s);
    } else if (range_coin == 2) {
      c0 = {false, "coin range moon, NO BUY"};
    } else if (range_coin == 0) {
      // A fraction of the price, not a percentage: bb_mid 103 and price 100 give 0.03. The
      // division relies on the check above that skips prices of 0 or less.
      c0.holds = (bb_mid - price_coin_usdt) / price_coin_usdt > s.side_below_min;
      c0.text = c0.holds ? "coin range side, coin sufficiently below bb_mid, buy"
                         : "coin range side, coin NOT sufficiently below bb_mid";
    } else {
      c0 = {false, "coin range BEAR"};
    }
    const bool buy_cond0 = c0.holds;
    const std::string& s_buy_cond0 = c0.text;

    // Starts as false, so the coin is bought only if osc_condition sets it.
    bool buy_cond1 = false;
    std::string s_buy_cond1 = "---";
    ma3::osc_condition(ma3::Pass::buy, sel, buy_cond1, s_buy_cond1);

    // Starts as true because the band level concerns side coins only; other ranges must not be
    // held back by it.
    bool buy_cond2 = true;
    std::string s_buy_cond2 = "coin not in side, doesn't matter";
    if (range_coin == 0) {
      // side_bblow_buyval is a percentage of the band's height. With bb_lo 90, bb_hi 110 and a
      // value of 20 the level is 94. When the band has no height the level is bb_mid, and a price
      // equal to it does not pass.
      const double buy_level = bb_lo + (s.side_bblow_buyval * 0.01) * (bb_hi - bb_lo);
      buy_cond2 = price_coin_usdt < buy_level;
      s_buy_cond2 = buy_cond2 ? "price below side_bblow_buyval, buy" : "price ABOVE side_bblow_buyval";
    }

    bool buy_cond3 = true;
    // In effect for bull coins only, since moon coins have already failed condition 0. The signal
    // must rise; an equal value fails.
    if (s.use_vfi && range_coin > 0) buy_cond3 = nowcandle.vfi_signal > oldcandle.vfi_signal;

    if (dbg_module >= 3) {
      print(pyfmt(
          "  - {0:>10s}: range_common {1:d} / range_coin {2:d} - trend {3:4.2f}/{4:4.2f}, buy_cond0 {5}, "
          "buy_cond1 {6}, buy_cond2 {7}, buy_cond3 {8}",
          name_coin, range_cur, range_coin, pair_trend_short, pair_trend_long, buy_cond0, buy_cond1,
          buy_cond2, buy_cond3));
      print(pyfmt("                ({} / {})", s_buy_cond0, s_buy_cond1));
      if (range_coin == 0) {
        print(pyfmt("  - {0:10s}: bb_mid {1:8.6f}, price {2:8.6f}, diff {3:4.2f}%", name_coin, bb_mid,
                    price_coin_usdt, 100.0 * (bb_mid - price_coin_usdt) / price_coin_usdt));
        print(
            pyfmt("  - {0:10s}: buy_type '{1:s}' (osc_limit {2:4.2f}), osc_new {3:4.2f}, osc_old {4:4.2f}, "
                  "osc_old2 {5:4.2f}",
                  name_coin, buy_type, sel.limit, sel.now, sel.old, sel.old2));
      }
    }

    if (!(buy_cond0 && buy_cond1 && buy_cond2 && buy_cond3)) continue;

    // ---- a chosen coin ----
    onepair.setbuyinfo(s_buyinfo);
    // Only ranges 0 and 1 get here, with "buy_side" or "buy_bull", because condition 0 rejects the
    // other two.
    onepair.setbuyrange(static_cast<int>(range_coin));
    const double buybalance = coin_buy_budget(buybalance_usdt, balance_usdt_possible);
    const std::string trying =
        pyfmt("trying to buy {0:s}: osc_new {1:4.2f}, osc_old {2:4.2f} [limit: {3:4.2f}, type {4:s}]",
              name_coin, sel.now, sel.old, sel.limit, buy_type);
    const std::string conditions =
        pyfmt("  buy conditions: '{}'  AND  '{}'  AND  '{}'", s_buy_cond0, s_buy_cond1, s_buy_cond2);
    if (dbg_module >= 1) {
      print("  " + trying);
      print(conditions);
    }
    ma3::logger()->info(trying);
    ma3::logger()->info(conditions);
    if (dbg_module >= 5) {
      print(pyfmt("- possible usdt balance to buy: {0:8.2} usdt, buybalance: {1:6.2f} usdt",
                  balance_usdt_possible, buybalance_usdt));
    }
    // A budget of 50 USDT at a price of 2.5 gives 20 coins; at 0.00005 BTC each they add 0.001 to
    // btc_needed.
    const double buyamount = buybalance / price_coin_usdt;
    coins_to_buy.insert_or_assign(name_coin,
                                  BuyCandidate{name_coin, buyamount, price_coin_btc, price_coin_usdt});
    if (dbg_module >= 5) {
      print(pyfmt("- remembering to buy {} {} at price {} btc (sum {} btc)", buyamount, name_coin,
                  price_coin_btc, buyamount * price_coin_btc));
      print(pyfmt("                         at price {} usdt (sum {} usdt)", price_coin_usdt,
                  buyamount * price_coin_usdt));
    }
    // BTC chosen as a coin is added here too. This sum is how its purchase reaches the funding, as
    // the order loop skips it.
    btc_needed = btc_needed + buyamount * price_coin_btc;
    // Must follow each choice, or the next coin would be sized with money already given away.
    balance_usdt_possible = balance_usdt_possible - buybalance;
    if (dbg_module >= 5) {
      print(pyfmt("- [tr={0:4.2f}] buying {1:7.5f} {2:s} at {3:6.2f}, balance now {4:7.2f}", pair_trend_long,
                  buyamount, name_coin, buybalance_usdt, balance_usdt));
    }
    no_coins_to_buy = no_coins_to_buy + 1;
  }

  // ---- BTC funding and buy orders ----
  if (dbg_module >= 4) {
    print(pyfmt("DBG  strat_execute: need to have {} btc to buy {} coins?", btc_needed, no_coins_to_buy));
  }
  // Without a chosen coin the order list stays as it was, and no BTC is bought.
  if (!(no_coins_to_buy > 0)) return balance_usdt;

  // Comes before the coin orders because those are paid in BTC. It gets the sum over the chosen
  // coins, so one funding step covers them together.
  balance_usdt =
      add_btc_funding(orderlist, {btcpair, btc_needed, no_coins_to_buy, balance_usdt, dustlimit_usdt,
                                  trend_btc, dbg_module, ma3::dbg_module, *ma3::logger(), true});

  if (dbg_module >= 4) print(pyfmt("DBG  strat_execute: now buy {} coins", no_coins_to_buy));
  for (auto it = coins_to_buy.begin(); it != coins_to_buy.end(); ++it) {
    const BuyCandidate& c = it->second;
    // BTC chosen as a "coin" is bought through the funding order above.
    if (c.name == kBtcPair) continue;
    // The order carries its size as a BTC sum, amount times price_btc, such as 0.001 for 20 coins
    // at 0.00005.
    qz_addorder(orderlist,
                TradeOrder(c.name, "buy", -1.0, c.price_btc, c.amount * c.price_btc, TradeOrder::NOTHING),
                ma3::dbg_module);
    const std::string line =
        pyfmt("- buying {0:7.5f} {1:s} at {2:6.2f} usd", c.amount, c.name, c.amount * c.price_usdt);
    if (dbg_module >= 1) print(line);
    ma3::logger()->info(line);
  }
  // The coin orders do not change this balance, as they spend BTC; only the funding step has
  // altered it.
  return balance_usdt;
}

}  // namespace qz
