// Balance reconciliation: the exchange's balance map matched to the pairs,
// every coin priced in BTC and USDT, the account summed up.
#include <cmath>
#include <exception>
#include <optional>

#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/failure.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

bool skipped_key(const std::string& key) {
  return key == "used" || key == "free" || key == "info" || key == "total" || key == "USDT";
}

std::string entry_text(const BalanceEntry& e) {
  return pyfmt("{{'free': {}, 'used': {}, 'total': {}}}", e.free, e.used, e.total);
}

// The mid price of a ticker; a price that is not positive is no price.
double ticker_mid(const Ticker& t, const std::string& pairname) {
  const double mid = (t.bid + t.ask) * 0.5;
  if (!std::isfinite(mid) || mid <= 0.0) {
    throw OperationalException(
        pyfmt("ticker of {} has no usable price (bid {}, ask {})", pairname, t.bid, t.ask));
  }
  return mid;
}

// Runs fn; an ordinary failure is reported as a failed ticker and answers
// false. Exit requests pass.
template <class Fn>
bool ticker_try(const std::string& pairname, Fn&& fn, bool details_on_console) {
  try {
    fn();
    return true;
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
    const bot::Failure f = bot::describe(std::current_exception());
    print(pyfmt("\nERROR - couldn't fetch ticker for {} from exchange", pairname));
    if (details_on_console) bot::print_failure(f);
    logger("qzbot")->error("couldn't fetch ticker for {} from exchange: {}: {}", pairname, f.kind, f.text);
    return false;
  }
}

// One BTC price's worth of USDT in BTC; 0.0 while no BTC price is known.
double btc_per_usdt(double btcprice) { return btcprice > 0.0 ? 1.0 / btcprice : 0.0; }

// The traded pair a balance's coin belongs to: its BTC pair, else its USDT
// pair, else none (said on the console); `name` is the BTC pair's then.
struct TradedPair {
  std::string name;
  QZPair* pair = nullptr;
};

TradedPair traded_pair_of(PairDict& pairsdict, const std::string& key) {
  const std::string upper = to_upper(key);
  TradedPair traded;
  traded.name = upper + "/BTC";
  if (auto p = pairsdict.find(traded.name); p != pairsdict.end()) {
    traded.pair = &p.value();
  } else if (auto q = pairsdict.find(upper + "/USDT"); q != pairsdict.end()) {
    traded.name = upper + "/USDT";
    traded.pair = &q.value();
  } else {
    print(pyfmt("coin '{}' not in list of traded pairs", key));
  }
  return traded;
}

}  // namespace

Balances QZBot::booked_balances(const PairDict& pairsdict) const {
  Balances booked;
  booked.insert_or_assign("USDT", BalanceEntry{balance_usdt, 0.0, balance_usdt});
  for (auto it = pairsdict.begin(); it != pairsdict.end(); ++it) {
    const QZPair& pair = it->second;
    if (pair.getamount() > 0.0) {
      booked.insert_or_assign(pair.getcoinname(), BalanceEntry{pair.getamount(), 0.0, pair.getamount()});
    }
  }
  return booked;
}

void QZBot::checkpairbalances(PairDict& pairsdict, const Balances& mybalances, int papermode_arg) {
  const std::string name_telegram = bot::setting(config, "telegram", "name_telegram");
  coinbalances.clear();
  auto now_text = [&] { return format_localtime(env_.clock->now(), "%Y%m%d_%H:%M:%S"); };
  if (bot::dbg_module >= 2) print(pyfmt("\nDBG  checkpairbalances: startup ({})", now_text()));

  if (papermode_arg != 0 || (papermode != 0 && paper_booked_)) {
    // Paper account: the booked amounts and the booked USDT are the account;
    // they are valued as they stand, never overwritten by the exchange's.
    reconcile(pairsdict, booked_balances(pairsdict), false);
  } else {
    if (bot::dbg_module >= 6) {
      std::string all;
      for (const auto& [key, e] : mybalances) all += pyfmt("{}: {}\n", key, entry_text(e));
      print(all);
    }
    if (bot::dbg_module >= 4) print("\nDBG  checkpairbalances: reconciling the exchange's balances");
    logger("qzbot")->info("checking coin balances");
    if (mybalances.empty()) {
      const std::string text = "\nError - got no balances from exchange!\n";
      print(text);
      logger("qzbot")->error("{}", text);
      qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram,
                                     "Exchange didn't send the coin balances,\nkeeping old data as guess"));
      tell_exchange_wait(name_telegram);
      return;
    }
    reconcile(pairsdict, mybalances, true);
  }
  // A sale that left dust ends the position now: a buy later in the same
  // run (the strategy's check follows the stop-loss's) starts a new one.
  let_go_of_unheld(pairsdict);
  if (bot::dbg_module >= 2) print(pyfmt("DBG  checkpairbalances: finished ({})", now_text()));
}

