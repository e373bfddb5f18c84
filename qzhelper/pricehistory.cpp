/*
 * Fetches candles from the price-history service over HTTP, turns its JSON into rows and joins
 * them into one series. hlpr_cc_fetchallprices walks backwards in time in requests of at most 1000
 * candles. For each, get_prices builds the URL, asks for the given exchange first and then, if
 * needed, without one, and convert_candles checks and repairs the rows. The service address and
 * HTTP client are shared by all callers and guarded by a mutex. An unreachable service is reported
 * apart from an answer without usable data, since only the latter gets a second request.
 */
#include "qzhelper/pricehistory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/internal/pricehistory_answer.h"
#include "qzhelper/json_bounded.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

using json = nlohmann::json;

// Settings shared by the whole process, read and changed under the mutex. own_client decides
// whether a change of address may discard the client: one handed in by a caller is kept.
struct Service {
  std::mutex mutex;
  std::string base_url = kCryptoCompareBaseUrl;
  std::shared_ptr<HttpClient> client;
  bool own_client = true;  // made here, not handed in
};

Service& service() {
  static Service s;
  return s;
}

// Makes the client on first use. The caller gets its own shared_ptr, so the request itself runs
// outside the lock and does not block the setters.
std::shared_ptr<HttpClient> http_client() {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  if (!s.client) {
    s.client = std::make_shared<CurlHttpClient>();
    s.own_client = true;
  }
  return s.client;
}

// "https://min-api.example.com/x" -> "min-api.example.com"
std::string host_of(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  // Without a slash after the host, find returns npos and substr cuts the oversized length to the
  // end of the text.
  return url.substr(start, url.find('/', start) - start);
}

// Exchanges whose coin symbols differ from the service's.
const std::map<std::string, std::map<std::string, std::string>>& diffcoinnames() {
  // Keys are upper case, so the lookup has to upper-case exchange and coin first. A coin that is
  // not listed keeps its symbol: on BINANCE, IOTA is requested as IOT while ETH stays ETH.
  static const std::map<std::string, std::map<std::string, std::string>> table = {
      {"BINANCE",
       {{"BCC", "BCH"},
        {"IOTA", "IOT"},
        {"NANO", "XRB"},
        {"YOYO", "YOYOW"},
        {"RDN", "RDN*"},
        {"CMT", "CMT*"}}},
      {"BITTREX", {{"BCC", "BCH"}}},
      {"POLONIEX", {{"STR", "XLM"}}},
  };
  return table;
}

// The cast matters because std::isdigit is undefined for negative char values, which non-ASCII
// bytes can have.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// "15m" -> aggregate "15" and unit "1m".
struct IntervalParts {
  std::string aggregate;
  std::string unit;
};

// The aggregate runs up to the last digit and the unit starts at the first non-digit: "15m" gives
// "15" and "1m". Empty text, "m" and "15" throw. Mixed text such as "m15" passes here but yields
// the unit "1m15", which get_prices rejects.
IntervalParts split_interval(const std::string& interval) {
  std::size_t end = interval.size();
  while (end > 0 && !is_digit(interval[end - 1])) --end;
  std::size_t start = 0;
  while (start < interval.size() && is_digit(interval[start])) ++start;
  if (end == 0 || start == interval.size()) {
    throw std::invalid_argument("candle length '" + strip_control(interval) +
                                "' is not a number followed by a unit letter");
  }
  return {interval.substr(0, end), "1" + interval.substr(start)};
}

// An answer that parsed can still report a failure in its body, so the HTTP status does not settle
// it. The type is tested before get, which throws on a mismatch.
bool is_success(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return false;
  auto r = answer->find("Response");
  return r != answer->end() && r->is_string() && r->get<std::string>() == "Success";
}

// Counts 0 for a missing or malformed 'Data' instead of throwing, so that get_prices can compare
// the count and fall back.
std::size_t row_count(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return 0;
  auto d = answer->find("Data");
  return d != answer->end() && d->is_array() ? d->size() : 0;
}

