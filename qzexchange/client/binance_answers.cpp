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

void check_error(long status, const json& answer, const std::string& what) {
  if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_number_integer() ||
      (status >= 200 && status < 300)) {
    return;
  }
  const std::int64_t code = answer["code"].get<std::int64_t>();
  std::string msg =
      answer.contains("msg") && answer["msg"].is_string() ? answer["msg"].get<std::string>() : "";
  const std::string text = what + ": " + std::to_string(code) + " " + strip_control(msg.substr(0, 200));
  switch (code) {
    case -2010:
      if (to_lower(msg).find("insufficient") != std::string::npos) throw InsufficientFunds(text);
      if (to_lower(msg).find("duplicate") != std::string::npos) throw DuplicateOrder(text);
      if (to_lower(msg).find("market is closed") != std::string::npos)
        throw MarketClosed(text, std::to_string(code) + " " + strip_control(msg.substr(0, 200)));
      throw InvalidOrder(text);
    case -2011:
      // CANCEL_REJECTED: "Unknown order sent." is an order the exchange does
      // not hold; its other words ("This account may not place or cancel
      // orders.", "This action is disabled on this account.", "Market is
      // closed.") refuse the cancel of an order that stands.
      if (to_lower(msg).find("unknown order") != std::string::npos) throw OrderNotFound(text);
      throw InvalidOrder(text);
    case -2013:
    case -2026:  // ORDER_ARCHIVED: no longer kept where look-ups read
      throw OrderNotFound(text);
    case -1121:
      throw BadSymbol(text);
    case -1022:
    case -2014:
    case -2015:
      throw AuthenticationError(text);
    case -1013:
    case -1111:
    case -1100:
    case -1102:
      throw InvalidOrder(text);
    case -1003:
      throw RateLimitExceeded(text);
    case -1021:
      throw RequestRefused(text);
    default:
      if (status >= 500 || code == -1000 || code == -1001 || code == -1006 || code == -1007) {
        throw ExchangeNotAvailable(text);
      }
      throw ExchangeError(text);
  }
}

}  // namespace qz::binance