void QZBot::tell_exchange_wait(const std::string& name_telegram) {
  // A ban (or rate wait) the exchange named: said once per end it names,
  // for until then nothing can be sold, the stop-loss's sales included.
  const std::optional<double> until = exchange ? exchange->exchange_wait_until() : std::nullopt;
  // Ends compared on the monotonic clock, where the client keeps them.
  const double end = until ? monotonic_of(*env_.clock, *until) : 0.0;
  if (!until || (exchange_wait_told_ && end <= *exchange_wait_told_ + 60.0)) return;
  exchange_wait_told_ = end;
  const std::string text =
      pyfmt("the exchange takes no requests until {}: the stop-loss cannot act until then",
            format_localtime(*until, "%Y%m%d_%H:%M:%S"));
  print("Warn - " + text);
  logger("qzbot")->warn(text);
  qztelegram->telegram_msg(pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram, text));
}

void QZBot::reconcile(PairDict& pairsdict, const Balances& mybalances, bool set_amounts) {
  balance_usdt = 0.0;
  balance_total = 0.0;
  coins_without_ticker.clear();
  const double btcprice = btc_price_of_pass(pairsdict);
  add_usdt_balance(mybalances, btc_per_usdt(btcprice));
  for (const auto& [key, entry] : mybalances) {
    if (skipped_key(key)) continue;
    reconcile_coin(pairsdict, key, entry, set_amounts, btcprice);
  }
  report_reconciliation();
}

double QZBot::btc_price_of_pass(const PairDict& pairsdict) {
  // The ticker, else the newest candle, else the last good price; 0.0 when
  // none is known (coins priced through BTC then count 0).
  double btcprice = 0.0;
  const bool btc_ok = ticker_try(
      "BTC/USDT",
      [&] {
        btcprice = ticker_mid(exchange->getoneticker("BTC/USDT"), "BTC/USDT");
        if (bot::dbg_module >= 4) print(pyfmt("DBG  BTC/USDT price {}", btcprice));
      },
      true);
  if (!btc_ok) {
    btcprice = pairsdict.at("BTC/USDT").getlastprices().price_usdt;
    if (!(std::isfinite(btcprice) && btcprice > 0.0)) {
      auto it = cointicker.find("BTC/USDT");
      btcprice = it != cointicker.end() ? it->second : 0.0;
    }
  }
  if (btcprice > 0.0) cointicker.insert_or_assign("BTC/USDT", btcprice);
  return btcprice;
}

void QZBot::add_usdt_balance(const Balances& mybalances, double btc_per_usdt) {
  auto it = mybalances.find("USDT");
  if (it == mybalances.end()) return;
  const BalanceEntry& e = it->second;
  // An entry without a total (the paper start) counts its free amount.
  if (std::isfinite(e.total)) {
    balance_total += e.total;
  } else if (std::isfinite(e.free)) {
    balance_total += e.free;
  }
  if (std::isfinite(e.free)) balance_usdt = e.free;
  coinbalances.insert_or_assign("USDT", CoinBalance{e, btc_per_usdt, 1.0});
}

