// Candles of one gap: from the exchange, or from the price-history service
// when the exchange's answer is refused and the configuration allows it.
#include <cmath>

#include "qzexchange/internal/failure.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pricehistory.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// "https://min-api.cryptocompare.com" -> "min-api.cryptocompare.com"
std::string service_host() {
  const std::string url = hlpr_cc_getbaseurl();
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(start, url.find('/', start) - start);
}

}  // namespace

CandleFetch QZExchange::fetchcandles(const std::string& pairname, const std::string& timeframe,
                                     double since_in, double limit_in, std::int64_t candlesize_secs) {
  auto log = logger("qzexchange");
  CandleList candles;
  if (!std::isfinite(since_in) || !std::isfinite(limit_in) || std::fabs(since_in) > 1e14 ||
      std::fabs(limit_in) > 1e9) {
    throw std::invalid_argument(
        pyfmt("fetchcandles: since {} or limit {} is out of range", since_in, limit_in));
  }
  const auto since = static_cast<std::int64_t>(since_in);
  const auto limit = static_cast<std::int64_t>(limit_in);
  std::string source = exchg_name_;
  // Nothing to fetch: an empty answer needs no request.
  if (limit < 1) return {{}, source, true};
  bool answered = false;

  try {
    if (dbg_module_ >= 6) {
      print(pyfmt("DBG - trying to fetch {} candles of {} for {} to {}", limit, pairname, since,
                  since + limit * candlesize_secs));
    }
    const std::vector<Ohlcv> rows = myexchange_->fetch_ohlcv(pairname, timeframe, 1000 * since, limit);
    answered = true;
    for (const Ohlcv& r : rows) candles.push_back({r[0] / 1000.0, r[1], r[2], r[3], r[4], r[5]});
    const auto count = static_cast<std::int64_t>(candles.size());
    if (count == limit && static_cast<std::int64_t>(candles.front()[0]) == since) {
      if (dbg_module_ >= 6) {
        print(pyfmt("DBG - ok - got {} of {} {} candles from {}", count, limit, pairname,
                    to_lower(myexchange_->name())));
      }
      return {std::move(candles), source, true};
    }
    const std::string first = candles.empty() ? std::string("0") : py_float_repr(candles.front()[0]);
    log->warn(pyfmt("problem - got {} of {} {} candles, expected first ts = {}, got {}", count, limit,
                    pairname, since, first));
    if (dbg_module_ >= 1) {
      print(pyfmt("DBG - error fetching candles - exchg: got {} of {} {} candles, since = {}, expected {}",
                  count, limit, pairname, since, first));
      if (!candles.empty()) {
        print(pyfmt("got: start {}, end {}", format_localtime(candles.front()[0], "%Y%m%d_%H:%M:%S"),
                    format_localtime(candles.back()[0], "%Y%m%d_%H:%M:%S")));
      }
    }
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    const std::string exname = to_lower(myexchange_->name());
    log->warn(pyfmt("exception fetching candles for {} from {}", pairname, exname) + " - " + f.text());
    print(pyfmt("- exception fetching candles for {} from {}", pairname, exname));
    internal::print_failure(f);
  }

  // What the exchange delivered of a gap it cannot fill: its candles stand,
  // the caller marks the others missing.
  const auto exchange_part = [&]() -> CandleFetch { return {std::move(candles), exchg_name_, answered}; };
  if (to_int(cfg("cryptocompare"), "cryptocompare") != 1) return exchange_part();

  source = "cryptocompare";
  const std::string retry = pyfmt("retry - fetch candles for {} now from ", pairname) + service_host();
  log->info(retry);
  if (dbg_module_ >= 1) print(retry);
  std::string onecoin, market;
  if (pairname.find("/USDT") != std::string::npos) {
    onecoin = replace_all(pairname, "/USDT", "");
    market = "USDT";
  } else if (pairname.find("/BTC") != std::string::npos) {
    onecoin = replace_all(pairname, "/BTC", "");
    market = "BTC";
  } else {
    // The service is asked for coins against BTC or USDT only.
    log->warn(pyfmt("no price-service fallback for {}: neither a /BTC nor a /USDT pair", pairname));
    return exchange_part();
  }
  const std::string exchange = to_upper(myexchange_->name());
  const std::int64_t ts_end = since + (limit - 1) * candlesize_secs;
  std::vector<CandleRow> rows =
      hlpr_cc_getallprices(onecoin, market, exchange, timeframe, limit, ts_end, candlesize_secs, cc_key_);
  std::size_t skip = 0;
  while (skip < rows.size() && rows[skip].time < since) ++skip;
  CandleList cc;
  for (std::size_t i = skip; i < rows.size(); ++i) {
    const CandleRow& r = rows[i];
    cc.push_back({static_cast<double>(r.time), r.open, r.high, r.low, r.close, r.volume});
  }
  const auto count = static_cast<std::int64_t>(cc.size());
  if (count == limit && rows[skip].time == since) {
    if (dbg_module_ >= 6)
      print(pyfmt("DBG - ok - got {} {} candles from ", count, pairname) + service_host());
    return {std::move(cc), source, true};
  }
  if (dbg_module_ >= 4) {
    const std::int64_t first = cc.empty() ? 0 : rows[skip].time;
    log->warn(pyfmt("another error - got {} of {} {} candles from cc, since = {}, expected {}", count, limit,
                    pairname, since, first));
    print(pyfmt("DBG - no - cc: got {} of {} {} candles from cc, since = {}, expected {}", count, limit,
                pairname, since, first));
  }
  if (!candles.empty()) return exchange_part();
  return {{}, source, answered};
}

void QZExchange::dbg_printcandles(const std::vector<Ohlcv>& candles) const {
  if (candles.empty()) return;
  auto date = [](double ms) {
    return format_localtime(static_cast<std::int64_t>(ms / 1000), "%Y%m%d_%H:%M:%S");
  };
  print(pyfmt("\n\n{0:3d}. candle: time is {1:s}", 0, date(candles[0][0])));
  for (std::size_t i = 1; i < candles.size(); ++i) {
    const auto diff = static_cast<std::int64_t>((candles[i][0] - candles[i - 1][0]) / 1000);
    print(pyfmt("{0:3d}. candle: time is {1:s}, diff {2:d} secs", i, date(candles[i][0]), diff));
  }
  print("\n\n");
}

}  // namespace qz
