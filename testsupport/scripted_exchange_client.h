// An exchange-API client whose answers the test scripts, for cases no real
// exchange answers on demand (an order reply without "status", an id of
// letters, a failure on the third market asked).
//
//   auto c = std::make_unique<qz::testing::ScriptedExchangeClient>();
//   c->create_replies.push_back(R"({"status":"open","filled":null,"amount":2.0,"id":"123"})"_json);
//   c->fetch_order_replies.push_back(...);   // a reply, or a std::exception_ptr to throw
//   c->calls   // "create_order ETH/BTC limit buy 1.5 0.031", "fetch_order 123 ETH/BTC", ...
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzexchange/client/exchange_client.h"
#include "qzhelper/pyformat.h"

namespace qz::testing {

class ScriptedExchangeClient : public ExchangeClient {
 public:
  using Reply = std::variant<OrderRecord, std::exception_ptr>;

  std::string id() const override { return "binance"; }
  std::string name() const override { return "Binance"; }
  void set_enable_rate_limit(bool on) override { rate_limit = on; }
  bool enable_rate_limit() const override { return rate_limit; }
  void set_adjust_for_time_difference(bool on) override { adjust_time = on; }
  // Its clock is the test's: measured as no offset once asked to sign with it.
  std::optional<std::int64_t> time_offset_ms() const override {
    return adjust_time ? std::optional<std::int64_t>(0) : std::nullopt;
  }
  const Markets& load_markets() override {
    calls.push_back("load_markets");
    return market_map;
  }
  const Markets& markets() const override { return market_map; }
  Balances fetch_balance() override {
    if (balance_reads_left && (*balance_reads_left)-- <= 0) throw ExchangeError("balances refused");
    return balances;
  }
  Tickers fetch_tickers() override { return {}; }
  Ticker fetch_ticker(const std::string& symbol) override { return {symbol, 1.0, 1.0}; }
  std::vector<Ohlcv> fetch_ohlcv(const std::string&, const std::string&, std::int64_t,
                                 std::int64_t) override {
    return {};
  }
  OrderBook fetch_order_book(const std::string&, int) override { return {}; }

  OrderRecord create_order(const std::string& symbol, const std::string& type, Side side, double amount,
                           double price, const std::string& client_order_id = "") override {
    calls.push_back(pyfmt("create_order {} {} {} {} {}", symbol, type, side_text(side), amount, price));
    client_ids.push_back(client_order_id);
    return next(create_replies);
  }
  OrderRecord fetch_order(const std::string& order_id, const std::string& symbol) override {
    calls.push_back(symbol.empty() ? "fetch_order " + order_id : "fetch_order " + order_id + " " + symbol);
    return next(fetch_order_replies);
  }
  OrderRecord fetch_order_by_client_id(const std::string& client_order_id,
                                       const std::string& symbol) override {
    calls.push_back("fetch_order_by_client_id " + client_order_id + " " + symbol);
    return next(fetch_order_replies);
  }
  std::vector<OrderRecord> fetch_open_orders(const std::string& symbol) override {
    calls.push_back("fetch_open_orders " + symbol);
    if (open_orders) return open_orders(symbol);
    return {};
  }
  std::vector<OrderRecord> fetch_all_open_orders() override {
    calls.push_back("fetch_all_open_orders");
    if (all_open_orders) return all_open_orders();
    return {};
  }
  std::vector<OrderRecord> fetch_order_history(const std::string& symbol, std::int64_t) override {
    calls.push_back("fetch_order_history " + symbol);
    if (history) return history(symbol);
    return {};
  }
  OrderRecord cancel_order(const std::string& order_id, const std::string& symbol) override {
    calls.push_back(symbol.empty() ? "cancel_order " + order_id : "cancel_order " + order_id + " " + symbol);
    return next(cancel_replies);
  }

  OrderRecord cancel_order_by_client_id(const std::string& client_order_id,
                                        const std::string& symbol) override {
    calls.push_back("cancel_order_by_client_id " + client_order_id + " " + symbol);
    return next(cancel_replies);
  }

  bool rate_limit = false;
  bool adjust_time = false;
  Markets market_map;
  Balances balances;
  // Set: so many balance reads answer, and every later one fails.
  std::optional<int> balance_reads_left;
  std::deque<Reply> create_replies, fetch_order_replies, cancel_replies;
  std::function<std::vector<OrderRecord>(const std::string&)> open_orders;
  std::function<std::vector<OrderRecord>()> all_open_orders;
  // The order history of a pair (none when not set).
  std::function<std::vector<OrderRecord>(const std::string&)> history;
  std::vector<std::string> calls;
  std::vector<std::string> client_ids;  // the client order id each create_order was given

 private:
  static OrderRecord next(std::deque<Reply>& replies) {
    if (replies.empty()) throw ExchangeError("no scripted reply");
    Reply r = replies.front();
    replies.pop_front();
    if (auto* e = std::get_if<std::exception_ptr>(&r)) std::rethrow_exception(*e);
    return std::get<OrderRecord>(r);
  }
};

}  // namespace qz::testing