void QZBot::reconcile_coin(PairDict& pairsdict, const std::string& key, const BalanceEntry& entry,
                           bool set_amounts, double btcprice) {
  double bal_free = entry.free;
  double bal_total = entry.total;
  if (!std::isfinite(bal_free) || !std::isfinite(bal_total)) {
    print(pyfmt("\nWarning - balance data of coin '{}' is missing entries", key));
    print(entry_text(entry));
    logger("qzbot")->warn("Warning - balance data of coin '{}' is missing entries", key);
    if (!std::isfinite(bal_total)) return;
    bal_free = 0.0;
  }
  const double bal_locked = bal_total - bal_free;
  const TradedPair traded = traded_pair_of(pairsdict, key);
  // Coins locked in an open order are still held (and watched by the stop-loss).
  if (traded.pair && set_amounts) traded.pair->setamount(bal_total);
  if (bal_total == 0.0) return;

  std::optional<CoinPrice> price = ticker_price(key, traded.name, btcprice);
  if (bot::dbg_module >= 4) {
    print(pyfmt("DBG  {}: free {}, locked {}", key, bal_free, bal_locked));
  }
  if (!price) {
    coins_without_ticker += traded.name + "  ";
    price = last_known_price(traded.pair, traded.name, btcprice);
    if (!price) return;  // nothing to fall back on: the coin counts 0.0
  }
  if (bot::dbg_module >= 4) {
    print(pyfmt("DBG  {}: free {} at ${} = ${}", key, bal_free, price->usdt, bal_free * price->usdt));
  }
  coinbalances.insert_or_assign(key, CoinBalance{entry, price->btc, price->usdt});
  balance_total += (bal_free + bal_locked) * price->usdt;
}

std::optional<QZBot::CoinPrice> QZBot::ticker_price(const std::string& key, const std::string& pairname,
                                                    double btcprice) {
  if (key == "TUSD") return CoinPrice{btc_per_usdt(btcprice), 1.0};
  if (pairname == "BTC/USDT") {
    if (btcprice > 0.0) return CoinPrice{1.0, btcprice};
    print(pyfmt("\nERROR - couldn't fetch ticker for {} from exchange", pairname));
    return std::nullopt;
  }
  CoinPrice price;
  const bool priced = ticker_try(
      pairname,
      [&] {
        if (btcprice <= 0.0) throw OperationalException("no BTC price known");
        price.btc = ticker_mid(exchange->getoneticker(pairname), pairname);
        price.usdt = price.btc * btcprice;
      },
      false);
  if (!priced) return std::nullopt;
  cointicker.insert_or_assign(pairname, price.usdt);
  return price;
}

std::optional<QZBot::CoinPrice> QZBot::last_known_price(const QZPair* pair, const std::string& pairname,
                                                        double btcprice) {
  if (!pair) return std::nullopt;
  const LastPrices lp = pair->getlastprices();
  CoinPrice price{lp.price_btc, lp.price_usdt};
  if (!(std::isfinite(price.usdt) && price.usdt > 0.0)) {
    // No usable candle either: the last good price, else nothing.
    auto it = cointicker.find(pairname);
    price.usdt = it != cointicker.end() ? it->second : 0.0;
    price.btc = btcprice > 0.0 ? price.usdt / btcprice : 0.0;
  }
  if (price.usdt > 0.0) cointicker.insert_or_assign(pairname, price.usdt);
  return price;
}

void QZBot::report_reconciliation() {
  coins_without_ticker = strip(coins_without_ticker);
  if (!coins_without_ticker.empty()) {
    print(pyfmt("\nWarning - couldn't get ticker prices from the exchange for the coins:\n{}",
                coins_without_ticker));
    logger("qzbot")->error("couldn't get ticker prices from the exchange for the coins:\n{}",
                           coins_without_ticker);
  }
  if (bot::dbg_module >= 2) {
    std::string table = "\nSum of currently owned coins:\n";
    for (const auto& [coin, cb] : coinbalances) {
      table += pyfmt("{0:>10s}: price_btc {1:f}, price_usdt ${2:.2f}, amount {3}", coin, cb.price_btc,
                     cb.price_usdt, entry_text(cb.entry)) +
               "\n";
    }
    print(table + "Done.\n");
  }
}

void QZBot::refresh_balances() { checkpairbalances(pairs, exchange->getbalances(), papermode); }

}  // namespace qz
