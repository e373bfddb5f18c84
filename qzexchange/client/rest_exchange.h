// The shared core of the exchange clients: one REST flow for every exchange.
// It spaces requests by the exchange's published limits (LimitTable, one
// RateLimiter per limit, corrected by the counts the exchange's answers
// tell), sends them through an HttpClient with
// timeouts, backs off on 429/418, reads the answer with bounds (answer.h), maps
// server errors, keeps the exchange's clock offset (refreshed hourly and after
// a time stamp refusal, which is the one refusal answered by sending the same
// request again, up to kTimestampResends times), resolves symbols against
// the loaded markets, rounds order amounts and prices in decimal arithmetic,
// and sends an order once (what an answer that is not the order means, the
// account decides: ExchangeClient::place classes it).
//
// An adapter (binance.cpp, kucoin.cpp) derives from it and supplies what
// differs: the paths, how a request is signed, how an error answer is told,
// and how answers map to the unified types.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzexchange/client/exchange_client.h"
#include "qzexchange/client/published_limits.h"
#include "qzexchange/client/rate_limiter.h"
#include "qzhelper/http.h"

namespace qz {

struct RestCall {
  std::string method = "GET";
  std::string path;  // "/api/v3/depth"
  Params query;      // values unencoded; the core encodes them
  std::string body;  // sent as is (JSON for KuCoin)
  bool is_private = false;
  // The exchange's request weight, counted against the first published limit
  // when the exchange's table does not know the request.
  double weight = 1.0;
  // The path names one order: an answer "404 Not Found" means the exchange
  // holds no such order (OrderNotFound), whatever the body says.
  bool names_an_order = false;
};

struct RestLimits {
  const LimitTable* published = nullptr;  // the exchange's request limits
  double max_backoff_wait = 60;           // longer Retry-After: fail now, block until then
  int max_retries = 2;                    // GET retries after a 429 within max_backoff_wait
};

// A fresh client order id of this bot: its prefix kClientIdPrefix and 30
// random hex digits (32 characters, what both exchanges take).
std::string new_client_order_id();

class RestExchange : public ExchangeClient {
 public:
  void set_enable_rate_limit(bool on) override { enable_rate_limit_ = on; }
  bool enable_rate_limit() const override { return enable_rate_limit_; }
  void set_adjust_for_time_difference(bool on) override {
    adjust_time_ = on;
    exchange_minus_monotonic_ms_.reset();
  }
  // The exchange's clock less this computer's wall clock now: measured
  // against the monotonic clock, so that the wall clock set forward or back
  // since the measurement is taken into account at once (a stale offset put
  // the market's candle an hour off after such a step).
  std::optional<std::int64_t> time_offset_ms() const override;
  std::optional<std::int64_t> known_time_offset_ms() override;
  std::optional<std::int64_t> recent_time_offset_ms(double max_age) override;
  std::optional<double> rate_wait_until() const override;

  // How long a measured clock offset is trusted, in seconds.
  static constexpr double kTimeOffsetLifetime = 3600.0;
  // How often a request refused for its time stamp is sent again in a row,
  // each time after the exchange's clock was read anew.
  static constexpr int kTimestampResends = 3;
  const Markets& markets() const override { return markets_; }

 protected:
  RestExchange(ExchangeCredentials credentials, const ExchangeClientSettings& settings,
               const std::string& default_base_url, RestLimits limits);

  // The parsed answer of one call; throws the errors of errors.h.
  nlohmann::json send(const RestCall& call);

  // Builds the HTTP request: the adapter adds its signature and headers.
  // `query` is the percent-encoded query string ("" for none).
  virtual HttpRequest build_request(const RestCall& call, const std::string& query) = 0;
  // Throws the fitting error when an answer (already parsed; null when the
  // body was no JSON) reports one. Called for every status.
  virtual void check_answer(const RestCall& call, long status, const nlohmann::json& answer) = 0;
  // The exchange's clock in epoch milliseconds (a public call).
  virtual std::int64_t fetch_server_time_ms() = 0;
  // How long the exchange asks to wait when `reply` refuses a request for
  // the request rate; none when it does not refuse it so. By default HTTP
  // 429 (or 418, a ban) with Retry-After in seconds or as an HTTP date; a ban
  // without it until the end its message names ("banned until <ms>"); else
  // 10 s (a ban 120 s). A stated end is on the exchange's clock (its offset
  // when measured). At most three days. The wait is kept (on the monotonic
  // clock: a step of the wall clock neither brings it back nor cuts it), and
  // a read asked again after it when it is no longer than
  // RestLimits::max_backoff_wait.
  virtual std::optional<double> rate_limit_wait(const HttpReply& reply) const;
  // True when an answer refuses a signed request for its time stamp (outside
  // the exchange's window). Such a request was not carried out.
  virtual bool timestamp_refused(long status, const nlohmann::json& answer) const = 0;

