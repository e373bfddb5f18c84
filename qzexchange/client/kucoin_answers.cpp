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

// The pages the rows come from.
// KuCoin's list of its spot system codes (the same list as the "System error
// codes" of its older API documentation, with the HTTP statuses of its "HTTP
// error status codes").
constexpr const char* kSpotErrors = "www.kucoin.com/docs/basic-info/errors-code/spot-errors-code";
// The gateway's codes of the newer documentation ("GATEWAY ERROR CODE").
constexpr const char* kGatewayErrors = "www.kucoin.com/docs-new/error-code/websocket";
// "Request Rate Limit": 429000 the pools, 200002 one endpoint's own limit.
constexpr const char* kRateLimit = "www.kucoin.com/docs/basic-info/request-rate-limit/rest-api";
// Answers of the live exchange that its pages give no words for, as users
// of public clients quoted them.
constexpr const char* kLive401000 = "github.com/ccxt/ccxt/pull/11307 (a live answer quoted)";
constexpr const char* kLive400760 = "github.com/ccxt/ccxt/issues/12892 (a live answer quoted)";
constexpr const char* kLiveDuplicate = "github.com/JKorf/Kucoin.Net/issues/120 (a live answer quoted)";
constexpr const char* kCodeOnly = "no page read gives its words: refused by its code alone";
constexpr const char* kLiveNotExist = "ccxt/ccxt ts/src/kucoin.ts, its exceptions (live answers quoted)";

using C = AnswerClass;

}  // namespace

const std::vector<DocumentedAnswer>& documented_answers() {
  static const std::vector<DocumentedAnswer> rows = {
      // Placing refused for the pair, the account or the order's own rules:
      // nothing was placed.
      {"200001", "", "Order creation for this pair suspended", 200, C::market_closed, kSpotErrors},
      {"200002", "suspended", "Order cancel for this pair suspended", 200, C::refused, kSpotErrors},
      {"200002", "", "Too Many Requests", 200, C::rate, kRateLimit},
      {"200003", "", "Number of orders breached the limit", 200, C::refused, kSpotErrors},
      {"200004", "", "Balance insufficient", 200, C::funds, kSpotErrors},
      {"200009", "", "Please complete the KYC verification before you trade XX", 200, C::refused,
       kSpotErrors},
      // The key and the request's signature: the request was not carried out.
      {"400001", "",
       "Any of KC-API-KEY, KC-API-SIGN, KC-API-TIMESTAMP, KC-API-PASSPHRASE is missing in your request "
       "header",
       401, C::key_refused, kSpotErrors},
      {"400002", "", "KC-API-TIMESTAMP Invalid", 400, C::key_refused, kSpotErrors},
      {"400003", "", "KC-API-KEY not exists", 401, C::key_refused, kSpotErrors},
      {"400004", "", "KC-API-PASSPHRASE error", 401, C::key_refused, kSpotErrors},
      {"400005", "", "Signature error", 401, C::key_refused, kSpotErrors},
      {"400006", "", "The requested ip address is not in the api whitelist", 401, C::key_refused,
       kSpotErrors},
      {"400007", "", "Access Denied", 401, C::key_refused, kSpotErrors},
      {"411100", "", "User are frozen", 401, C::key_refused, kSpotErrors},
      {"404000", "", "Url Not Found", 404, C::refused, kSpotErrors},
      {"415000", "", "Unsupported Media Type", 415, C::refused, kSpotErrors},
      // 400100 names every broken parameter and a few states, each in its
      // own words: read by them.
      {"400100", "clientOidDuplicated", "validation.createOrder.clientOidDuplicated", 200, C::repeated_id,
       kLiveDuplicate},
      {"400100", "account.available.amount", "account.available.amount", 200, C::funds, kSpotErrors},
      {"400100", "not_exist_or_not_allow_to_cancel", "order_not_exist_or_not_allow_to_cancel", 200,
       C::order_gone, kLiveNotExist},
      {"400100", "not exist", "order not exist.", 404, C::order_gone, kLiveNotExist},
      {"400100", "", "Parameter Error", 200, C::refused, kSpotErrors},
      {"order_not_exist", "", "order_not_exist", 200, C::order_gone, kLiveNotExist},
      {"400200", "", "Forbidden to place an order", 200, C::refused, kSpotErrors},
      {"400301", "", "Operation restricted due to local laws, regulations, or policies", 200, C::refused,
       kGatewayErrors},
      // Refusals of placing whose words no page read here gives: classed by
      // their code alone.
      {"400350", "", "", 200, C::refused, kCodeOnly},
      {"400370", "", "", 200, C::refused, kCodeOnly},
      {"400500", "", "Your located country/region is currently not supported for the trading of this token",
       200, C::refused, kSpotErrors},
      {"400600", "", "validation.createOrder.symbolNotAvailable", 200, C::market_closed, kSpotErrors},
      {"400700", "", "Transaction restricted, there's a risk problem in your account", 200, C::refused,
       kSpotErrors},
      {"400760", "", "The order funds should more then 0.1 USDT.", 200, C::refused, kLive400760},
      {"400800", "", "Leverage order failed", 200, C::refused, kSpotErrors},
      {"401000", "", "The interface has been deprecated", 200, C::refused, kLive401000},
      {"600203", "", "Symbol XXX-XXX cant be traded", 200, C::market_closed, kSpotErrors},
      {"900001", "", "symbol not exists", 200, C::bad_symbol, kSpotErrors},
      {"429000", "", "Too Many Requests", 429, C::rate, kRateLimit},
      {"500000", "", "Internal Server Error", 500, C::unknown, kSpotErrors},
  };
  return rows;
}

