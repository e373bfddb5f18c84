#include "qzexchange/client/binance_answers.h"

#include "qzexchange/client/answer.h"
#include "qzexchange/client/decimal.h"
#include "qzexchange/client/errors.h"
#include "qzexchange/client/rest_exchange.h"
#include "qzhelper/strings.h"

namespace qz::binance {

using json = nlohmann::json;

namespace {

std::string status_of(const std::string& s) {
  // PENDING_CANCEL (documented as unused): a cancel asked for, the order
  // still on the book.
  if (s == "NEW" || s == "PARTIALLY_FILLED" || s == "PENDING_NEW" || s == "PENDING_CANCEL") return "open";
  if (s == "FILLED") return "closed";
  if (s == "CANCELED") return "canceled";
  if (s == "EXPIRED" || s == "EXPIRED_IN_MATCH") return "expired";
  if (s == "REJECTED") return "rejected";
  return to_lower(s);
}

// A filter's upper limit; the exchange writes 0 for "no limit".
std::string upper_limit(const json& filter, const char* key, const std::string& what) {
  auto it = filter.find(key);
  if (it == filter.end()) return "";
  const std::string text = text_at(*it, what + " " + key);
  try {
    return compare_decimal(text, "0") > 0 ? text : "";
  } catch (const std::invalid_argument&) {
    throw BadResponse(what + " " + key + ": '" + strip_control(text.substr(0, 40)) +
                      "' is no decimal number");
  }
}

}  // namespace

Markets parse_markets(const json& answer) {
  const std::string what = "binance exchangeInfo";
  Markets markets;
  for (const json& s : array_at(field(answer, "symbols", what), what + " symbols")) {
    Market m;
    m.id = text_at(field(s, "symbol", what), what + " symbol");
    m.base = text_at(field(s, "baseAsset", what), what + " baseAsset");
    m.quote = text_at(field(s, "quoteAsset", what), what + " quoteAsset");
    m.symbol = m.base + "/" + m.quote;
    m.active = text_at(field(s, "status", what), what + " status") == "TRADING";
    if (auto f = s.find("filters"); f != s.end()) {
      for (const json& filter : array_at(*f, what + " filters")) {
        const std::string type = text_at(field(filter, "filterType", what), what + " filterType");
        if (type == "PRICE_FILTER") {
          m.price_tick = text_at(field(filter, "tickSize", what), what + " tickSize");
          m.max_price = upper_limit(filter, "maxPrice", what);
        } else if (type == "LOT_SIZE") {
          m.amount_step = text_at(field(filter, "stepSize", what), what + " stepSize");
          m.min_amount = text_at(field(filter, "minQty", what), what + " minQty");
          m.max_amount = upper_limit(filter, "maxQty", what);
        } else if (type == "MIN_NOTIONAL" || type == "NOTIONAL") {
          m.min_cost = text_at(field(filter, "minNotional", what), what + " minNotional");
        }
      }
    }
    markets[m.symbol] = m;
  }
  return markets;
}

Ticker parse_book_ticker(const json& t, const std::string& symbol) {
  const std::string what = "binance bookTicker " + symbol;
  return Ticker{symbol, number_at(field(t, "bidPrice", what), what + " bidPrice"),
                number_at(field(t, "askPrice", what), what + " askPrice")};
}

Tickers parse_book_tickers(const json& answer, const SymbolLookup& symbol_of) {
  const std::string what = "binance bookTicker";
  Tickers tickers;
  for (const json& t : array_at(answer, what)) {
    const std::string symbol = symbol_of(text_at(field(t, "symbol", what), what + " symbol"));
    if (symbol.empty()) continue;
    tickers[symbol] = parse_book_ticker(t, symbol);
  }
  return tickers;
}

Balances parse_account(const json& answer) {
  const std::string what = "binance account";
  Balances balances;
  for (const json& b : array_at(field(answer, "balances", what), what + " balances")) {
    const std::string asset = text_at(field(b, "asset", what), what + " asset");
    BalanceEntry e;
    e.free = number_at(field(b, "free", what), what + " free");
    e.used = number_at(field(b, "locked", what), what + " locked");
    e.total = e.free + e.used;
    balances[asset] = e;
  }
  return balances;
}

std::vector<Ohlcv> parse_klines(const json& answer) {
  const std::string what = "binance klines";
  std::vector<Ohlcv> rows;
  for (const json& k : array_at(answer, what)) {
    if (!k.is_array() || k.size() < 6) throw BadResponse(what + ": a candle has fewer than six values");
    rows.push_back({static_cast<double>(integer_at(k[0], what + " open time")),
                    number_at(k[1], what + " open"), number_at(k[2], what + " high"),
                    number_at(k[3], what + " low"), number_at(k[4], what + " close"),
                    number_at(k[5], what + " volume")});
  }
  return rows;
}

OrderBook parse_depth(const json& answer, int depth) {
  const std::string what = "binance depth";
  OrderBook book;
  book.bids = book_levels(field(answer, "bids", what), depth, what + " bids");
  book.asks = book_levels(field(answer, "asks", what), depth, what + " asks");
  return book;
}

OrderRecord parse_order(const json& o, const SymbolLookup& symbol_of) {
  const std::string what = "binance order";
  OrderRecord r;
  r["id"] = std::to_string(integer_at(field(o, "orderId", what), what + " orderId"));
  // A cancel's answer names the cancelled order's client id in
  // origClientOrderId; its clientOrderId is the cancel request's own.
  const char* client_key = o.contains("origClientOrderId") ? "origClientOrderId" : "clientOrderId";
  r["clientOrderId"] = o.contains(client_key) ? text_at(o[client_key], what + " " + client_key) : "";
  std::int64_t ts = 0;
  if (o.contains("time")) {
    ts = integer_at(o["time"], what + " time");
  } else if (o.contains("transactTime")) {
    ts = integer_at(o["transactTime"], what + " transactTime");
  }
  r["timestamp"] = ts;
  r["datetime"] = ts > 0 ? iso8601(ts) : "";
  const std::string id = text_at(field(o, "symbol", what), what + " symbol");
  const std::string symbol = symbol_of(id);
  r["symbol"] = symbol.empty() ? id : symbol;
  r["type"] = to_lower(text_at(field(o, "type", what), what + " type"));
  r["side"] = to_lower(text_at(field(o, "side", what), what + " side"));
  r["price"] = number_at(field(o, "price", what), what + " price");
  const double amount = number_at(field(o, "origQty", what), what + " origQty");
  const double filled = number_at(field(o, "executedQty", what), what + " executedQty");
  r["amount"] = amount;
  r["filled"] = filled;
  r["remaining"] = amount - filled;
  // Some historical orders have a negative cummulativeQuoteQty: the cost is
  // not known (their fill and status still are).
  const double cost = o.contains("cummulativeQuoteQty")
                          ? number_at(o["cummulativeQuoteQty"], what + " cummulativeQuoteQty")
                          : -1.0;
  r["cost"] = cost >= 0.0 ? json(cost) : json(nullptr);
  r["status"] = status_of(text_at(field(o, "status", what), what + " status"));
  return r;
}

namespace {

// Binance's documentation, repository binance/binance-spot-api-docs, commit
// 6384f04e5e9d9c4d02c350591c3055daa4c79436. Its rest-api.md, "HTTP Return
// Codes": "HTTP 4XX return codes are used for malformed requests; the issue
// is on the sender's side", 429 and 418 for the request rate, and "HTTP 5XX
// return codes are used for internal errors; ... the execution status is
// UNKNOWN and could have been a success".
constexpr const char* k10xx = "errors.md, 10xx - General Server or Network issues";
constexpr const char* k11xx = "errors.md, 11xx - Request issues";
constexpr const char* kMessages =
    "errors.md, Messages for -1010 ERROR_MSG_RECEIVED, -2010 NEW_ORDER_REJECTED, and -2011 CANCEL_REJECTED";
constexpr const char* k20xx = "errors.md, 11xx - Request issues, -2010 to -2026";

using C = ErrorClass;

constexpr bool kWords = true;      // the words decide the class of a shared code
constexpr bool kAnyWords = false;  // the code decides, whatever its words

// The words a row gives are the documented ones (the first of a code's);
// "%s" stands where the exchange fills something in.
constexpr DocumentedError kDocumented[] = {
    {-1000, "An unknown error occurred while processing the request.", kAnyWords, 500, C::unknown, k10xx},
    {-1001, "Internal error; unable to process your request. Please try again.", kAnyWords, 500, C::unknown,
     k10xx},
    {-1002, "You are not authorized to execute this request.", kAnyWords, 401, C::refused_key, k10xx},
    {-1003, "Too many requests queued.", kAnyWords, 429, C::rate, k10xx},
    {-1003,
     "Way too much request weight used; IP banned until %s. Please use WebSocket Streams for live "
     "updates to avoid bans.",
     kAnyWords, 418, C::rate, k10xx},
    {-1006, "An unexpected response was received from the message bus. Execution status unknown.", kAnyWords,
     500, C::unknown, k10xx},
    {-1007,
     "Timeout waiting for response from backend server. Send status unknown; execution status unknown.",
     kAnyWords, 503, C::unknown, k10xx},
    {-1008, "Server is currently overloaded with other requests. Please try again in a few minutes.",
     kAnyWords, 503, C::unknown, k10xx},
    // ERROR_MSG_RECEIVED and NEW_ORDER_REJECTED: the matching engine's words
    // decide. Those of the funds, of a client id in use and of a market not
    // trading are no plain refusal; any other refuses the order.
    {-1010, "Account has insufficient balance for requested action.", kWords, 400, C::funds, kMessages},
    {-1010, "Duplicate order sent.", kWords, 400, C::repeated_id, kMessages},
    {-1010, "Market is closed.", kWords, 400, C::market_closed, kMessages},
    {-1010, "Unsupported order combination", kAnyWords, 400, C::refused, kMessages},
    {-1013, "Filter failure: NOTIONAL", kAnyWords, 400, C::refused, k10xx},  // the request's filters
    {-1014, "Unsupported order combination.", kAnyWords, 400, C::refused, k10xx},
    {-1015, "Too many new orders.", kAnyWords, 429, C::rate, k10xx},
    {-1016, "This service is no longer available.", kAnyWords, 503, C::unknown, k10xx},
    {-1020, "This operation is not supported.", kAnyWords, 400, C::refused, k10xx},
    {-1021, "Timestamp for this request is outside of the recvWindow.", kAnyWords, 400, C::refused_time,
     k10xx},
    {-1022, "Signature for this request is not valid.", kAnyWords, 400, C::refused_key, k10xx},
    {-1100, "Illegal characters found in a parameter.", kAnyWords, 400, C::refused, k11xx},
    {-1101, "Too many parameters sent for this endpoint.", kAnyWords, 400, C::refused, k11xx},
    {-1102, "A mandatory parameter was not sent, was empty/null, or malformed.", kAnyWords, 400, C::refused,
     k11xx},
    {-1103, "An unknown parameter was sent.", kAnyWords, 400, C::refused, k11xx},
    {-1104, "Not all sent parameters were read.", kAnyWords, 400, C::refused, k11xx},
    {-1105, "A parameter was empty.", kAnyWords, 400, C::refused, k11xx},
    {-1106, "A parameter was sent when not required.", kAnyWords, 400, C::refused, k11xx},
    {-1108, "Parameter '%s' overflowed.", kAnyWords, 400, C::refused, k11xx},
    {-1111, "Precision is over the maximum defined for this asset.", kAnyWords, 400, C::refused, k11xx},
    {-1112, "No orders on book for symbol.", kAnyWords, 400, C::refused, k11xx},
    {-1114, "TimeInForce parameter sent when not required.", kAnyWords, 400, C::refused, k11xx},
    {-1115, "Invalid timeInForce.", kAnyWords, 400, C::refused, k11xx},
    {-1116, "Invalid orderType.", kAnyWords, 400, C::refused, k11xx},
    {-1117, "Invalid side.", kAnyWords, 400, C::refused, k11xx},
    {-1118, "New client order ID was empty.", kAnyWords, 400, C::refused, k11xx},
    {-1119, "Original client order ID was empty.", kAnyWords, 400, C::refused, k11xx},
    {-1121, "Invalid symbol.", kAnyWords, 400, C::refused_symbol, k11xx},
    {-1128, "Combination of optional parameters invalid.", kAnyWords, 400, C::refused, k11xx},
    {-1130, "Invalid data sent for a parameter.", kAnyWords, 400, C::refused, k11xx},
    {-1134, "strategyType was less than 1000000.", kAnyWords, 400, C::refused, k11xx},
    {-1145, "cancelRestrictions has to be either ONLY_NEW or ONLY_PARTIALLY_FILLED.", kAnyWords, 400,
     C::refused, k11xx},
    {-2010, "Account has insufficient balance for requested action.", kWords, 400, C::funds, kMessages},
    {-2010, "Duplicate order sent.", kWords, 400, C::repeated_id, kMessages},
    {-2010, "Market is closed.", kWords, 400, C::market_closed, kMessages},
    {-2010, "Price * QTY is zero or less.", kAnyWords, 400, C::refused, kMessages},
    // CANCEL_REJECTED: "Unknown order sent." is an order the exchange does
    // not hold; its other words ("This account may not place or cancel
    // orders.", "Market is closed.") refuse the cancel of an order that stands.
    {-2011, "Unknown order sent.", kWords, 400, C::not_found, kMessages},
    {-2011, "This account may not place or cancel orders.", kAnyWords, 400, C::refused, kMessages},
    {-2013, "Order does not exist.", kAnyWords, 400, C::not_found, k20xx},
    {-2014, "API-key format invalid.", kAnyWords, 400, C::refused_key, k20xx},
    {-2015, "Invalid API-key, IP, or permissions for action.", kAnyWords, 401, C::refused_key, k20xx},
    // ORDER_ARCHIVED: no longer kept where look-ups read.
    {-2026, "Order was canceled or expired with no executed qty over 90 days ago and has been archived.",
     kAnyWords, 400, C::not_found, k20xx},
};

// A message as the table compares it: without case, surrounding blanks and
// a closing full stop.
std::string plain_words(const std::string& msg) {
  std::string text = to_lower(msg);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

}  // namespace

std::span<const DocumentedError> documented_errors() { return kDocumented; }

const DocumentedError* documented_error(std::int64_t code, const std::string& msg) {
  const std::string words = plain_words(msg);
  const DocumentedError* by_code = nullptr;
  for (const DocumentedError& row : kDocumented) {
    if (row.code != code) continue;
    if (!row.by_msg) {
      if (!by_code) by_code = &row;
    } else if (plain_words(row.msg) == words) {
      return &row;
    }
  }
  return by_code;
}

void check_error(long status, const json& answer, const std::string& what) {
  if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_number_integer() ||
      (status >= 200 && status < 300)) {
    return;
  }
  const std::int64_t code = answer["code"].get<std::int64_t>();
  std::string msg =
      answer.contains("msg") && answer["msg"].is_string() ? answer["msg"].get<std::string>() : "";
  const std::string words = std::to_string(code) + " " + strip_control(msg.substr(0, 200));
  const std::string text = what + ": " + words;
  // Documented words are short: longer ones are none of them.
  const DocumentedError* row = documented_error(code, msg.size() > 256 ? std::string() : msg);
  // A 5xx leaves the request's fate open whatever its code says.
  if (status >= 500) throw ExchangeNotAvailable(text);
  if (!row) throw ExchangeError(text);
  switch (row->error_class) {
    case C::refused:
      throw InvalidOrder(text);
    case C::refused_key:
      throw AuthenticationError(text);
    case C::refused_symbol:
      throw BadSymbol(text);
    case C::refused_time:
      throw RequestRefused(text);
    case C::funds:
      throw InsufficientFunds(text);
    case C::repeated_id:
      throw DuplicateOrder(text);
    case C::market_closed:
      throw MarketClosed(text, words);
    case C::rate:
      throw RateLimitExceeded(text, words);
    case C::not_found:
      throw OrderNotFound(text);
    case C::unknown:
      break;
  }
  throw ExchangeNotAvailable(text);
}

}  // namespace qz::binance