// The spelling in the search text is part of the match; correcting it would change which answers
// count as a rate limit.
bool reports_rate_limit(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return false;
  auto m = answer->find("Message");
  return m != answer->end() && m->is_string() &&
         m->get<std::string>().find("Rate limit excedeed") != std::string::npos;
}

// The index is the candle's position in the answer's 'Data' list and serves only the error
// message.
double number_field(const json& candle, const char* field, std::size_t index) {
  auto f = candle.find(field);
  if (f == candle.end() || !f->is_number()) {
    throw PriceHistoryError(pyfmt("price-history answer: candle {} has no number in '{}'", index, field));
  }
  return f->get<double>();
}

// Candle times are whole epoch seconds from 1970 up to the end of year 9999;
// anything else (1e300, 2^64 - 1, 1700000000.9) is no time this system can
// compute with.
constexpr std::int64_t kMaxCandleTime = 253402300799;

// Separates two kinds of bad time: a missing or non-numeric one throws, while a number outside the
// range or with a fraction gives nullopt, so the caller can skip just that candle.
std::optional<std::int64_t> time_field(const json& candle, std::size_t index) {
  auto f = candle.find("time");
  if (f == candle.end() || !f->is_number()) number_field(candle, "time", index);  // throws
  // Unsigned must be tested first, because is_number_integer is true for unsigned values too; 2^64
  // - 1 read as int64 would turn into -1.
  if (f->is_number_unsigned()) {
    const auto t = f->get<std::uint64_t>();
    if (t > static_cast<std::uint64_t>(kMaxCandleTime)) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  if (f->is_number_integer()) {
    const auto t = f->get<std::int64_t>();
    if (t < 0 || t > kMaxCandleTime) return std::nullopt;
    return t;
  }
  // A number written as 1.7e9 arrives as a double and is accepted, since it is whole.
  const double d = f->get<double>();
  // The range check comes first: converting a double outside int64 is undefined.
  if (!(d >= 0.0 && d <= static_cast<double>(kMaxCandleTime)) || std::trunc(d) != d) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

namespace internal {

// A missing or non-numeric price field throws and so discards the whole answer, while an unusable
// time costs only its own candle. The result can therefore be shorter than 'Data'.
std::vector<CandleRow> convert_candles(const json& answer) {
  auto data = answer.find("Data");
  if (data == answer.end() || !data->is_array()) {
    throw PriceHistoryError("price-history answer: 'Data' is not a list of candles");
  }
  std::vector<CandleRow> rows;
  rows.reserve(data->size());
  for (std::size_t i = 0; i < data->size(); ++i) {
    const json& c = (*data)[i];
    if (!c.is_object()) throw PriceHistoryError(pyfmt("price-history answer: candle {} is not an object", i));
    CandleRow row;
    if (const auto time = time_field(c, i)) {
      row.time = *time;
    } else {
      logger("qzhelper")
          ->warn(pyfmt("price-history answer: candle {} skipped, its 'time' is no whole number of seconds "
                       "from 1970 to 9999",
                       i));
      continue;
    }
    row.open = number_field(c, "open", i);
    row.high = number_field(c, "high", i);
    row.low = number_field(c, "low", i);
    row.close = number_field(c, "close", i);
    row.volume = number_field(c, "volumeto", i);
    // The service now and then reports a close or low far below the candle's
    // other prices; these are raised to a plausible floor.
    if (row.close < row.low) row.close = row.low;
    // Close is settled before low because the floor depends on it. With open 100, low 5 and close
    // 10, close becomes 50, the floor is 0.5 * 50 = 25, and low becomes 25.
    if (row.close < row.open * 0.5) row.close = row.open * 0.5;
    const double floor = 0.5 * std::min(row.open, row.close);
    if (row.low < floor) row.low = floor;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace internal

// Checks everything before taking the lock, so a rejected address leaves the old one in force.
// Empty text restores the default. Trailing slashes go because the request paths begin with one.
void hlpr_cc_setbaseurl(const std::string& url) {
  std::string u = url.empty() ? std::string(kCryptoCompareBaseUrl) : url;
  while (!u.empty() && u.back() == '/') u.pop_back();
  const std::string lower = to_lower(u);
  const bool scheme = starts_with(lower, "http://") || starts_with(lower, "https://");
  // Path and query are appended to this text, so a '?' or '#' already in it would swallow them.
  const bool clean = u.find_first_of("?# \t\r\n") == std::string::npos;
  if (!scheme || !clean || host_of(u).empty()) {
    throw std::invalid_argument("price-history service address '" + strip_control(url) +
                                "' is not an http:// or https:// address without a query");
  }
  Service& s = service();
  std::lock_guard lock(s.mutex);
  // The kept connections lead to the old address: a new one starts afresh
  // (a request under way keeps its client until it ends).
  if (s.base_url != u && s.own_client) s.client.reset();
  s.base_url = u;
}

std::string hlpr_cc_getbaseurl() {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  return s.base_url;
}

// Passing null returns to a client made here: the next request finds none and creates it.
void hlpr_cc_sethttpclient(std::shared_ptr<HttpClient> client) {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  s.own_client = client == nullptr;
  s.client = std::move(client);
}

namespace {

// One request's answer; `reached` is false when the service gave no answer at
// all (no connection, a timeout, a TLS failure).
struct Fetched {
  // Empty both when the service was not reached and when it sent an error status or a body that
  // did not parse; `reached` tells these apart.
  std::optional<json> answer;
  bool reached = true;
};

// Turns failures derived from std::exception into an empty answer after printing them. Only
// HttpError clears `reached`; an error status or bad JSON still counts as an answer, so get_prices
// goes on to its second request.
Fetched fetch_json(const std::string& myapi) {
  std::string kind;
  std::string description;
  bool reached = true;
  try {
    HttpReply r = http_client()->get(myapi);
    if (r.status >= 400) {
      kind = "HttpStatusError";
      description = pyfmt("HTTP status {}", r.status);
    } else {
      // Parsing checks the UTF-8 as well, and bounds the depth of what the
      // log and the candle reader walk later.
      return {parse_json_bounded<json>(r.body, "the price service's answer"), true};
    }
  } catch (const HttpError& e) {
    kind = "HttpError";
    description = e.what();
    reached = false;
  } catch (const InputError& e) {
    kind = "JsonDecodeError";
    description = e.what();
  } catch (const std::exception& e) {
    kind = "Error";
    description = e.what();
  }
  print("\ncc_getjsondata - exception:\n");
  print(strip_control(kind));
  print(strip_control(description));
  // The address may carry the caller's key in its api_key parameter, so it is printed only through
  // redact_url.
  print(redact_url(myapi));
  return {std::nullopt, reached};
}

// Declared ahead because hlpr_cc_getprices calls it before its definition; both signatures have to
// change together.
PriceHistoryFetch get_prices(const std::string& onecoin_in, const std::string& market_in,
                             const std::string& exchange_in, const std::string& interval, std::int64_t count,
                             std::int64_t ts_end, const std::string& cc_key);

}  // namespace

// Drops the `reached` flag, so callers cannot tell an unreachable service from a refused request.
std::optional<json> hlpr_cc_getjsondata(const std::string& myapi) { return fetch_json(myapi).answer; }

std::vector<CandleRow> hlpr_cc_getprices(const std::string& onecoin, const std::string& market,
                                         const std::string& exchange, const std::string& interval,
                                         std::int64_t count, std::int64_t ts_end, const std::string& cc_key) {
  return get_prices(onecoin, market, exchange, interval, count, ts_end, cc_key).rows;
}

namespace {

PriceHistoryFetch get_prices(const std::string& onecoin_in, const std::string& market_in,
                             const std::string& exchange_in, const std::string& interval, std::int64_t count,
                             std::int64_t ts_end, const std::string& cc_key) {
  const std::string exchange = to_upper(exchange_in);

  std::string market = market_in;
  // Only BINANCE keeps usdt as the market; for other exchanges, and for none, the request asks for
  // usd. The messages below then name the pair with USD.
  if (to_lower(market) == "usdt" && exchange != "BINANCE") market = "usd";

  std::string onecoin = onecoin_in;
  if (!exchange.empty()) {
    if (auto ex = diffcoinnames().find(exchange); ex != diffcoinnames().end()) {
      if (auto coin = ex->second.find(to_upper(onecoin)); coin != ex->second.end()) onecoin = coin->second;
    }
  }

  const IntervalParts parts = split_interval(interval);
  const std::string key_suffix = cc_key.empty() ? "" : pyfmt("&api_key={}", url_encode(cc_key));

  std::string path;
  if (parts.unit == "1d") {
    path = "/data/histoday";
  } else if (parts.unit == "1h") {
    path = "/data/histohour";
  } else if (parts.unit == "1m") {
    path = "/data/histominute";
  } else {
    print(
        "\nError:\nWrong value for 'xxxx_interval' in config file - must be 'xxd' or 'xxh' or "
        "'xxm'");
    print("(xx as number, d for day, h for hour, m for minute)\n");
    default_sleeper().sleep(5);
    // A configuration error: the program ends with a failure status.
    throw ExitRequest{1};
  }

  const std::string base = hlpr_cc_getbaseurl() + path;
  const std::string fsym = url_encode(onecoin);
  const std::string tsym = url_encode(to_upper(market));
  const std::string aggregate = url_encode(parts.aggregate);
  const std::string general_url =
      base + pyfmt("?fsym={0:s}&tsym={1:s}&limit={2:d}&aggregate={3:s}&toTs={4:d}{5:s}", fsym, tsym, count,
                   aggregate, ts_end, key_suffix);
  std::string first_url = general_url;
  // The first request is bound to the exchange through the 'e' parameter. With no exchange both
  // addresses are equal, and the second request simply repeats the first.
  if (!exchange.empty()) {
    first_url = base + pyfmt("?fsym={0:s}&tsym={1:s}&limit={2:d}&aggregate={3:s}&toTs={4:d}&e={5:s}{6:s}",
                             fsym, tsym, count, aggregate, ts_end, url_encode(exchange), key_suffix);
  }

  const std::string pairname = onecoin + "/" + to_upper(market);
  // Without an answer there is nothing to fall back on: the service is not
  // reached, and asking it again at once fails the same way.
  auto unreachable = [&] {
    print(pyfmt("  WARNING: CryptoCompare could not be reached - no candles of {}.", pairname));
    logger("qzhelper")
        ->info(pyfmt("ERROR  - couldn't get any historic prices for coin {0:s} - the service gave no answer",
                     strip_control(onecoin)));
    return PriceHistoryFetch{{}, true};
  };
  Fetched first = fetch_json(first_url);
  if (!first.reached) return unreachable();
  std::optional<json> answer = std::move(first.answer);
  // The exchange's answer counts only if it holds exactly the requested number of candles; 999
  // rows for a count of 1000 lead to the request without an exchange.
  const bool first_usable =
      is_success(answer) && count >= 0 && row_count(answer) == static_cast<std::size_t>(count);
  if (!first_usable) {
    // The wait has to come before the second request, which goes to the same service.
    if (reports_rate_limit(answer)) {
      print("  ERROR: Limit of maximal API calls exceeded on CryptoCompare");
      print("         waiting for 60 seconds ...");
      logger("qzhelper")->info("ERROR: Limit of maximal API calls exceeded on CryptoCompare");
      default_sleeper().sleep(60);
    }
    Fetched second = fetch_json(general_url);
    if (!second.reached) return unreachable();
    answer = std::move(second.answer);
    // Here any number of rows will do, so callers must go by the rows they receive and not by the
    // count they asked for.
    if (!is_success(answer)) {
      print(pyfmt("  WARNING: {} not found on CryptoCompare. Not able to monitor this pair.", pairname));
      auto log = logger("qzhelper");
      log->info(pyfmt("ERROR  - couldn't get any historic prices for coin {0:s} - API return was:",
                      strip_control(onecoin)));
      // Built only for a log that keeps it: the answer may be large.
      if (log->should_log(spdlog::level::info))
        log->info(strip_control(answer ? answer->dump(-1, ' ', false, json::error_handler_t::replace) : ""));
      return {};
    }
  }
  return {internal::convert_candles(*answer), false};
}

}  // namespace

// Gives the rows alone; a caller that must know whether the service was unreachable needs
// hlpr_cc_fetchallprices.
std::vector<CandleRow> hlpr_cc_getallprices(const std::string& onecoin, const std::string& market,
                                            const std::string& exchange, const std::string& interval,
                                            std::int64_t count, std::int64_t enddate2, std::int64_t period_s,
                                            const std::string& cc_key) {
  return hlpr_cc_fetchallprices(onecoin, market, exchange, interval, count, enddate2, period_s, cc_key).rows;
}

// Collects up to `count` candles ending at enddate2, newest chunk first. If the service becomes
// unreachable midway, the rows fetched so far are still tidied and returned, with `unreachable`
// set. A count of zero or less makes no request.
PriceHistoryFetch hlpr_cc_fetchallprices(const std::string& onecoin, const std::string& market,
                                         const std::string& exchange, const std::string& interval,
                                         std::int64_t count, std::int64_t enddate2, std::int64_t period_s,
                                         const std::string& cc_key) {
  PriceHistoryFetch out;
  std::vector<CandleRow>& rows = out.rows;
  std::int64_t missing = count;
  std::int64_t end = enddate2;
  while (missing > 0) {
    // With full answers, a count of 2500 is fetched as 1000, 1000 and 500.
    const std::int64_t count2 = missing > 1000 ? 1000 : missing;
    const std::int64_t start = end - count2 * period_s;
    if (helper::dbg_module >= 6) {
      print(pyfmt("fetching {0:d} candles from timestamps {1:d} to {2:d}", count2, start, end));
    }
    PriceHistoryFetch fetched =
        get_prices(to_upper(onecoin), to_upper(market), exchange, interval, count2, end, cc_key);
    // A service that did not answer needs no pacing and is not asked again.
    if (fetched.unreachable) {
      out.unreachable = true;
      break;
    }
    std::vector<CandleRow>& chunk = fetched.rows;
    // Paces the calls to the service, also after the last one.
    default_sleeper().sleep(3);
    // An empty chunk would leave both `missing` and `end` unchanged, so going on would repeat the
    // same request forever.
    if (chunk.empty()) break;
    if (helper::dbg_module >= 6) {
      print(pyfmt("ok - got {0:d} lines of data from timestamps {1:d} to {2:d}", chunk.size(),
                  chunk.front().time, chunk.back().time));
    }
    const auto received = static_cast<std::int64_t>(chunk.size());
    // Progress follows the rows received, not those requested. After 400 rows of 60 seconds each,
    // the next request ends 24000 seconds earlier.
    missing -= received;
    // Each chunk is older than everything fetched so far.
    chunk.insert(chunk.end(), rows.begin(), rows.end());
    rows = std::move(chunk);
    end -= received * period_s;
  }

  if (rows.empty()) {
    if (helper::dbg_module >= 2) {
      print("\nERROR - couldn't get any prices from " + host_of(hlpr_cc_getbaseurl()) + "\n");
    }
    return out;
  }

  // Drop every row that comes less than one candle after the row kept before
  // it; report every jump of more than one candle. Gaps stay gaps.
  std::int64_t timestamp_next = rows.front().time + period_s;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].time < timestamp_next) continue;
    if (rows[i].time > timestamp_next) {
      print(pyfmt("gap at {0:d}: old {1:d}, now {2:d} ...", kept, rows[kept - 1].time, rows[i].time));
    }
    timestamp_next = rows[i].time + period_s;
    // Compacts in place: `kept` never exceeds `i`, so no row is overwritten before it has been
    // read.
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
  return out;
}

}  // namespace qz