const DocumentedAnswer* documented_answer(const std::string& code, const std::string& message) {
  const std::string lower = to_lower(message);
  for (const DocumentedAnswer& row : documented_answers()) {
    if (code == row.code && lower.find(to_lower(row.match)) != std::string::npos) return &row;
  }
  return nullptr;
}

namespace {

// An answer's code as KuCoin writes it (a text, or now and then a number).
std::string code_of(const json& answer) {
  if (!answer.is_object() || !answer.contains("code")) return "";
  const json& c = answer["code"];
  return c.is_string() ? c.get<std::string>() : c.dump();
}

}  // namespace

void check_error(long status, const json& answer, const std::string& what) {
  if (!answer.is_object() || !answer.contains("code")) return;
  const std::string code = code_of(answer);
  if (code == "200000") return;
  const std::string msg = optional_text(answer, "msg");
  const std::string text =
      what + ": " + strip_control(code.substr(0, 20)) + " " + strip_control(msg.substr(0, 200));
  // The server's fault, whatever the code: the request may have been carried out.
  if (status >= 500) throw ExchangeNotAvailable(text);
  const DocumentedAnswer* row = documented_answer(code, msg);
  if (row == nullptr) {
    if (status == 401) throw AuthenticationError(text);
    throw ExchangeError(text);
  }
  switch (row->answer_class) {
    case C::refused:
      throw InvalidOrder(text);
    case C::key_refused:
      throw AuthenticationError(text);
    case C::bad_symbol:
      throw BadSymbol(text);
    case C::market_closed:
      throw MarketClosed(text, strip_control(code.substr(0, 20)) + " " + strip_control(msg.substr(0, 200)));
    case C::funds:
      throw InsufficientFunds(text);
    case C::repeated_id:
      // Whether the order an active one's clientOid names is the one sent
      // now (the network carried it twice), only a look-up can tell.
      throw DuplicateOrder(text);
    case C::rate:
      throw RateLimitExceeded(text);
    case C::order_gone:
      throw OrderNotFound(text);
    case C::unknown:
      throw ExchangeNotAvailable(text);
  }
  throw ExchangeError(text);
}

std::string rate_refusal_code(const json& answer) {
  const std::string code = code_of(answer);
  const DocumentedAnswer* row =
      code.empty() ? nullptr : documented_answer(code, optional_text(answer, "msg"));
  return row != nullptr && row->answer_class == AnswerClass::rate ? code : "";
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
