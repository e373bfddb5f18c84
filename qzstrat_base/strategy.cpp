/*
 * Implements the parts of the strategy base class that mostly store and hand back per-object
 * state: debug level, info store, market range, pair results and trend cache. Callers set the
 * range and pair data, checks read them and count into the info store, and strat_clearstrat resets
 * them between runs. The default stop-loss check is only a forwarder here.
 */
#include "qzstrat_base/strategy.h"

#include <utility>

#include "qzhelper/debuglevel.h"
#include "qzhelper/strings.h"

namespace qz {

void TradeAbstractStrategy::setdebug(const Value& debug) {
  // Zeroed before the conversion, because to_int can throw and the earlier level must not survive
  // that.
  dbg_module = 0;
  DebugLevel level;
  level.set_clamped(debug.to_int("debug_qzstrat_" + strat_name()));
  dbg_module = level;
}

int TradeAbstractStrategy::getdebug() const { return dbg_module; }

void TradeAbstractStrategy::strat_clearinfo() { stratinfo = InfoStore(); }

InfoValue TradeAbstractStrategy::strat_getoneinfo(const std::string& infotype) {
  // Returns by value, so changing the result does not touch the store; strat_infoslot gives the
  // entry itself.
  return strat_infoslot(infotype);
}

InfoValue& TradeAbstractStrategy::strat_infoslot(const std::string& infotype) {
  // Reading an unknown type stores "no value" under it first;
  // readers of the "show" store skip such entries.
  return stratinfo.try_emplace(infotype).first.value();
}

void TradeAbstractStrategy::strat_addinfo(const std::string& infotype, InfoValue infotext) {
  stratinfo.insert_or_assign(infotype, std::move(infotext));
}

void TradeAbstractStrategy::strat_setrangecoins(const std::string& coins) { rangecoins = to_upper(coins); }

void TradeAbstractStrategy::strat_setrange(std::int64_t range_code, const std::string& range_name,
                                           std::optional<RangeTrends> data) {
  // All three parts are replaced together, so passing no data drops the trends of the previous
  // call.
  i_range = range_code;
  s_range = range_name;
  o_range = data;
}

MarketRange TradeAbstractStrategy::strat_getrange() const { return MarketRange{i_range, s_range, o_range}; }

const std::vector<std::string>& TradeAbstractStrategy::strat_rangecoin_names() {
  const std::string& text = rangecoins.value();
  // An unset optional differs from every string, so the first call splits even an empty text.
  // Later calls with the same text, say "BTC ETH", return the stored {"BTC", "ETH"}; a changed
  // text overwrites the vector that earlier callers hold by reference.
  if (rangecoin_split_text_ != text) {
    rangecoin_split_ = split(to_upper(text), " ");
    rangecoin_split_text_ = text;
  }
  return rangecoin_split_;
}

void TradeAbstractStrategy::strat_clearstrat() {
  pairdata = PairDataStore();
  strat_clearinfo();
  // A range left from the last run would steer the first candles of the next.
  strat_setrange(0, "none", std::nullopt);
  // Kept apart from i_range, so strat_setrange does not reset it.
  range_cur = 0;
  range_cur_name = "side";
}

void TradeAbstractStrategy::strat_initbacktest(PairDict& /*pairdict*/) {}

OrderList TradeAbstractStrategy::strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                                     std::ostream* logfile) {
  return strat_checkstoploss_old(ownedpairs, strattype, logfile);
}

void TradeAbstractStrategy::strat_setpairdata(const std::string& pairname, StratPairData data) {
  pairdata.insert_or_assign(pairname, std::move(data));
}

std::optional<StratPairData> TradeAbstractStrategy::strat_getpairdata(const std::string& pairname) const {
  auto it = pairdata.find(pairname);
  if (it == pairdata.end()) return std::nullopt;
  return it->second;
}

const PairDataStore& TradeAbstractStrategy::strat_getallpairdata() const { return pairdata; }

TrendCache& TradeAbstractStrategy::get_cache() { return cache; }

void TradeAbstractStrategy::set_cache(TrendCache wholecache) { cache = std::move(wholecache); }

}  // namespace qz
