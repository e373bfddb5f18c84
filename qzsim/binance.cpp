/*
 * Answers a part of Binance's spot REST interface from a loopback server, using the markets,
 * balances, candles, books and orders held by the Exchange base. The constructor registers a
 * handler per method and path through route(). A request then takes the lock, may meet an injected
 * fault, is charged its weight, has its signature checked if the endpoint is signed, is held
 * against the order limits if it is a new order, and reaches its handler last. Handlers therefore
 * run with mutex_ held and must not lock it again unless it is recursive. Refusals carry a code
 * and a message in JSON.
 */
#include <nlohmann/json.hpp>

#include <cmath>

#include "qzexchange/client/decimal.h"
#include "qzexchange/client/signing.h"
#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "qzsim/exchange.h"

namespace qz::sim {

namespace {

using json = nlohmann::json;

// Builds the body clients parse on failure, such as {"code":-1121,"msg":"Invalid symbol."}, under
// the given HTTP status.
LoopbackAnswer error(int status, int code, const std::string& msg) {
  return LoopbackAnswer(status, json{{"code", code}, {"msg", msg}}.dump());
}

// Prices and quantities leave as JSON strings, as Binance sends them, so handlers pass doubles
// through here instead of storing JSON numbers.
std::string text(double d) { return decimal_text(d); }

// Used twice: as the interval of the daily order count and as the longest span allOrders accepts.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// The limits the exchange publishes in exchangeInfo's rateLimits and counts
// per interval: REQUEST_WEIGHT 6000 a minute (per IP), ORDERS 50 per 10
// seconds and 160,000 a day (per account).
constexpr double kWeightPerMinute = 6000;
constexpr double kOrdersPer10s = 50;
constexpr double kOrdersPerDay = 160'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kTenSecondsMs = 10'000;

// The weight the exchange's documentation gives each endpoint served here.
double request_weight(const RecordedRequest& r, const std::string& path) {
  if (path == "/api/v3/exchangeInfo" || path == "/api/v3/account" || path == "/api/v3/allOrders") return 20;
  // Asking for one symbol costs less than asking for all of them; openOrders below has the same
  // split, 6 against 80.
  if (path == "/api/v3/ticker/bookTicker") return r.has_param("symbol") ? 2 : 4;
  if (path == "/api/v3/klines") return 2;
  if (path == "/api/v3/openOrders") return r.has_param("symbol") ? 6 : 80;
  // A look-up weighs 4, placing and cancelling on the same path weigh 1.
  if (path == "/api/v3/order") return r.method == "GET" ? 4 : 1;
  if (path == "/api/v3/depth") {
    // The fallback of 100 has to match the default in the depth handler, so that the charge fits
    // the levels returned. A limit of 100 costs 5, 101 costs 25 and 5000 costs 250.
    const std::int64_t limit = r.has_param("limit") ? to_int(r.param("limit")) : 100;
    return limit <= 100 ? 5 : limit <= 500 ? 25 : limit <= 1000 ? 50 : 250;
  }
  return 1;
}

// Counts are kept as doubles; the cast makes 6000.0 print as "6000", where std::to_string on the
// double would give "6000.000000".
std::string whole(double d) { return std::to_string(static_cast<std::int64_t>(d)); }

// The three ended states win over the filled amount, so an order cancelled after a partial fill
// reads CANCELED. The filled amount decides just for the remaining states.
std::string status_text(const Order& o) {
  if (o.status == "closed") return "FILLED";
  if (o.status == "canceled") return "CANCELED";
  if (o.status == "expired") return "EXPIRED";
  return o.filled > 0.0 ? "PARTIALLY_FILLED" : "NEW";
}

}  // namespace

// The handlers registered here keep the this pointer and copies of the helper lambdas, because
// they run long after the constructor has returned. The object must therefore stay at its address
// while the server can still call them.
Binance::Binance(const Clock& clock, std::string key, std::string secret)
    : Exchange(clock, std::move(key), std::move(secret), "") {
  // The exchange's id has no separator: base "ETH" and quote "BTC" give "ETHBTC".
  auto id_of = [](const ListedMarket& m) { return m.base + m.quote; };
  // An id cannot be split back into base and quote by its text alone, so it is compared with the
  // ids of the listed markets. An unknown id gives an empty text, which callers must test before
  // they use the symbol.
  auto symbol_of_id = [this, id_of](const std::string& id) -> std::string {
    for (const ListedMarket& m : markets_) {
      if (id_of(m) == id) return m.base + "/" + m.quote;
    }
    return "";
  };
  // The common order object for placing, look-ups, cancels and lists. Placing and cancelling
  // rename its "time" to "transactTime" afterwards.
  auto order_json = [id_of, this](const Order& o) {
    const ListedMarket* m = market_by_symbol(o.symbol);
    // The stored id must begin with digits, since std::stoll throws otherwise. The quote amount is
    // filled times the order's price, so 2 filled at 0.05 gives 0.1, and it is computed from
    // o.price even for a market order, whose "price" field shows zeros.
    return json{{"symbol", m ? id_of(*m) : o.symbol},
                {"orderId", std::stoll(o.id)},
                {"clientOrderId", o.client_id},
                {"price", o.type == "market" ? "0.00000000" : o.price},
                {"origQty", o.amount},
                {"executedQty", text(o.filled)},
                {"cummulativeQuoteQty", text(o.filled * to_float(o.price))},
                {"status", status_text(o)},
                {"timeInForce", "GTC"},
                {"type", to_upper(o.type)},
                {"side", to_upper(o.side)},
                {"time", o.time_ms}};
  };
  // The checks of a signed call; an answer when it is refused.
  auto refuse = [this](const RecordedRequest& r) -> std::optional<LoopbackAnswer> {
    // The first failed check decides the answer: key, then presence of the signature, then its
    // value, then the time. Each failure raises refused_ by one.
    if (r.header("X-MBX-APIKEY") != key_) {
      ++refused_;
      return error(401, -2015, "Invalid API-key, IP, or permissions for action.");
    }
    // The last "&signature=" is searched for, and it must follow the question mark. At least one
    // parameter has to come before it, because the pattern includes the ampersand.
    const std::size_t q = r.target.find('?');
    const std::size_t s = r.target.rfind("&signature=");
    if (q == std::string::npos || s == std::string::npos || s < q) {
      ++refused_;
      return error(400, -1102, "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.");
    }
    // The signed text is what stands between the question mark and "&signature=": for
    // "?a=1&signature=ff" it is "a=1".
    const std::string payload = r.target.substr(q + 1, s - q - 1);
    // 11 is the length of "&signature=". All text after it is compared, so a parameter appended
    // behind the signature makes the comparison fail.
    if (hmac_sha256_hex(secret_, payload) != r.target.substr(s + 11)) {
      ++refused_;
      return error(400, -1022, "Signature for this request is not valid.");
    }
    // Without a timestamp the value is 0, which lies outside the window for an ordinary epoch
    // clock.
    const std::int64_t ts = r.has_param("timestamp") ? to_int(r.param("timestamp")) : 0;
    const std::int64_t window = r.has_param("recvWindow") ? to_int(r.param("recvWindow")) : 5000;
    const std::int64_t now = server_ms();
    // The bounds are uneven: less than one second ahead is accepted, and up to the window behind.
    // With now at 100000 and the default window of 5000, timestamps from 95000 to 100999 pass.
    if (ts >= now + 1000 || now - ts > window) {
      ++refused_;
      return error(400, -1021, "Timestamp for this request is outside of the recvWindow.");
    }
    return std::nullopt;
  };
  // The published limits: every request counts its weight, refused or not;
  // a new order counts against the order limits once its signature holds.
  // Past a limit the request is refused as the exchange refuses it: the
  // weight with -1003 and Retry-After until the minute ends, new orders with
  // -1015 and no Retry-After. Each answer tells the counts in the headers
  // the exchange sends.
  auto limited = [this, refuse](const RecordedRequest& r, const std::string& path, bool is_signed,
                                const Handle& handle) -> LoopbackAnswer {
    const std::int64_t now = server_ms();
    if (!count_against("REQUEST_WEIGHT", kMinuteMs, request_weight(r, path), kWeightPerMinute)) {
      // The wait is rounded up to whole seconds, 1500 ms to 2 and 1 ms to 1, so a client that
      // obeys it does not return before the minute has ended.
      const std::int64_t left = interval_left_ms(now, kMinuteMs);
      return error(429, -1003,
                   "Too much request weight used; current limit is " + whole(kWeightPerMinute) +
                       " request weight per 1 MINUTE. Please use WebSocket Streams for live updates to "
                       "avoid polling the API.")
          .header("Retry-After", std::to_string((left + 999) / 1000));
    }
    if (is_signed) {
      if (auto refused = refuse(r)) return *refused;
    }
    // Requests other than a new order finish here and leave the order counters alone.
    if (r.method != "POST" || path != "/api/v3/order") return carry_out(path, r, handle);
    // This reads the counter without raising it. With 49 orders counted the next one passes, with
    // 50 it is refused.
    if (counted("ORDERS_10S", kTenSecondsMs) + 1 > kOrdersPer10s) {
      return error(
          429, -1015,
          "Too many new orders; current limit is " + whole(kOrdersPer10s) + " orders per 10 SECOND.");
    }
    if (counted("ORDERS_1D", kDayMs) + 1 > kOrdersPerDay) {
      return error(429, -1015,
                   "Too many new orders; current limit is " + whole(kOrdersPerDay) + " orders per 1 DAY.");
    }
    // Both counters are raised after both tests have passed, so an order refused by the daily
    // limit takes no place in the 10-second count. The handler runs later, so an order it rejects
    // has been counted all the same.
    count_against("ORDERS_10S", kTenSecondsMs, 1, kOrdersPer10s);
    count_against("ORDERS_1D", kDayMs, 1, kOrdersPerDay);
    return carry_out(path, r, handle)
        .header("X-MBX-ORDER-COUNT-10S", whole(counted("ORDERS_10S", kTenSecondsMs)))
        .header("X-MBX-ORDER-COUNT-1D", whole(counted("ORDERS_1D", kDayMs)));
  };
  // Runs `handle` under the lock after faults (and, for signed calls, the checks).
  auto route = [this, limited](const std::string& method, const std::string& path, bool is_signed,
                               const Handle& handle) {
    // The key joins method and path, as in "GET /api/v3/order", because that path serves three
    // methods and would overwrite itself as a key alone.
    handlers_[method + " " + path] = handle;
    server_.on(method, path,
               [this, path, is_signed, limited, handle](const RecordedRequest& r) -> LoopbackAnswer {
                 // The lambda is called at once to bound the lock: mutex_ is released when it
                 // returns, before noted() receives the answer.
                 LoopbackAnswer answer = [&] {
                   std::lock_guard lock(mutex_);
                   // An injected fault is returned before anything is counted, so it costs no
                   // weight and lacks the weight header added below.
                   if (auto fault = take_fault(r.method, path)) return *fault;
                   return limited(r, path, is_signed, handle)
                       .header("X-MBX-USED-WEIGHT-1M", whole(counted("REQUEST_WEIGHT", kMinuteMs)));
                 }();
                 return noted(std::move(answer));
               });
  };

  // Unsigned, so a client can read the server's clock before it has to send a timestamp within the
  // window.
  route("GET", "/api/v3/time", false, [this](const RecordedRequest&) {
    return LoopbackAnswer(200, json{{"serverTime", server_ms()}}.dump());
  });

  route("GET", "/api/v3/exchangeInfo", false, [this, id_of](const RecordedRequest&) {
    json symbols = json::array();
    // Markets that are not trading stay in the list with status BREAK instead of disappearing from
    // it.
    for (const ListedMarket& m : markets_) {
      // The JSON library turns a brace list of pairs that start with a text into an object, so
      // "filters" becomes an array of three objects; the nesting of the braces decides this. An
      // empty maximum or minimum cost is sent as "0", so that the field still reads as a number.
      symbols.push_back(
          {{"symbol", id_of(m)},
           {"status", m.trading ? "TRADING" : "BREAK"},
           {"baseAsset", m.base},
           {"quoteAsset", m.quote},
           {"filters",
            {{{"filterType", "PRICE_FILTER"},
              {"minPrice", m.tick},
              {"maxPrice", m.max_price.empty() ? "0" : m.max_price},
              {"tickSize", m.tick}},
             {{"filterType", "LOT_SIZE"},
              {"minQty", m.min_amount},
              {"maxQty", m.max_amount.empty() ? "0" : m.max_amount},
              {"stepSize", m.step}},
             {{"filterType", "NOTIONAL"}, {"minNotional", m.min_cost.empty() ? "0" : m.min_cost}}}}});
    }
    return LoopbackAnswer(
        200, json{{"timezone", "UTC"}, {"serverTime", server_ms()}, {"symbols", symbols}}.dump());
  });

  route("GET", "/api/v3/ticker/bookTicker", false, [this, id_of, symbol_of_id](const RecordedRequest& r) {
    // Builds one ticker entry, or nothing when the market has no ticker; the first price goes out
    // as the bid, the second as the ask.
    auto one = [this](const std::string& id, const std::string& symbol) -> std::optional<json> {
      auto t = ticker_of(symbol);
      if (!t) return std::nullopt;
      return json{{"symbol", id},
                  {"bidPrice", text(t->first)},
                  {"bidQty", "1.0"},
                  {"askPrice", text(t->second)},
                  {"askQty", "1.0"}};
    };
    // A named symbol is answered with a single object, a request without one with an array.
    if (r.has_param("symbol")) {
      const std::string symbol = symbol_of_id(r.param("symbol"));
      auto t = symbol.empty() ? std::nullopt : one(r.param("symbol"), symbol);
      if (!t) return error(400, -1121, "Invalid symbol.");
      return LoopbackAnswer(200, t->dump());
    }
    json all = json::array();
    for (const ListedMarket& m : markets_) {
      // A market without a ticker is left out of the full list, whereas asking for it by name
      // gives an error.
      if (auto t = one(id_of(m), m.base + "/" + m.quote)) all.push_back(*t);
    }
    return LoopbackAnswer(200, all.dump());
  });

  route("GET", "/api/v3/account", true, [this](const RecordedRequest&) {
    json balances = json::array();
    for (const auto& [asset, b] : balances_) {
      // What the simulator stores as used is called locked in Binance's answer.
      balances.push_back(
          {{"asset", asset}, {"free", balance_text(b.free)}, {"locked", balance_text(b.used)}});
    }
    return LoopbackAnswer(200,
                          json{{"makerCommission", 10}, {"canTrade", true}, {"balances", balances}}.dump());
  });

  route("GET", "/api/v3/klines", false, [this, symbol_of_id](const RecordedRequest& r) {
    const std::string symbol = symbol_of_id(r.param("symbol"));
    if (symbol.empty()) return error(400, -1121, "Invalid symbol.");
    const std::int64_t start = r.has_param("startTime") ? to_int(r.param("startTime")) : 0;
    const std::int64_t limit = r.has_param("limit") ? to_int(r.param("limit")) : 500;
    json rows = json::array();
    for (const Ohlcv& c : candles_[symbol]) {
      // The limit counts rows already accepted, so candles before the start do not use it up. With
      // candles at 60000, 120000, 180000 and 240000, a start of 120000 and a limit of 2, the
      // middle two are returned.
      if (c[0] < static_cast<double>(start) || static_cast<std::int64_t>(rows.size()) >= limit) continue;
      // The seventh field is the closing time, the last millisecond of a one-minute candle: an
      // opening at 60000 closes at 119999.
      rows.push_back({static_cast<std::int64_t>(c[0]), text(c[1]), text(c[2]), text(c[3]), text(c[4]),
                      text(c[5]), static_cast<std::int64_t>(c[0]) + 59999, "0", 1, "0", "0", "0"});
    }
    return LoopbackAnswer(200, rows.dump());
  });

  route("GET", "/api/v3/depth", false, [this, symbol_of_id](const RecordedRequest& r) {
    const std::string symbol = symbol_of_id(r.param("symbol"));
    if (symbol.empty()) return error(400, -1121, "Invalid symbol.");
    const std::size_t limit = r.has_param("limit") ? static_cast<std::size_t>(to_int(r.param("limit"))) : 100;
    // The limit applies to bids and asks separately, so a limit of 5 can return ten levels. Levels
    // keep the order in which the book stores them.
    auto side = [limit](const std::vector<BookLevel>& levels) {
      json out = json::array();
      for (std::size_t i = 0; i < levels.size() && i < limit; ++i) {
        out.push_back({text(levels[i][0]), text(levels[i][1])});
      }
      return out;
    };
    const Book& b = books_[symbol];
    return LoopbackAnswer(200,
                          json{{"lastUpdateId", 1}, {"bids", side(b.bids)}, {"asks", side(b.asks)}}.dump());
  });

  // Checks run from the request's form through the market's state to the order itself, and the
  // first failure is the answer. Nothing is placed until all the checks in this handler have
  // passed; place() and place_market() then report their own refusals.
  route("POST", "/api/v3/order", true, [this, symbol_of_id, order_json](const RecordedRequest& r) {
    const std::string symbol = symbol_of_id(r.param("symbol"));
    if (symbol.empty()) return error(400, -1121, "Invalid symbol.");
    // The request's form, each fault with the code and words errors.md
    // gives it ("11xx - Request issues").
    const std::string type = r.param("type");
    if (type != "LIMIT" && type != "MARKET") return error(400, -1116, "Invalid orderType.");
    const bool market = type == "MARKET";
    if (r.param("side") != "BUY" && r.param("side") != "SELL") return error(400, -1117, "Invalid side.");
    if (r.has_param("newClientOrderId") && r.param("newClientOrderId").empty())
      return error(400, -1118, "New client order ID was empty.");
    if (r.param("quantity").empty())
      return error(400, -1102, "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed.");
    if (market) {
      // A market order names no price and no time in force.
      if (!r.param("timeInForce").empty())
        return error(400, -1114, "TimeInForce parameter sent when not required.");
      if (!r.param("price").empty()) return error(400, -1106, "Parameter 'price' sent when not required.");
    } else {
      if (r.param("timeInForce").empty()) {
        return error(400, -1102,
                     "Mandatory parameter 'timeInForce' was not sent, was empty/null, or malformed.");
      }
      if (r.param("price").empty())
        return error(400, -1102, "Mandatory parameter 'price' was not sent, was empty/null, or malformed.");
      // Good till cancelled is the one time in force it keeps orders by.
      if (r.param("timeInForce") != "GTC") return error(400, -1115, "Invalid timeInForce.");
    }
    // A non-empty text blocks new orders on all markets and is itself the message sent.
    if (!trading_refused_.empty()) return error(400, -2010, trading_refused_);
    if (!trades(symbol)) {
      note_closed_refusal(symbol);
      return error(400, -2010, "Market is closed.");
    }
    // A client order id may name one open order only.
    if (const Order* held = find_order("", r.param("newClientOrderId"), symbol);
        held && held->status == "open")
      return error(400, -2010, "Duplicate order sent.");
    // Filled in by the placing call, and read below just after the failure text has proved empty.
    Order placed;
    const std::string side = to_lower(r.param("side"));
    // An empty text means success; otherwise it is a keyword that the lines below translate into
    // Binance's code and message.
    const std::string failure =
        market
            ? place_market(symbol, side, r.param("quantity"), r.param("newClientOrderId"), placed)
            : place(symbol, side, r.param("price"), r.param("quantity"), r.param("newClientOrderId"), placed);
    if (failure == "insufficient")
      return error(400, -2010, "Account has insufficient balance for requested action.");
    if (failure == "tick") return error(400, -1013, "Filter failure: PRICE_FILTER");
    // Step size and smallest quantity belong to the same LOT_SIZE filter, so both failures share
    // one message.
    if (failure == "step" || failure == "min_amount") return error(400, -1013, "Filter failure: LOT_SIZE");
    if (failure == "min_cost") return error(400, -1013, "Filter failure: NOTIONAL");
    // Remaining keywords are reported as an invalid symbol, so a new keyword in the placing calls
    // needs its own line above this one.
    if (!failure.empty()) return error(400, -1121, "Invalid symbol.");
    json answer = order_json(placed);
    answer.erase("time");
    answer["transactTime"] = placed.time_ms;
    return LoopbackAnswer(200, answer.dump());
  });

  // Ids are numbered per market: a look-up or a cancel names the market.
  route("GET", "/api/v3/order", true, [this, symbol_of_id, order_json](const RecordedRequest& r) {
    Order* o = find_order(r.param("orderId"), r.param("origClientOrderId"), symbol_of_id(r.param("symbol")));
    // An order that exists but is not yet known gets the same answer as one that does not exist,
    // so a client cannot tell the two apart.
    if (o == nullptr || !known_yet(*o)) return error(400, -2013, "Order does not exist.");
    // This call gets the stored order itself and comes before looked_up() chooses what the answer
    // shows.
    on_lookup(*o);
    return LoopbackAnswer(200, order_json(looked_up(*o)).dump());
  });

  route("DELETE", "/api/v3/order", true, [this, symbol_of_id, order_json](const RecordedRequest& r) {
    // The text that blocks new orders blocks cancels too, here under -2011 instead of -2010.
    if (!trading_refused_.empty()) return error(400, -2011, trading_refused_);
    Order* o = find_order(r.param("orderId"), r.param("origClientOrderId"), symbol_of_id(r.param("symbol")));
    // An order that has already ended is answered like an unknown one, so a repeated cancel fails
    // with -2011.
    if (o == nullptr || o->status != "open") return error(400, -2011, "Unknown order sent.");
    // Must come before order_json(), so that the answer is built from the order after the cancel;
    // o->ended_ms is read below for the same reason.
    cancel(*o);
    // The cancel names the order's client id in origClientOrderId; its
    // clientOrderId is the cancel's own (given, or made by the exchange).
    json answer = order_json(*o);
    answer.erase("time");
    // The counter moves on just when the client gave no id: standing at 4, it yields "cancel5".
    const std::string cancel_id = r.param("newClientOrderId").empty() ? "cancel" + std::to_string(++cancels_)
                                                                      : r.param("newClientOrderId");
    answer["origClientOrderId"] = o->client_id;
    answer["clientOrderId"] = cancel_id;
    answer["transactTime"] = o->ended_ms;
    return LoopbackAnswer(200, answer.dump());
  });

  route("GET", "/api/v3/openOrders", true, [this, symbol_of_id, order_json](const RecordedRequest& r) {
    // Without a symbol: every market's open orders.
    const bool all = !r.has_param("symbol");
    const std::string symbol = all ? "" : symbol_of_id(r.param("symbol"));
    // An unknown symbol also maps to an empty text, so the separate flag keeps it from being taken
    // as a request for all markets.
    if (!all && symbol.empty()) return error(400, -1121, "Invalid symbol.");
    json out = json::array();
    for (const Order& o : orders_) {
      // listed() can hold an order back from this list, and as_seen() supplies the version of it
      // that is shown.
      if ((all || o.symbol == symbol) && listed(o)) out.push_back(order_json(as_seen(o, true)));
    }
    return LoopbackAnswer(200, out.dump());
  });

  // The account's orders of one market, open and ended, oldest first; a
  // span of at most 24 hours.
  route("GET", "/api/v3/allOrders", true, [this, symbol_of_id, order_json](const RecordedRequest& r) {
    const std::string symbol = symbol_of_id(r.param("symbol"));
    if (symbol.empty()) return error(400, -1121, "Invalid symbol.");
    const std::int64_t now = server_ms();
    // Without an end the span runs to now, and without a start it begins one day before the end. A
    // start two days ago without an end is therefore refused, while a span of exactly 24 hours
    // passes.
    const std::int64_t end = r.has_param("endTime") ? to_int(r.param("endTime")) : now;
    const std::int64_t start = r.has_param("startTime") ? to_int(r.param("startTime")) : end - kDayMs;
    if (end - start > kDayMs) return error(400, -1127, "More than 24 hours between startTime and endTime.");
    const std::int64_t limit = r.has_param("limit") ? to_int(r.param("limit")) : 500;
    json out = json::array();
    for (const Order& o : history(symbol, start, end)) {
      // Stopping at the limit keeps the first entries history() returns and cuts off the later
      // ones.
      if (static_cast<std::int64_t>(out.size()) >= limit) break;
      out.push_back(order_json(o));
    }
    return LoopbackAnswer(200, out.dump());
  });
}

// Sets the message with which placing and cancelling are refused from now on; an empty text allows
// both again. The lock is needed because the handlers read the text under the same mutex.
void Binance::refuse_trading(std::string words) {
  std::lock_guard lock(mutex_);
  trading_refused_ = std::move(words);
}

// Builds a rate refusal for the caller without counting or recording anything. Fractions round up:
// 1.2 seconds gives a Retry-After of 2. For status 418 the message also names the end of the ban
// on the server's clock in milliseconds, in this example now + 1200.
LoopbackAnswer Binance::rate_refusal(double seconds, int status) const {
  const std::string wait = std::to_string(static_cast<std::int64_t>(std::ceil(seconds)));
  if (status == 418) {
    const std::int64_t until = server_ms() + static_cast<std::int64_t>(std::ceil(seconds * 1000.0));
    return error(418, -1003,
                 "Way too much request weight used; IP banned until " + std::to_string(until) +
                     ". Please use WebSocket Streams for live updates to avoid bans.")
        .header("Retry-After", wait);
  }
  return error(status, -1003,
               "Too much request weight used; current limit is 1200 request weight per 1 MINUTE. Please use "
               "WebSocket Streams for live updates to avoid polling the API.")
      .header("Retry-After", wait);
}

}  // namespace qz::sim
