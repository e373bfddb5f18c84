#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "qzexchange/client/decimal.h"
#include "qzexchange/client/signing.h"
#include "qzhelper/convert.h"
#include "qzhelper/http.h"
#include "qzhelper/strings.h"
#include "qzsim/exchange.h"

namespace qz::sim {

namespace {

using json = nlohmann::json;

// KuCoin answers errors with HTTP 200 and a code.
LoopbackAnswer error(const std::string& code, const std::string& msg, int status = 200) {
  return LoopbackAnswer(status, json{{"code", code}, {"msg", msg}}.dump());
}
// An unknown symbol, in the words of KuCoin's list of system codes.
LoopbackAnswer unknown_symbol() { return error("900001", "symbol not exists"); }
LoopbackAnswer ok(const json& data) {
  return LoopbackAnswer(200, json{{"code", "200000"}, {"data", data}}.dump());
}

std::string text(double d) { return decimal_text(d); }

constexpr std::int64_t kWeekMs = 7LL * 24 * 3600 * 1000;

// The refusals of every placement of an account that may not place orders,
// as KuCoin publishes them (refuse_placing): its list of system codes, the
// newer documentation's gateway codes, and the live exchange's words for
// its retired order endpoints.
const std::map<std::string, std::string>& placing_refusals() {
  static const std::map<std::string, std::string> words = {
      {"200009", "Please complete the KYC verification before you trade XX"},
      {"400200", "Forbidden to place an order"},
      {"400301", "Operation restricted due to local laws, regulations, or policies"},
      {"400500", "Your located country/region is currently not supported for the trading of this token"},
      {"400700", "Transaction restricted, there's a risk problem in your account"},
      {"401000", "The interface has been deprecated"},
  };
  return words;
}

// The limits KuCoin documents per endpoint and account, each within 3 s:
// listing orders 30, placing one 45, cancelling one 60.
struct EndpointLimit {
  const char* method;
  const char* path;  // a path ending in "/" names the endpoint of every order
  double limit;
};
constexpr EndpointLimit kEndpointLimits[] = {
    {"GET", "/api/v1/orders", 30}, {"POST", "/api/v1/orders", 45}, {"DELETE", "/api/v1/orders/", 60}};
constexpr std::int64_t kEndpointWindowMs = 3000;

const EndpointLimit* endpoint_limit(const std::string& method, const std::string& path) {
  for (const EndpointLimit& l : kEndpointLimits) {
    const std::string p = l.path;
    if (method == l.method && (p.back() == '/' ? starts_with(path, p) : path == p)) return &l;
  }
  return nullptr;
}

}  // namespace

Kucoin::Kucoin(const Clock& clock, std::string key, std::string secret, std::string passphrase)
    : Exchange(clock, std::move(key), std::move(secret), std::move(passphrase)) {
  auto id_of = [](const ListedMarket& m) { return m.base + "-" + m.quote; };
  auto symbol_of_id = [this, id_of](const std::string& id) -> std::string {
    for (const ListedMarket& m : markets_) {
      if (id_of(m) == id) return m.base + "/" + m.quote;
    }
    return "";
  };
  // A handler with the faults, the signature checks and the lost answers of `path`.
  auto wrap = [this](const std::string& path, bool is_signed,
                     std::function<LoopbackAnswer(const RecordedRequest&)> handle) {
    auto inner = [this, path, is_signed,
                  handle = std::move(handle)](const RecordedRequest& r) -> LoopbackAnswer {
      std::lock_guard lock(mutex_);
      if (auto fault = take_fault(r.method, path)) return *fault;
      if (is_signed) {
        const std::size_t q = r.target.find('?');
        const std::string query = q == std::string::npos ? "" : "?" + url_decode(r.target.substr(q + 1));
        const std::string ts = r.header("KC-API-TIMESTAMP");
        const std::string prehash = ts + r.method + r.path + query + r.body;
        if (r.header("KC-API-KEY") != key_) {
          ++refused_;
          return error("400003", "KC-API-KEY not exists", 401);
        }
        if (r.header("KC-API-PASSPHRASE") != hmac_sha256_base64(secret_, passphrase_)) {
          ++refused_;
          return error("400004", "Invalid KC-API-PASSPHRASE", 401);
        }
        if (r.header("KC-API-SIGN") != hmac_sha256_base64(secret_, prehash)) {
          ++refused_;
          return error("400005", "Invalid KC-API-SIGN", 401);
        }
        std::int64_t t = 0;
        try {
          t = to_int(ts);
        } catch (const std::exception&) {
        }
        if (std::llabs(server_ms() - t) > 5000) {
          ++refused_;
          return error("400002",
                       "KC-API-TIMESTAMP Invalid -- Time differs from server time by more than 5 seconds");
        }
      }
      // Every request counts against the pool of its window; the answer
      // tells what is left of it and when it is full again.
      const std::int64_t now = server_ms();
      if (pool_start_ms_ < 0 || now - pool_start_ms_ >= kPoolWindowMs) {
        pool_start_ms_ = now;
        pool_used_ = 0;
      }
      const std::int64_t reset = pool_start_ms_ + kPoolWindowMs - now;
      if (pool_used_ >= pool_limit_) return rate_refusal(static_cast<double>(reset) / 1000.0, 429);
      // Past an endpoint's own limit the exchange refuses as past the pool,
      // until that endpoint's window ends.
      if (const EndpointLimit* l = endpoint_limit(r.method, path)) {
        if (!count_against(std::string(l->method) + " " + l->path, kEndpointWindowMs, 1, l->limit)) {
          const std::int64_t left = interval_left_ms(now, kEndpointWindowMs);
          return error("429000", "Too Many Requests", 429)
              .header("gw-ratelimit-limit", std::to_string(static_cast<std::int64_t>(l->limit)))
              .header("gw-ratelimit-remaining", "0")
              .header("gw-ratelimit-reset", std::to_string(left));
        }
      }
      ++pool_used_;
      LoopbackAnswer answer = carry_out(path, r, handle);
      return answer.header("gw-ratelimit-limit", std::to_string(pool_limit_))
          .header("gw-ratelimit-remaining", std::to_string(pool_limit_ - pool_used_))
          .header("gw-ratelimit-reset", std::to_string(reset));
    };
    return [this, inner = std::move(inner)](const RecordedRequest& r) { return noted(inner(r)); };
  };
  auto route = [this, wrap](const std::string& method, const std::string& path, bool is_signed,
                            Handle handle) {
    handlers_[method + " " + path] = handle;
    server_.on(method, path, wrap(path, is_signed, std::move(handle)));
  };
  order_route_ = route;
  // Orders the exchange does not hold (each order it holds has routes of its own).
  for (const char* prefix : {"/api/v1/orders/", "/api/v1/order/client-order/"}) {
    server_.on_prefix("GET", prefix, wrap(prefix, true, [](const RecordedRequest&) {
                        return error("400100", "order not exist.", 404);
                      }));
  }
  server_.on_prefix("DELETE", "/api/v1/order/client-order/",
                    wrap("/api/v1/order/client-order/", true, [](const RecordedRequest&) {
                      return error("400100", "order_not_exist_or_not_allow_to_cancel");
                    }));
  order_json_ = [this, id_of](const Order& o) {
    const ListedMarket* m = market_by_symbol(o.symbol);
    return json{{"id", o.id},
                {"symbol", m ? id_of(*m) : o.symbol},
                {"type", o.type},
                {"side", o.side},
                {"price", o.type == "market" ? "0" : o.price},
                {"size", o.amount},
                {"dealSize", text(o.filled)},
                {"dealFunds", text(o.filled * to_float(o.price))},
                {"isActive", o.status == "open"},
                {"cancelExist", o.status == "canceled"},
                {"clientOid", o.client_id},
                {"createdAt", o.time_ms}};
  };

  route("GET", "/api/v1/timestamp", false, [this](const RecordedRequest&) { return ok(server_ms()); });

  route("GET", "/api/v2/symbols", false, [this, id_of](const RecordedRequest&) {
    json out = json::array();
    for (const ListedMarket& m : markets_) {
      out.push_back({{"symbol", id_of(m)},
                     {"name", id_of(m)},
                     {"baseCurrency", m.base},
                     {"quoteCurrency", m.quote},
                     {"baseMinSize", m.min_amount},
                     {"baseIncrement", m.step},
                     {"priceIncrement", m.tick},
                     {"minFunds", m.min_cost},
                     {"baseMaxSize", m.max_amount},
                     {"enableTrading", m.trading}});
    }
    return ok(out);
  });

  route("GET", "/api/v1/market/allTickers", false, [this, id_of](const RecordedRequest&) {
    json tickers = json::array();
    for (const ListedMarket& m : markets_) {
      auto t = ticker_of(m.base + "/" + m.quote);
      tickers.push_back({{"symbol", id_of(m)},
                         {"buy", t ? json(text(t->first)) : json()},
                         {"sell", t ? json(text(t->second)) : json()}});
    }
    return ok({{"time", server_ms()}, {"ticker", tickers}});
  });

  route("GET", "/api/v1/market/orderbook/level1", false, [this, symbol_of_id](const RecordedRequest& r) {
    const std::string symbol = symbol_of_id(r.param("symbol"));
    auto t = symbol.empty() ? std::nullopt : ticker_of(symbol);
    if (!t) return ok(nullptr);
    return ok({{"sequence", "1"},
               {"price", text(t->first)},
               {"bestBid", text(t->first)},
               {"bestAsk", text(t->second)},
               {"time", server_ms()}});
  });

  auto level2 = [this, symbol_of_id](std::size_t depth) {
    return [this, symbol_of_id, depth](const RecordedRequest& r) {
      const std::string symbol = symbol_of_id(r.param("symbol"));
      if (symbol.empty()) return unknown_symbol();
      auto side = [depth](const std::vector<BookLevel>& levels) {
        json out = json::array();
        for (std::size_t i = 0; i < levels.size() && i < depth; ++i)
          out.push_back({text(levels[i][0]), text(levels[i][1])});
        return out;
      };
      const Book& b = books_[symbol];
      return ok({{"sequence", "1"}, {"time", server_ms()}, {"bids", side(b.bids)}, {"asks", side(b.asks)}});
    };
  };
  route("GET", "/api/v1/market/orderbook/level2_20", false, level2(20));
  route("GET", "/api/v1/market/orderbook/level2_100", false, level2(100));

  route("GET", "/api/v1/accounts", true, [this](const RecordedRequest& r) {
    json out = json::array();
    const std::string type = r.param("type");
    int n = 0;
    auto list = [&](const char* kind, const std::map<std::string, BalanceEntry>& held) {
      if (!type.empty() && type != kind) return;
      for (const auto& [currency, b] : held) {
        out.push_back({{"id", std::to_string(++n)},
                       {"currency", currency},
                       {"type", kind},
                       {"balance", balance_text(b.free + b.used)},
                       {"available", balance_text(b.free)},
                       {"holds", balance_text(b.used)}});
      }
    };
    list("trade", balances_);
    list("trade_hf", hf_balances_);
    return ok(out);
  });

  route("GET", "/api/v1/market/candles", false, [this, symbol_of_id](const RecordedRequest& r) {
    const std::string symbol = symbol_of_id(r.param("symbol"));
    if (symbol.empty()) return unknown_symbol();
    const std::int64_t start = to_int(r.param("startAt"));
    const std::int64_t end = to_int(r.param("endAt"));
    json rows = json::array();
    const auto& candles = candles_[symbol];
    for (auto it = candles.rbegin(); it != candles.rend(); ++it) {  // newest first
      const auto& c = *it;
      const auto s = static_cast<std::int64_t>(c[0] / 1000);
      if (s < start || s >= end) continue;
      rows.push_back({std::to_string(s), text(c[1]), text(c[4]), text(c[2]), text(c[3]), text(c[5]), "0"});
    }
    return ok(rows);
  });

  route("POST", "/api/v1/orders", true, [this, symbol_of_id](const RecordedRequest& r) {
    json body;
    try {
      body = json::parse(r.body);
    } catch (const json::exception&) {
      return error("400100", "body is no JSON");
    }
    const std::string symbol = symbol_of_id(body.value("symbol", ""));
    if (symbol.empty()) return unknown_symbol();
    if (!placing_refused_.empty()) return error(placing_refused_, placing_refusals().at(placing_refused_));
    const std::string type = body.value("type", "");
    if (type != "limit" && type != "market") return error("400100", "type invalid");
    if (!trades(symbol)) {
      note_closed_refusal(symbol);
      return error("400600", "validation.createOrder.symbolNotAvailable");
    }
    // A clientOid that an active order holds is refused (400100
    // "validation.createOrder.clientOidDuplicated"); one of a settled order
    // is taken again: a placement the network carries twice after its first
    // copy filled is two orders here.
    const std::string client_oid = body.value("clientOid", "");
    if (!client_oid.empty() && std::any_of(orders_.begin(), orders_.end(), [&](const Order& o) {
          return o.client_id == client_oid && o.status == "open";
        }))
      return error("400100", "validation.createOrder.clientOidDuplicated");
    Order placed;
    const std::string failure = type == "market"
                                    ? place_market(symbol, body.value("side", ""), body.value("size", ""),
                                                   body.value("clientOid", ""), placed)
                                    : place(symbol, body.value("side", ""), body.value("price", ""),
                                            body.value("size", ""), body.value("clientOid", ""), placed);
    if (failure == "insufficient") return error("200004", "Balance insufficient!");
    if (failure == "step") return error("400100", "Order size increment invalid.");
    if (failure == "tick") return error("400100", "Order price increment invalid.");
    if (failure == "min_amount") return error("400100", "Order size below the minimum requirement.");
    // Too little paid or got for the market's least order value (minFunds).
    if (failure == "min_cost") {
      const ListedMarket* m = market_by_symbol(symbol);
      return error("400760", "The order funds should more then " + m->min_cost + " " + m->quote + ".");
    }
    if (!failure.empty()) return error("400100", "Order size increment invalid.");
    return ok({{"orderId", placed.id}});
  });

  route("GET", "/api/v1/orders", true, [this, symbol_of_id](const RecordedRequest& r) {
    json items = json::array();
    if (r.param("status") == "done") {
      // The account's settled orders of one market from startAt to endAt
      // (milliseconds; a week from startAt when no end is given).
      const std::string symbol = symbol_of_id(r.param("symbol"));
      if (symbol.empty()) return unknown_symbol();
      const std::int64_t now = server_ms();
      const std::int64_t start = r.has_param("startAt") ? to_int(r.param("startAt")) : now - kWeekMs;
      const std::int64_t end = r.has_param("endAt") ? to_int(r.param("endAt")) : start + kWeekMs;
      for (const Order& o : history(symbol, start, end)) {
        if (o.status != "open") items.push_back(order_json_(o));
      }
      std::reverse(items.begin(), items.end());  // newest first, as the exchange pages them
    } else {
      // Without a symbol: every market's active orders.
      const bool all = !r.has_param("symbol");
      const std::string symbol = all ? "" : symbol_of_id(r.param("symbol"));
      for (const Order& o : orders_) {
        if ((all || o.symbol == symbol) && listed(o)) items.push_back(order_json_(as_seen(o, true)));
      }
    }
    return ok({{"currentPage", 1},
               {"pageSize", 500},
               {"totalNum", items.size()},
               {"totalPage", 1},
               {"items", items}});
  });
}

void Kucoin::on_new_order(const Order& o) {
  // An order forgotten since has no record: the answer to an unknown one.
  // By client order id only an active order is known: a settled one is
  // "order not exist." there (its record is found by id, or in the list of
  // done orders).
  // A route by client id outlives a world restored to before its order:
  // it names that order only while the order of its id still carries the
  // client id (a restored world numbers its next orders again).
  auto look_up = [this, id = o.id, cid = o.client_id](bool active_only) {
    return [this, id, cid, active_only](const RecordedRequest&) {
      Order* found = find_order(id, "");
      if (found == nullptr || !known_yet(*found) ||
          (active_only && as_seen(*found, false).status != "open") ||
          (active_only && found->client_id != cid))
        return error("400100", "order not exist.", 404);
      on_lookup(*found);
      return ok(order_json_(looked_up(*found)));
    };
  };
  order_route_("GET", "/api/v1/orders/" + o.id, true, look_up(false));
  order_route_("GET", "/api/v1/order/client-order/" + o.client_id, true, look_up(true));
  order_route_("DELETE", "/api/v1/orders/" + o.id, true, [this, id = o.id](const RecordedRequest&) {
    Order* found = find_order(id, "");
    if (found == nullptr || found->status != "open") {
      return error("400100", "order_not_exist_or_not_allow_to_cancel");
    }
    cancel(*found);
    return ok({{"cancelledOrderIds", {id}}});
  });
  // By client order id: the answer names the order's id and that client id.
  order_route_("DELETE", "/api/v1/order/client-order/" + o.client_id, true,
               [this, id = o.id, cid = o.client_id](const RecordedRequest&) {
                 Order* found = find_order(id, "");
                 if (found == nullptr || found->status != "open" || found->client_id != cid) {
                   return error("400100", "order_not_exist_or_not_allow_to_cancel");
                 }
                 cancel(*found);
                 return ok({{"cancelledOrderId", id}, {"clientOid", cid}});
               });
}

void Kucoin::refuse_placing(const std::string& code) {
  if (!code.empty() && placing_refusals().count(code) == 0)
    throw std::invalid_argument("the simulated KuCoin knows no refusal of placing with code " + code);
  std::lock_guard lock(mutex_);
  placing_refused_ = code;
}

void Kucoin::set_hf_balance(const std::string& currency, double free, double used) {
  std::lock_guard lock(mutex_);
  hf_balances_[currency] = BalanceEntry{free, used, free + used};
}

void Kucoin::set_request_pool(int limit) {
  std::lock_guard lock(mutex_);
  pool_limit_ = limit;
}

LoopbackAnswer Kucoin::rate_refusal(double seconds, int status) const {
  return error("429000", "Too Many Requests", status)
      .header("gw-ratelimit-limit", std::to_string(pool_limit_))
      .header("gw-ratelimit-remaining", "0")
      .header("gw-ratelimit-reset", std::to_string(static_cast<std::int64_t>(std::ceil(seconds * 1000.0))));
}

}  // namespace qz::sim
