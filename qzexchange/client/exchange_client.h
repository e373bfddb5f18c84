// The exchange-API client: one object per exchange account, built from the
// exchange's id, through which every request to the exchange goes. Calls block
// until the exchange has answered; failures are the errors of errors.h.
//
//   auto client = qz::make_exchange_client("binance", {.apiKey = k, .secret = s});
//   client->set_enable_rate_limit(true);
//   client->load_markets();
//   qz::OrderBook book = client->fetch_order_book("ETH/BTC", 50);
//
// Symbols are the unified "BASE/QUOTE" form; a symbol that is not among the
// loaded markets is a BadSymbol error. Amounts and prices of orders are rounded
// to the market's lot step (down) and price tick (nearest) in decimal arithmetic.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzexchange/client/errors.h"
#include "qzexchange/client/types.h"
#include "qzhelper/side.h"

namespace qz {

class Clock;
class Sleeper;
class HttpClient;

// What a placement's request came to, as the client reads the exchange's
// answer (nothing looked up).
// Its implicit moves are noexcept as its members' are; clang-tidy 14 looks
// into the JSON record's noexcept move and reports what that calls.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct PlacementOutcome {
  enum class Kind {
    taken,          // the exchange's answer holds the order: `record`
    refused,        // surely not there: an order rule, the symbol, the key, a refused time stamp, or not sent
    rate_refused,   // refused for the request rate before it was looked at
    funds_refused,  // refused for funds: an earlier copy of the request may have taken them
    repeated_id,    // refused as a repeated client order id: an earlier copy stands under it
    market_closed,  // refused: the market is not trading now (Binance "Market is closed.", KuCoin 400600)
    // Anything else: no answer, a server error, an answer that cannot be
    // read or names no rule, a stop during one of the client's waits. The
    // exchange may hold the order.
    unknown,
  };
  Kind kind = Kind::unknown;
  OrderRecord record;           // taken
  std::string failure_kind;     // the others: the client's failure ("InsufficientFunds", "BotStopped")
  std::string failure_message;  // and its words
  std::string words;            // rate_refused, market_closed: the exchange's own words
  std::exception_ptr error;     // the failure as it was thrown
  // "kind: message", as the console and the log say it.
  std::string failure() const { return failure_kind + ": " + failure_message; }
};

class ExchangeClient {
 public:
  virtual ~ExchangeClient() = default;

  virtual std::string id() const = 0;    // "binance"
  virtual std::string name() const = 0;  // display name, "Binance"

  // Spaces requests by the exchange's published limits (off by default).
  virtual void set_enable_rate_limit(bool on) = 0;
  virtual bool enable_rate_limit() const = 0;
  // Signs requests with the exchange's clock (off by default): asks its time
  // at the next private request, again after an hour and at once after the
  // exchange refused a request for its time stamp (that request, surely not
  // carried out, is then sent again newly signed, up to three times in a
  // row).
  virtual void set_adjust_for_time_difference(bool on) = 0;
  // The exchange's clock minus ours in milliseconds, as last measured; none
  // before the first measurement or without time adjustment.
  virtual std::optional<std::int64_t> time_offset_ms() const { return std::nullopt; }
  // The same, measured first (a public call) when none is known yet and time
  // adjustment is on: what the market's "now" is read from before any
  // private request went out (paper mode sends none). None when the
  // exchange's clock cannot be read.
  virtual std::optional<std::int64_t> known_time_offset_ms() { return time_offset_ms(); }
  // The same, measured anew first (a public call) when time adjustment is on
  // and the last measurement is more than `max_age` seconds old (on the
  // monotonic clock): an exchange's clock may drift from this computer's by
  // seconds within the hour. The last offset when its clock cannot be read.
  virtual std::optional<std::int64_t> recent_time_offset_ms(double /*max_age*/) {
    return known_time_offset_ms();
  }

  // Until when (epoch seconds) the exchange asked not to be asked (a rate
  // refusal, a ban), while that lies ahead; none otherwise. The wait is kept
  // as a length of time (on the monotonic clock) and given as the wall time
  // it ends at now: a step of the wall clock moves this by as much.
  virtual std::optional<double> rate_wait_until() const { return std::nullopt; }

  // Loads (again) and returns the markets; `markets()` is the last loaded map.
  virtual const Markets& load_markets() = 0;
  virtual const Markets& markets() const = 0;

