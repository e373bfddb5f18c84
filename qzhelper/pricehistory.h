// Client of the CryptoCompare price-history service: single requests
// (hlpr_cc_getjsondata, hlpr_cc_getprices) and the chunked download of a
// history of any length (hlpr_cc_getallprices).
//
//   auto rows = qz::hlpr_cc_getallprices("eth", "btc", "BINANCE", "1h", 2500,
//                                        1700000000, 3600, cc_key);
//
// Requests go to hlpr_cc_getbaseurl() (the real service unless changed) with
// the HTTP client set by hlpr_cc_sethttpclient (libcurl with 10 s connect and
// 60 s total timeouts unless changed); tests point both at a loopback server.
// Waits go through qz::default_sleeper(). The API key never appears in
// printed or logged text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/candle_row.h"
#include "qzhelper/http.h"

namespace qz {

// The service answered "Success" but its candles cannot be read.
class PriceHistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kCryptoCompareBaseUrl = "https://min-api.cryptocompare.com";

// Process-wide service address ("http://" or "https://" and a host, optionally
// a port and a path prefix; a trailing "/" is dropped). Anything else throws
// std::invalid_argument and keeps the old address. An empty text restores the
// real service.
void hlpr_cc_setbaseurl(const std::string& url);
std::string hlpr_cc_getbaseurl();
// Process-wide HTTP client for the service; nullptr restores the default.
void hlpr_cc_sethttpclient(std::shared_ptr<HttpClient> client);

// GET `myapi` and parse the body as JSON. Any failure (transport, timeout,
// HTTP error status, a body past 64 MiB, bad UTF-8 or JSON, JSON nested
// deeper than 64 levels) prints four lines, the URL with its
// key redacted, and gives std::nullopt.
std::optional<nlohmann::json> hlpr_cc_getjsondata(const std::string& myapi);

// Up to `count` candles of `onecoin`/`market` ending at `ts_end`, oldest
// first; empty when the service had no usable answer. A first request that
// gets no answer at all (no connection, a timeout, a TLS failure) is not
// repeated: the warning says the service could not be reached. `interval` is a number
// and a unit letter d, h or m ("1d", "4h", "15m"); another unit ends the
// program (ExitRequest{1}), text without both a number and a unit throws
// std::invalid_argument. Candles the service sends but cannot be read throw
// PriceHistoryError; a candle whose time is no whole number of seconds from
// 1970 to 9999 is skipped with a log line.
std::vector<CandleRow> hlpr_cc_getprices(const std::string& onecoin, const std::string& market,
                                         const std::string& exchange, const std::string& interval,
                                         std::int64_t count, std::int64_t ts_end, const std::string& cc_key);

// `count` candles ending at `enddate2`, fetched backwards in chunks of at most
// 1000 with a 3-second wait after each; rows closer than `period_s` to the row
// before them are dropped and gaps are reported, never filled. A request that
// gets no answer at all ends the download at once, without the wait.
std::vector<CandleRow> hlpr_cc_getallprices(const std::string& onecoin, const std::string& market,
                                            const std::string& exchange, const std::string& interval,
                                            std::int64_t count, std::int64_t enddate2, std::int64_t period_s,
                                            const std::string& cc_key);

// hlpr_cc_getallprices, telling a service that could not be reached from one
// that had nothing to give: `unreachable` when a request got no answer at all;
// `rows` then holds the chunks that came before it.
struct PriceHistoryFetch {
  std::vector<CandleRow> rows;
  bool unreachable = false;
};
PriceHistoryFetch hlpr_cc_fetchallprices(const std::string& onecoin, const std::string& market,
                                         const std::string& exchange, const std::string& interval,
                                         std::int64_t count, std::int64_t enddate2, std::int64_t period_s,
                                         const std::string& cc_key);

}  // namespace qz