  // Epoch milliseconds for a signature: the local clock, shifted by the
  // exchange's offset when time adjustment is on (measured when none is
  // known or the last is older than kTimeOffsetLifetime).
  std::int64_t now_ms();
  const ExchangeCredentials& credentials() const { return credentials_; }
  // AuthenticationError when key or secret is empty (no private call without them).
  void require_credentials() const;

  // The market of a unified symbol; loads the markets first if none are
  // loaded. BadSymbol when the exchange has no such market.
  const Market& market(const std::string& symbol);
  // The unified symbol of an exchange id ("ETHBTC" -> "ETH/BTC"); "" if unknown.
  std::string symbol_of(const std::string& exchange_id) const;
  void set_markets(Markets m);

  // Order values as decimal texts, rounded to the market's step (amount,
  // down) and tick (price, nearest); InvalidOrder for a value that is not
  // positive, that rounds to 0, or that is below the market's minimum.
  std::string amount_text(const Market& m, double amount) const;
  std::string price_text(const Market& m, double price) const;

  // `given`, checked to be a client order id both exchanges take (1 to 32
  // letters, digits, "-" or "_"), or a fresh one with the bot's prefix "qz"
  // when it is empty; InvalidOrder for any other.
  static std::string client_id_or_new(const std::string& given);

  const Clock& clock() const { return *clock_; }
  Sleeper& sleeper() { return *sleeper_; }
  const std::string& base_url() const { return base_url_; }

 private:
  ExchangeCredentials credentials_;
  std::string base_url_;
  std::shared_ptr<HttpClient> transport_;
  const Clock* clock_;
  Sleeper* sleeper_;
  RateLimiter limiter_;  // the block a refusal for the rate asks for (on the monotonic clock)
  RestLimits limits_;
  // One limiter per limit of limits_.published, in its order.
  std::vector<RateLimiter> published_;
  // Waits (through the sleeper) until `call` fits under every published
  // limit it counts against, then books it there.
  void keep_published_limits(const RestCall& call);
  // The limits of limits_.published that `call` counts against (by their
  // index), with what it counts.
  std::vector<std::pair<std::size_t, double>> charged_limits(const RestCall& call) const;
  // Takes the counts the exchange tells in the answer's headers to `call`.
  void take_counts(const RestCall& call, const HttpReply& reply);
  std::int64_t local_ms() const;
  // The monotonic clock less the wall clock now (ms).
  std::int64_t monotonic_minus_wall_ms() const;
  // Reads the exchange's clock and keeps the offset; false (logged) when it
  // cannot be read.
  bool measure_time_offset();

  bool enable_rate_limit_ = false;
  bool adjust_time_ = false;
  // The exchange's clock less the monotonic clock (ms), as last measured,
  // and the monotonic clock (s) of that measurement.
  std::optional<std::int64_t> exchange_minus_monotonic_ms_;
  double time_offset_at_ = 0.0;
  // The local clock (ms) as the last request left and as its answer came.
  std::pair<std::int64_t, std::int64_t> last_round_trip_{0, 0};
  Markets markets_;
  OrderedMap<std::string, std::string> symbols_by_id_;
};

// A header holding a whole number that is not negative ("7"); none when it
// is absent or holds anything else.
std::optional<double> header_number(const HttpReply& reply, std::string_view name);
// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") as epoch seconds; none for
// any other text.
std::optional<double> http_date(std::string_view text);

// `call` as the look-up of one order (see RestCall::names_an_order).
inline RestCall order_call(RestCall call) {
  call.names_an_order = true;
  return call;
}

// The ISO 8601 text of epoch milliseconds in UTC: "2017-07-12T03:21:59.559Z".
std::string iso8601(std::int64_t ms);

}  // namespace qz
