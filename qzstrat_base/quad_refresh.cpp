#include "qzstrat_base/quad_refresh.h"

#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/pair_lookups.h"

namespace qz {

bool refresh_trends_quad(TradeAbstractStrategy& strat, PairDict& pairdict, std::int64_t& last_trendcheck_quad,
                         const std::function<QuadTrendSearch()>& make_search) {
  if (pairdict.empty()) throw std::invalid_argument("calc_trends_quad(): the pair map is empty");
  const std::int64_t ts_now = pairdict.begin()->second.getlastprices().time;
  if (!strat.timetable)
    throw std::logic_error("calc_trends_quad(): no time table; strat_getcrontab() must be called first");

  // At most one pass per newest candle: a fifth of a candle is less than any
  // step between two candles. Backwards counts too (a rerun over older candles).
  const auto limit = static_cast<std::int64_t>(0.2 * static_cast<double>(strat.timetable->candleseconds));
  if (std::llabs(ts_now - last_trendcheck_quad) <= limit) return false;

  const QuadTrendSearch search = make_search();
  // The pair data is mostly kept in the pair map's order: the entry after the
  // last one written is tried before a name is hashed.
  // An index, not an iterator: a search may add pair data of its own.
  std::size_t next = 0;
  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const std::string& name = it->first;
    const QZPair& pair = it->second;
    CoinCache* paircache = pair_cache(strat, name);
    const TrendQuad trend = search(pair, paircache);

    // In place: the pair's data also holds per-candle values that grow with the run.
    PairDataStore& store = strat.pairdata;
    auto data = next < store.size() && store.nth(next)->first == name ? store.nth(next)
                                                                      : store.try_emplace(name).first;
    data.value().trend_q = trend;
    next = static_cast<std::size_t>(data - store.begin()) + 1;

    if (strat.dbg_module >= 2 && pair.getamount() > 0.0) {
      print(pyfmt("  - owning {0:7.4f} {1:s}: trend {2:4.2f}, len {3:d}, r2 {4:5.3f} (allowed: {5:b})",
                  pair.getamount(), name, trend.trend, trend.len, trend.r2, pair.allowbuy));
    }
  }
  last_trendcheck_quad = ts_now;
  return true;
}

}  // namespace qz
