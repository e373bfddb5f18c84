#include "qzexchange/client/kucoin_answers.h"

#include <algorithm>

#include "qzexchange/client/answer.h"
#include "qzexchange/client/errors.h"
#include "qzexchange/client/rest_exchange.h"
#include "qzhelper/strings.h"

namespace qz::kucoin {

using json = nlohmann::json;

namespace {

std::string optional_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void check_error(long status, const json& answer, const std::string& what) {
  if (!answer.is_object() || !answer.contains("code")) return;
  const json& c = answer["code"];
  const std::string code = c.is_string() ? c.get<std::string>() : c.dump();
  if (code == "200000") return;
  const std::string msg = optional_text(answer, "msg");
  const std::string text =
      what + ": " + strip_control(code.substr(0, 20)) + " " + strip_control(msg.substr(0, 200));
  const std::string lower = to_lower(msg);
  if (code == "400001" || code == "400002" || code == "400003" || code == "400004" || code == "400005" ||
      code == "400006" || code == "400007" || code == "411100" || status == 401) {
    throw AuthenticationError(text);
  }
  if (code == "200004" || lower.find("insufficient") != std::string::npos) throw InsufficientFunds(text);
  if (code == "900001" ||
      (lower.find("symbol") != std::string::npos && lower.find("not exist") != std::string::npos)) {
    throw BadSymbol(text);
  }
  if (lower.find("not exist") != std::string::npos || lower.find("not_exist") != std::string::npos ||
      lower.find("notexist") != std::string::npos) {
    throw OrderNotFound(text);
  }
  if (!rate_refusal_code(answer).empty()) throw RateLimitExceeded(text);
  // A clientOid an active order holds: whether that order is the one sent
  // now (the network carried it twice), only a look-up can tell.
  if (lower.find("clientoidduplicated") != std::string::npos) throw DuplicateOrder(text);
  if (status >= 500) throw ExchangeNotAvailable(text);
  // The symbol not open to orders now (400600): refused, and its market
  // read again.
  if (code == "400600")
    throw MarketClosed(text, strip_control(code.substr(0, 20)) + " " + strip_control(msg.substr(0, 200)));
  // Refusals of an order, in the exchange's words: a rule of the order, the
  // number of orders over the limit (200003), placing forbidden (400200),
  // trading restricted (400700).
  if (code == "400100" || code == "200001" || code == "200003" || code == "400200" || code == "400700")
    throw InvalidOrder(text);
  throw ExchangeError(text);
}

std::string rate_refusal_code(const json& answer) {
  if (!answer.is_object()) return "";
  const auto code = answer.find("code");
  if (code == answer.end()) return "";
  if (*code == "429000" || *code == 429000) return "429000";
  // One endpoint's own limit. The same code also stands for "Order cancel
  // for this pair suspended", which no wait ends.
  if ((*code == "200002" || *code == 200002) &&
      to_lower(optional_text(answer, "msg")).find("suspended") == std::string::npos)
    return "200002";
  return "";
}

bool refuses_for_rate(const json& answer) { return !rate_refusal_code(answer).empty(); }

const json& data_of(const json& answer, const std::string& what) {
  check_error(200, answer, what);
  return field(answer, "data", what);
}

Markets parse_markets(const json& data) {
  const std::string what = "kucoin symbols";
  Markets markets;
  for (const json& s : array_at(data, what)) {
    Market m;
    m.id = text_at(field(s, "symbol", what), what + " symbol");
    m.base = text_at(field(s, "baseCurrency", what), what + " baseCurrency");
    m.quote = text_at(field(s, "quoteCurrency", what), what + " quoteCurrency");
    m.symbol = m.base + "/" + m.quote;
    const json& trading = field(s, "enableTrading", what);
    if (!trading.is_boolean()) throw BadResponse(what + " enableTrading: expected true or false");
    m.active = trading.get<bool>();
    m.amount_step = text_at(field(s, "baseIncrement", what), what + " baseIncrement");
    m.price_tick = text_at(field(s, "priceIncrement", what), what + " priceIncrement");
    m.min_amount = text_at(field(s, "baseMinSize", what), what + " baseMinSize");
    m.min_cost = optional_text(s, "minFunds");
    m.max_amount = optional_text(s, "baseMaxSize");
    markets[m.symbol] = m;
  }
  return markets;
}

Tickers parse_all_tickers(const json& data, const SymbolLookup& symbol_of) {
  const std::string what = "kucoin allTickers";
  Tickers tickers;
  for (const json& t : array_at(field(data, "ticker", what), what + " ticker")) {
    const std::string symbol = symbol_of(text_at(field(t, "symbol", what), what + " symbol"));
    // A market without trades has no quotes (null): it has no ticker.
    if (symbol.empty() || !t.contains("buy") || !t.contains("sell") || t["buy"].is_null() ||
        t["sell"].is_null()) {
      continue;
    }
    tickers[symbol] =
        Ticker{symbol, number_at(t["buy"], what + " buy"), number_at(t["sell"], what + " sell")};
  }
  return tickers;
}

Ticker parse_level1(const json& data, const std::string& symbol) {
  const std::string what = "kucoin level1 " + symbol;
  if (data.is_null()) throw BadSymbol(what + ": no quotes");
  return Ticker{symbol, number_at(field(data, "bestBid", what), what + " bestBid"),
                number_at(field(data, "bestAsk", what), what + " bestAsk")};
}

Balances parse_accounts(const json& data, std::string_view type) {
  const std::string what = "kucoin accounts";
  Balances balances;
  for (const json& a : array_at(data, what)) {
    const std::string currency = text_at(field(a, "currency", what), what + " currency");
    const std::string kind = optional_text(a, "type");
    if (kind != type && !(kind.empty() && type == "trade")) continue;
    BalanceEntry& e = balances[currency];
    e.free += number_at(field(a, "available", what), what + " available");
    e.used += number_at(field(a, "holds", what), what + " holds");
    e.total += number_at(field(a, "balance", what), what + " balance");
  }
  return balances;
}

std::vector<Ohlcv> parse_candles(const json& data) {
  const std::string what = "kucoin candles";
  std::vector<Ohlcv> rows;
  for (const json& k : array_at(data, what)) {
    if (!k.is_array() || k.size() < 6) throw BadResponse(what + ": a candle has fewer than six values");
    const std::int64_t seconds = integer_at(k[0], what + " time");
    if (seconds < 0 || seconds > 100'000'000'000) throw BadResponse(what + ": time out of range");
    rows.push_back({static_cast<double>(seconds * 1000), number_at(k[1], what + " open"),
                    number_at(k[3], what + " high"), number_at(k[4], what + " low"),
                    number_at(k[2], what + " close"), number_at(k[5], what + " volume")});
  }
  std::sort(rows.begin(), rows.end(), [](const Ohlcv& a, const Ohlcv& b) { return a[0] < b[0]; });
  return rows;
}

OrderBook parse_level2(const json& data, int depth) {
  const std::string what = "kucoin level2";
  OrderBook book;
  book.bids = book_levels(field(data, "bids", what), depth, what + " bids");
  book.asks = book_levels(field(data, "asks", what), depth, what + " asks");
  return book;
}

OrderRecord parse_order(const json& o, const SymbolLookup& symbol_of) {
  const std::string what = "kucoin order";
  OrderRecord r;
  r["id"] = text_at(field(o, "id", what), what + " id");
  r["clientOrderId"] = optional_text(o, "clientOid");
  const std::int64_t ts = o.contains("createdAt") ? integer_at(o["createdAt"], what + " createdAt") : 0;
  r["timestamp"] = ts;
  r["datetime"] = ts > 0 ? iso8601(ts) : "";
  const std::string id = text_at(field(o, "symbol", what), what + " symbol");
  const std::string symbol = symbol_of(id);
  r["symbol"] = symbol.empty() ? id : symbol;
  r["type"] = text_at(field(o, "type", what), what + " type");
  r["side"] = text_at(field(o, "side", what), what + " side");
  r["price"] = number_at(field(o, "price", what), what + " price");
  const double amount = number_at(field(o, "size", what), what + " size");
  const double filled = number_at(field(o, "dealSize", what), what + " dealSize");
  r["amount"] = amount;
  r["filled"] = filled;
  r["remaining"] = amount - filled;
  r["cost"] = o.contains("dealFunds") ? json(number_at(o["dealFunds"], what + " dealFunds")) : json(nullptr);
  const json& active = field(o, "isActive", what);
  if (!active.is_boolean()) throw BadResponse(what + " isActive: expected true or false");
  const bool cancelled =
      o.contains("cancelExist") && o["cancelExist"].is_boolean() && o["cancelExist"].get<bool>();
  r["status"] = active.get<bool>() ? "open" : (cancelled ? "canceled" : "closed");
  return r;
}

std::vector<OrderRecord> parse_order_page(const json& data, const SymbolLookup& symbol_of) {
  std::vector<OrderRecord> orders;
  for (const json& o : array_at(field(data, "items", "kucoin orders"), "kucoin orders items")) {
    orders.push_back(parse_order(o, symbol_of));
  }
  return orders;
}

}  // namespace qz::kucoin
