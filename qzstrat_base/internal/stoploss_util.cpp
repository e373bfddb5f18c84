#include "qzstrat_base/internal/stoploss_util.h"

#include <cmath>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz::stoploss_internal {

const Value& setting(const StratConfig& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end())
    throw std::out_of_range(std::string("strat_checkstoploss: setting '") + key +
                            "' is missing from the strategy's configuration");
  return it->second;
}

double setting_float(const StratConfig& config, const char* key) {
  return setting(config, key).to_float(key);
}

std::int64_t setting_int(const StratConfig& config, const char* key) {
  return setting(config, key).to_int(key);
}

bool setting_is_yes(const StratConfig& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->second.is_text() && it->second.as_text() == "yes";
}

std::string local_stamp(std::int64_t epoch) { return format_localtime(epoch, "%Y%m%d_%H:%M:%S"); }

PairList btc_first(const PairList& ownedpairs, QZPair*& btcpair) {
  PairList newlist;
  newlist.reserve(ownedpairs.size());
  btcpair = nullptr;
  for (QZPair* p : ownedpairs) {
    if (p->getpairname() == "BTC/USDT") {
      btcpair = p;
      newlist.insert(newlist.begin(), p);
    } else {
      newlist.push_back(p);
    }
  }
  if (btcpair == nullptr) {
    print("\nInternal error - didn't get BTC/USDT in the list 'ownedpairs'\n");
    throw ExitRequest{1};
  }
  return newlist;
}

double usdt_atr(const CandleWindow& rows, std::int64_t n) {
  if (n < 1)
    throw std::domain_error("strat_checkstoploss: average price move over " + std::to_string(n) +
                            " candles (division by zero)");
  if (rows.rows() < n + 1)
    throw std::out_of_range("strat_checkstoploss: average price move needs " + std::to_string(n + 1) +
                            " candles, got " + std::to_string(rows.rows()));
  double sum = 0.0;
  for (Eigen::Index i = 1; i <= n; ++i) sum += std::fabs(rows(i, 2) - rows(i - 1, 2));
  return sum / static_cast<double>(n);
}

BuySellTally::BuySellTally(TradeAbstractStrategy& strat) : strat_(strat), counts_(&own_) {
  strat_.strat_getoneinfo("buysell");
  auto it = strat_.stratinfo.find("buysell");
  if (it != strat_.stratinfo.end()) {
    if (auto* held = std::get_if<BuySellCounts>(&it.value())) counts_ = held;
  }
}

void BuySellTally::count(const std::string& key) { ++(*counts_)[key]; }

void BuySellTally::store() {
  if (counts_ == &own_) {
    strat_.strat_addinfo("buysell", own_);
  } else {
    BuySellCounts copy = *counts_;
    strat_.strat_addinfo("buysell", std::move(copy));
  }
}

void sell_coin(const CoinSale& s, int dbg_module, std::ostream* logfile, OrderList& orderlist,
               BuySellTally& tally) {
  const std::string coin_name = s.pair->getpairname();
  orderlist.emplace_back(coin_name, "sell", 0.0, s.price_coin_usdt, -1, TradeOrder::IMMEDIATELY);
  if (logfile != nullptr && dbg_module >= 4)
    *logfile << pyfmt("- sl'ing {}: ATH {}, SL {} (ATR {}, sl {}), price {}\n", coin_name, s.coinath,
                      s.price_coin_sl, s.coin_atr, s.sl_coinloss, s.price_coin_usdt);
  s.pair->setsellinfo(s.s_sellinfo);
  const std::string s_buyinfo = s.pair->getbuysellinfo().first;
  tally.count(s_buyinfo + "," + s.s_sellinfo);
}

void add_btc_order(OrderList& orderlist, const QZPair& btcpair, bool btc_flagged, double curbtcprice,
                   double dustlimit_usdt) {
  if (!orderlist.empty() || (btc_flagged && btcpair.getamount() * curbtcprice > dustlimit_usdt))
    orderlist.emplace_back("BTC/USDT", "sell", 0.0, curbtcprice, -1, TradeOrder::IMMEDIATELY);
}

void log_startup(int dbg_module) {
  if (dbg_module >= 4) print("\nDBG  strat_checkstoploss: startup");
  logger("qzstrat_base")->info("strat_checkstoploss: startup");
}

void log_finished(int dbg_module, std::size_t orders) {
  logger("qzstrat_base")->info(pyfmt("strat_checkstoploss: finished with {} orders", orders));
  if (dbg_module >= 4) {
    print(pyfmt("DBG  strat_checkstoploss: order queue has {} entries", orders));
    print("DBG  strat_checkstoploss: finished");
  }
}

}  // namespace qz::stoploss_internal