  // What the account can trade with: the balances its orders draw on.
  virtual Balances fetch_balance() = 0;
  // What the last fetch_balance found held where the account's orders never
  // draw on it (KuCoin's high-frequency trade account); nothing by default.
  virtual UntradedFunds untraded_funds() const { return {}; }
  virtual Tickers fetch_tickers() = 0;
  virtual Ticker fetch_ticker(const std::string& symbol) = 0;
  // Up to `limit` candles of `timeframe` ("1m" ... "1d") from `since_ms` on, oldest first.
  virtual std::vector<Ohlcv> fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                         std::int64_t since_ms, std::int64_t limit) = 0;
  virtual OrderBook fetch_order_book(const std::string& symbol, int depth) = 0;

  // `type` "limit" or "market"; `side` "buy" or "sell". The order is sent
  // once, with `client_order_id` (one of its own, prefixed "qz", when empty),
  // which the caller has written down before. The answer that holds the
  // order is returned; any other answer, or none, is thrown as the client's
  // error (errors.h). Nothing is looked up here: `place` classes what came
  // back, and the caller decides what each class means.
  virtual OrderRecord create_order(const std::string& symbol, const std::string& type, Side side,
                                   double amount, double price, const std::string& client_order_id = "") = 0;
  // create_order, its outcome classed once (PlacementOutcome): only an
  // answer that says the order is surely not there is a refusal; anything
  // not classed (a lost, unreadable or unknown answer, a stop in one of the
  // client's waits) is unknown. Never throws what create_order throws.
  PlacementOutcome place(const std::string& symbol, const std::string& type, Side side, double amount,
                         double price, const std::string& client_order_id);
  // Exchanges that need the pair to find an order fail with an ExchangeError without it.
  virtual OrderRecord fetch_order(const std::string& id, const std::string& symbol = "") = 0;
  // The order by the client order id it was sent with; OrderNotFound when the
  // exchange holds none.
  virtual OrderRecord fetch_order_by_client_id(const std::string& client_order_id,
                                               const std::string& symbol) = 0;
  virtual std::vector<OrderRecord> fetch_open_orders(const std::string& symbol) = 0;
  // Every open order of the account, of every market, in one listing (both
  // exchanges offer it: one request, or one per page of the answer).
  virtual std::vector<OrderRecord> fetch_all_open_orders() = 0;
  virtual OrderRecord cancel_order(const std::string& id, const std::string& symbol = "") = 0;
  // The order sent with `client_order_id` cancelled by that id (both
  // exchanges take it): an order whose exchange id is not known yet (its
  // placement's answer was lost) can still be cancelled.
  virtual OrderRecord cancel_order_by_client_id(const std::string& client_order_id,
                                                const std::string& symbol) = 0;
  // The account's orders of `symbol` that the exchange's order history
  // holds, created from `since_ms` on for one day (kHistorySpanMs): open
  // and ended ones on Binance (allOrders), settled ones on KuCoin (its list
  // of done orders; an active one is found by its client order id). This
  // is where an order is found that a look-up no longer knows: KuCoin's
  // look-up by client order id knows active orders only, and an order
  // purged from the records (cancelled on the exchange's site) stays in the
  // history when something of it filled. Bounded: one page of 1000
  // (Binance), or 20 pages of 500 (KuCoin).
  virtual std::vector<OrderRecord> fetch_order_history(const std::string& symbol, std::int64_t since_ms) = 0;
  // The first order of that history `wanted` takes, searched page by page
  // as the pages come: the search stops at the page that holds it, so an
  // order named early is found however long the history. None when the
  // whole history holds no such order; a history longer than the bound
  // throws when the order was not found within it (it stays unknown).
  virtual std::optional<OrderRecord> find_in_order_history(
      const std::string& symbol, std::int64_t since_ms,
      const std::function<bool(const OrderRecord&)>& wanted);

  // The one search for a placed order in the history of its pair from
  // `since_ms` (on the exchange's clock): by the exchange's `id` when it is
  // known, else by the client order id it was sent with. The history is the
  // pair's own, so an id names one order there; a client id names it only
  // while the id is not known: a placement carried twice may stand as two
  // orders under one client id, and the twin of an order is not that order.
  std::optional<OrderRecord> find_placed_in_history(const std::string& symbol, std::int64_t since_ms,
                                                    const std::string& id,
                                                    const std::string& client_order_id);

  // The span of one history read: Binance answers at most a day at a time.
  static constexpr std::int64_t kHistorySpanMs = 24LL * 3600 * 1000;
};

struct ExchangeCredentials {
  std::string apiKey;
  std::string secret;
  std::string password;  // KuCoin's pass phrase
};

// Where and how a client talks to its exchange. Empty / null members take the
// defaults: the exchange's real address, libcurl with timeouts, the system
// clock and sleeper.
struct ExchangeClientSettings {
  std::string base_url;
  std::shared_ptr<HttpClient> transport{};
  Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
};

// The ids that have a client: "binance", "kucoin".
const std::vector<std::string>& supported_exchanges();

// A client for one of supported_exchanges() (exact id); anything else throws
// std::invalid_argument. Without credentials only public calls work.
std::unique_ptr<ExchangeClient> make_exchange_client(const std::string& id,
                                                     const ExchangeCredentials& credentials,
                                                     const ExchangeClientSettings& settings = {});

}  // namespace qz
