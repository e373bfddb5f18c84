// Simulated exchanges for the paper demo and for the tests of the exchange
// layer and the bot: one account with balances, markets, tickers, order
// books, candles and orders, served on 127.0.0.1 in the exchange's own wire
// format, checking every signature and time stamp as the real one does.
//
//   qz::sim::ManualClock clock(1'700'000'000.0);
//   qz::sim::Binance ex(clock, "key", "secret");
//   ex.add_market({"ETH", "BTC"});                       // tick 0.000001, step 0.001
//   ex.set_balance("BTC", 1.0);
//   ex.set_book("ETH/BTC", {{0.031, 2.0}, {0.032, 5.0}}, {{0.030, 3.0}});
//   ex.set_fill_mode(qz::sim::FillMode::open);            // orders stay open
//   ex.fail_next("/api/v3/order", {500, R"({"code":-1000,"msg":"busy"})"});
//   ... point the client at ex.base_url() ...
//   ex.orders(), ex.balance("ETH"), ex.server().requests()
//
// A filled order moves the balances (no fees); an order below the market's
// minimum value is refused as a filter failure. Tickers default to the best
// levels of the book. Faults queued with fail_next are answered, in turn,
// instead of the normal answer (a delayed LoopbackAnswer plays a timeout).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzexchange/client/types.h"
#include "qzhelper/clock.h"
#include "qzsim/loopback_server.h"

namespace qz::sim {

struct ListedMarket {
  std::string base;
  std::string quote;
  std::string tick = "0.000001";
  std::string step = "0.001";
  std::string min_amount = "0.001";
  bool trading = true;
  std::string min_cost = "0.0001";  // smallest amount x price
  std::string max_amount = "9000000";
  std::string max_price = "1000000";
};

// What happens to the next orders placed.
enum class FillMode {
  fill,            // filled completely at once
  partial,         // partly filled (the fraction set), stays open
  open,            // stays open, nothing filled
  fill_on_lookup,  // open at first, filled completely when first looked up
};

struct Order {
  std::string id;
  std::string client_id;
  std::string symbol;          // "ETH/BTC"
  std::string side;            // "buy" / "sell"
  std::string type = "limit";  // "limit" / "market"
  std::string price;           // decimal texts as received; a market order's fill price
  std::string amount;
  double filled = 0.0;
  std::string status;  // "open", "closed", "canceled"
  std::int64_t time_ms = 0;
  std::int64_t ended_ms = 0;  // when it left "open"
};

// Everything the account holds that requests and a test change: what
// Exchange::save() copies whole. A member added here is kept with the rest.
struct ExchangeState {
  struct Book {
    std::vector<BookLevel> asks, bids;
  };
  std::vector<ListedMarket> markets_;
  std::map<std::string, BalanceEntry> balances_;
  std::map<std::string, Book> books_;
  std::map<std::string, std::pair<double, double>> tickers_;
  std::map<std::string, std::vector<Ohlcv>> candles_;
  std::map<std::string, std::deque<LoopbackAnswer>> faults_;
  std::map<std::string, std::deque<LoopbackAnswer>> lost_;
  std::map<std::string, std::deque<LoopbackAnswer>> held_;
  std::map<std::string, int> repeats_;
  // Requests held back to be carried out later, by their route ("POST /api/v3/order").
  std::vector<std::pair<std::string, RecordedRequest>> held_requests_;
  std::vector<Order> orders_;
  // Orders the exchange no longer keeps in its records but still lists in
  // the account's order history, because something of them filled.
  std::vector<Order> purged_;
  FillMode fill_mode_ = FillMode::fill;
  double partial_fraction_ = 0.5;
  std::int64_t offset_ms_ = 0;
  std::int64_t next_id_ = 1000;
  // Per market, where the exchange numbers orders per symbol (Binance).
  std::map<std::string, std::int64_t> next_ids_;
  std::int64_t cancel_lag_ms_ = 0;
  std::int64_t listing_lag_ms_ = 0;
  int refused_ = 0;
  std::int64_t cancels_ = 0;         // Binance: the exchange's own client ids of cancels
  std::int64_t pool_start_ms_ = -1;  // KuCoin: the start of the request pool's window (server ms)
  int pool_used_ = 0;
  int pool_limit_ = 4000;
  // The counts the exchange keeps against its published limits, by name:
  // (the start of the current interval, server ms; what it holds).
  std::map<std::string, std::pair<std::int64_t, double>> counts_;
  // A ban: armed by the next request of ban_path_ (then cleared), every
  // request refused with ban_status_ until ban_until_ms_ (server ms).
  std::string ban_path_;
  double ban_seconds_ = 0.0;
  int ban_status_ = 418;
  std::int64_t ban_until_ms_ = 0;
  // After the next request of this route ("POST /api/v3/order", or a path)
  // is carried out, a ban as above for ban_after_seconds_ (ban_after_next).
  std::string ban_after_;
  double ban_after_seconds_ = 0.0;
  int ban_after_status_ = 429;
  // Orders the user places on the exchange's site just before the next
  // request of a route ("POST /api/v3/order", or a path) is carried out
  // (place_on_site_before_next): the route, and the order.
  std::vector<std::pair<std::string, Order>> site_orders_before_;
  // What the user withdraws from the account just before the next request
  // of a route (withdraw_before_next): the route, the currency, and what is
  // left of it free.
  struct Withdrawal {
    std::string route;
    std::string currency;
    double keep = 0.0;
  };
  std::vector<Withdrawal> withdrawals_before_;
  // What the withdrawals took, by currency, until return_withdrawn.
  std::map<std::string, double> withdrawn_;
  // A new order is unknown to look-ups, listings and the history for this
  // long after it was placed.
  std::int64_t new_order_lag_ms_ = 0;
  // The next look-up of an order answers with figures no order can have
  // (odd_figures_next); 0: none.
  int odd_figures_ = 0;
  // Binance: the words the exchange refuses every placement and cancel of
  // the account with (refuse_trading); "": none.
  std::string trading_refused_;
  // KuCoin: what the account's high-frequency trade account (trade_hf)
  // holds, by currency; its orders never draw on it.
  std::map<std::string, BalanceEntry> hf_balances_;
  // The next limit order of a market and side rests (rest_next): by
  // "symbol side", the part that fills and the factor its book moves by.
  std::map<std::string, std::pair<double, double>> rests_;
  // Markets listed not trading just before the next request of a route
  // (close_before_next): the route, the market.
  std::vector<std::pair<std::string, std::string>> closings_before_;
  // Placements refused because their market was not trading, by market:
  // when (server ms).
  std::map<std::string, std::vector<std::int64_t>> closed_refusals_;
  std::int64_t rate_wait_end_ms_ = 0;
};

class Exchange : protected ExchangeState {
 public:
  virtual ~Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  std::string base_url() const { return server_.base_url(); }
  LoopbackServer& server() { return server_; }

  void add_market(ListedMarket m);
  // Whether the exchange lists `symbol` as trading (Binance's status
  // TRADING or BREAK, KuCoin's enableTrading): a market not trading refuses
  // every order placed on it (Binance -2010 "Market is closed.", KuCoin
  // 400600 "validation.createOrder.symbolNotAvailable").
  void set_trading(const std::string& symbol, bool trading);
  // Whether the exchange lists `symbol` as trading now.
  bool trading(const std::string& symbol) const;
  // Just before the next request for `path` (of `method`, when given) is
  // carried out, the market `symbol` closes: listed not trading, refusing
  // orders as set_trading says (a market that closes between the bot's
  // reading of the markets and its order).
  void close_before_next(const std::string& path, const std::string& symbol, const std::string& method = "");
  // The placements refused because their market was not trading, by
  // market: when, on the exchange's clock (ms).
  std::map<std::string, std::vector<std::int64_t>> closed_refusals() const;
  // The end of the latest wait the exchange asked for in a refusal for the
  // request rate (a ban's included), on its clock (ms): 0 before any. No
  // order of the account's goes out before it.
  std::int64_t rate_wait_end_ms() const;
  // What is left of that wait now, in seconds (0: none).
  double rate_wait_left() const;
  // The next limit order on `symbol` of `side` rests whatever the fill mode:
  // `filled` of it (0 to 1) fills at once, and right after the placement
  // the market moves away from its price: every level of the book's price
  // times `book_factor` (a sale left standing above the bids). The book
  // comes back when set again.
  void rest_next(const std::string& symbol, const std::string& side, double filled, double book_factor);
  // The rests and closings asked for and not met yet are dropped.
  void drop_rests_and_closings();
  void set_balance(const std::string& currency, double free, double used = 0.0);
  void set_book(const std::string& symbol, std::vector<BookLevel> asks, std::vector<BookLevel> bids);
  void set_ticker(const std::string& symbol, double bid, double ask);
  void set_candles(const std::string& symbol, std::vector<Ohlcv> candles);  // times in ms, oldest first
  void set_fill_mode(FillMode mode, double partial_fraction = 0.5);
  // The market's minimum order value and largest amount and price ("": none),
  // and its smallest amount (unchanged when not given).
  void set_limits(const std::string& symbol, std::string min_cost, std::string max_amount,
                  std::string max_price, std::optional<std::string> min_amount = std::nullopt);
  // With `method`, only the next request of that method on `path` gets it
  // (KuCoin looks an order up and cancels it on one path).
  void fail_next(const std::string& path, LoopbackAnswer answer, const std::string& method = "");
  // The next request for `path` is refused for the request rate, as the
  // exchange refuses it (with HTTP `status`: Binance 429, or 418 for a ban;
  // KuCoin 429 or 200), asking to wait `seconds`.
  void limit_rate_next(const std::string& path, double seconds, int status = 429,
                       const std::string& method = "");
  // From the next request for `path` on (`path` "": from the next request
  // of any path), every request is refused for the rate as during a ban of
  // the exchange's, for `seconds` after it came (server time): Binance 418
  // "banned until <ms>" or 429, each with Retry-After; KuCoin 429000 with
  // the window's reset (HTTP 429 or 200).
  void ban_from_next(const std::string& path, double seconds, int status = 418);
  // The next request for `path` (of `method`, when given) is carried out
  // as it comes, and from the request after it on every request is refused
  // for the rate as during a ban (see ban_from_next) for `seconds`: a
  // placement taken, and its look-up met by a wait for the request rate.
  void ban_after_next(const std::string& path, double seconds, int status = 429,
                      const std::string& method = "");
  // The next request for `path` is carried out, but this answer goes back in
  // place of the real one (an order taken whose answer is lost).
  void lose_answer_next(const std::string& path, LoopbackAnswer answer, const std::string& method = "");
  // The next request for `path` is answered with `answer` and carried out
  // only at carry_out_held (an exchange that books an order after the client
  // stopped waiting for it): its signature and time stamp are checked when it
  // comes.
  void hold_next(const std::string& path, LoopbackAnswer answer, const std::string& method = "");
  // Carries out the requests held back, in the order they came, now.
  void carry_out_held();
  // The next request for `path` is carried out twice, as a network that
  // sends it again would; the answer to the second goes back.
  void repeat_next(const std::string& path, const std::string& method = "");
  // The exchange's clock minus the test's clock, in milliseconds.
  void set_server_offset_ms(std::int64_t offset);
  // An order placed earlier fills up to `filled` (moving the balances), or
  // ends unfilled with `status` ("canceled", "expired"): what happens to an
  // open order while the bot is away. Where ids are numbered per market
  // (Binance), `symbol` says whose order `id` is (else the first of that id).
  void fill_order(const std::string& id, double filled, const std::string& symbol = "");
  void end_order(const std::string& id, const std::string& status, const std::string& symbol = "");
  // The exchange no longer keeps an order (one cancelled by hand and purged,
  // an ended one archived): one still open is cancelled, its coins freed, and
  // the order leaves the records; looking it up by id or client order id
  // answers as for an order never placed. One that filled a part stays in
  // the account's order history (both exchanges keep an order with fills
  // there), as it ended.
  void forget_order(const std::string& id, const std::string& symbol = "");
  // Just before the next request for `path` (of `method`, when given) is
  // carried out, the user places a limit order on the exchange's site (its
  // client order id "manual" and its id): a sale locks its coins, a buy
  // its price's worth, from then on (a sale the bot sends then may find
  // them gone). Placed only when the account holds them.
  void place_on_site_before_next(const std::string& path, const std::string& symbol, const std::string& side,
                                 const std::string& price, const std::string& amount,
                                 const std::string& method = "");
  // Just before the next request for `path` (of `method`, when given) is
  // carried out, the user withdraws the free `currency` from the account
  // but `keep` of it (a request that needs more is refused for funds).
  void withdraw_before_next(const std::string& path, const std::string& currency, double keep,
                            const std::string& method = "");
  // The withdrawals asked for and not made yet are dropped.
  void drop_withdrawals();
  // What the withdrawals took and return_withdrawn has not given back, by currency.
  std::map<std::string, double> withdrawn() const;
  // The user pays in again what the withdrawals took: free from now on.
  void return_withdrawn();
  // An order that is already on the exchange (for the listing and
  // cancelling), with this client order id ("manual" and its id when empty).
  std::string add_open_order(const std::string& symbol, const std::string& side, const std::string& price,
                             const std::string& amount, const std::string& client_id = "");
  // The exchange lags: a cancelled order's record still reads "open" for
  // `cancel_lag` seconds after the cancel (its coins are free at once), and
  // the open-order listing still shows an ended order, as open, for
  // `listing_lag` seconds after it ended.
  void set_lags(double cancel_lag, double listing_lag);
  // The exchange knows a new order late: for `seconds` after it was placed,
  // a look-up of it (by id or client order id) answers as for an order never
  // placed, and neither the open-order listing nor the order history shows
  // it. Its funds are taken at once, and it fills as the fill mode says.
  void set_new_order_lag(double seconds);
  // The next look-up of an order (by id or client order id) answers with
  // figures no order can have, of kind `kind`: 1 "filled" with nothing
  // executed; 2 a buy that cost eight times its fill's worth at its limit
  // (kind 1 for an order with nothing filled or a sale). The order itself
  // stays as it is.
  void odd_figures_next(int kind);

  std::vector<Order> orders() const;
  // The orders forget_order took from the records that the history keeps.
  std::vector<Order> purged() const;
  BalanceEntry balance(const std::string& currency) const;
  // Requests refused for their signature, key, pass phrase or time stamp.
  int refused_signatures() const;

  // The account as it is now, and the account put back as it was saved (in
  // this exchange or another of the same kind, on another port): a test
  // keeps the world at a moment and later goes on from there. The requests
  // recorded stay as they are.
  ExchangeState save() const;
  void restore(const ExchangeState& saved);

 protected:
  Exchange(const Clock& clock, std::string key, std::string secret, std::string passphrase);

  // Everything below runs on the server's thread with mutex_ held.
  std::int64_t server_ms() const;
  std::optional<LoopbackAnswer> take_fault(const std::string& method, const std::string& path);
  std::optional<LoopbackAnswer> take_lost(const std::string& method, const std::string& path);
  using Handle = std::function<LoopbackAnswer(const RecordedRequest&)>;
  // A request of the route of `path` that passed the faults and the checks,
  // carried out by `handle` as hold_next, repeat_next and lose_answer_next
  // ask.
  LoopbackAnswer carry_out(const std::string& path, const RecordedRequest& r, const Handle& handle);
  // Each route's handler by "METHOD path" (adapters add theirs), for the
  // requests held back: a restored account carries them out with its own.
  std::map<std::string, Handle> handlers_;
  const ListedMarket* market_by_symbol(const std::string& symbol) const;
  std::optional<std::pair<double, double>> ticker_of(const std::string& symbol) const;
  // The exchange's refusal for the request rate (see limit_rate_next).
  virtual LoopbackAnswer rate_refusal(double seconds, int status) const = 0;
  // Counts `amount` against the published limit `name`, which holds at most
  // `limit` per interval of `interval_ms` (intervals from the epoch, on the
  // exchange's clock): the count after it, or none when it would pass the
  // limit (nothing is counted then).
  std::optional<double> count_against(const std::string& name, std::int64_t interval_ms, double amount,
                                      double limit);
  // The count of `name` in its current interval, and the milliseconds until
  // that interval ends.
  double counted(const std::string& name, std::int64_t interval_ms) const;
  static std::int64_t interval_left_ms(std::int64_t now_ms, std::int64_t interval_ms) {
    return interval_ms - now_ms % interval_ms;
  }
  // Places an order after the checks; fills it by the fill mode. Returns the
  // error text or "" and the order: "symbol", "insufficient", or the rule
  // it breaks: "tick" (a price off the tick), "step" (an amount off the
  // step), "min_amount", "min_cost" (amount x price below the smallest order
  // value). Each adapter words them as its exchange does.
  std::string place(const std::string& symbol, const std::string& side, const std::string& price,
                    const std::string& amount, const std::string& client_id, Order& placed);
  // A market order: priced at the ticker's best level on its side and filled
  // completely at once, whatever the fill mode. Errors as place, "price" when
  // the market has no ticker.
  std::string place_market(const std::string& symbol, const std::string& side, const std::string& amount,
                           const std::string& client_id, Order& placed);
  // The order of this id (of `symbol`, when given: ids may repeat across
  // markets) or of this client order id.
  Order* find_order(const std::string& id, const std::string& client_id, const std::string& symbol = "");
  // The account's orders of `symbol` created from `from_ms` to `to_ms`, as
  // the exchange's order history lists them (open, ended, and those that
  // left the records with a fill), oldest first.
  std::vector<Order> history(const std::string& symbol, std::int64_t from_ms, std::int64_t to_ms) const;
  // Binance numbers orders per market: two markets' orders may share an id.
  virtual bool ids_per_symbol() const { return false; }
  // An order looked up: fill_on_lookup orders fill now.
  void on_lookup(Order& o);
  void cancel(Order& o);
  // Called (lock held) for every new order: adapters whose paths name the
  // order add their routes here.
  virtual void on_new_order(const Order&) {}
  // The order as its record reads now: "open" while a lag says so (in the
  // open-order listing when `listing`).
  Order as_seen(const Order& o, bool listing) const;
  // Whether `symbol` is listed as trading (an unlisted one: no).
  bool trades(const std::string& symbol) const;
  // A placement on `symbol` refused because it is not trading: counted.
  void note_closed_refusal(const std::string& symbol) { closed_refusals_[symbol].push_back(server_ms()); }
  // An answer going out (called without the lock): a refusal for the rate
  // moves rate_wait_end_ms on by the wait it names.
  LoopbackAnswer noted(LoopbackAnswer a);
  // The order as a look-up answers it now: as_seen, with the odd figures
  // asked for by odd_figures_next (taken by this answer).
  Order looked_up(const Order& o);
  bool listed(const Order& o) const { return known_yet(o) && as_seen(o, true).status == "open"; }
  // Past the lag after its placement (set_new_order_lag): look-ups know it.
  bool known_yet(const Order& o) const { return server_ms() - o.time_ms >= new_order_lag_ms_; }

  const Clock& clock_;
  std::string key_, secret_, passphrase_;
  mutable std::mutex mutex_;
  LoopbackServer server_;

 private:
  std::string place_checked(const std::string& symbol, const std::string& side, const std::string& price,
                            const std::string& amount, const std::string& client_id, bool market,
                            Order& placed);
  Order new_order(const std::string& symbol, const std::string& side, const std::string& price,
                  const std::string& amount, const std::string& client_id);
  // Locks what an order of `side` for `a` at `p` takes on market `m` (a
  // sale's coins, a buy's price's worth); false, nothing locked, when the
  // account does not have it free.
  bool lock_funds(const ListedMarket& m, const std::string& side, double p, double a);
  void fill(Order& o, double amount);
};

// Binance spot, REST v3: exchangeInfo, bookTicker, account, klines, depth,
// order (POST, GET, DELETE), openOrders, allOrders, time. Signed calls are
// checked: key header, HMAC-SHA256 of the query as sent, a timestamp not
// 1000 ms or more ahead and not older than recvWindow. A placement whose
// client order id an open order holds is refused with -2010 "Duplicate order
// sent.". Order ids are numbered per market, as the exchange numbers them:
// the first order of each market is 1000. allOrders refuses a span of more
// than 24 hours (-1127). The published limits are counted per interval on
// the exchange's clock: each request's weight against 6000 a minute
// (past it -1003, HTTP 429 with Retry-After), each new order against 50 per
// 10 s and 160,000 a day (past them -1015, HTTP 429 without Retry-After);
// every answer tells the minute's weight in X-MBX-USED-WEIGHT-1M, an order's
// answer the counts in X-MBX-ORDER-COUNT-10S and X-MBX-ORDER-COUNT-1D.
class Binance : public Exchange {
 public:
  Binance(const Clock& clock, std::string key = "test-key", std::string secret = "test-secret");
  // From now on the account may not trade: every placement is refused with
  // -2010 and every cancel with -2011, in these words ("This account may
  // not place or cancel orders.", "This action is disabled on this
  // account."); "" lets it trade again.
  void refuse_trading(std::string words);

 private:
  LoopbackAnswer rate_refusal(double seconds, int status) const override;
  bool ids_per_symbol() const override { return true; }
};

// A balance as an answer writes it. The simulators keep balances in
// binary, and what an order leaves locked after its fill can be a remainder
// such as 2^-68 (3.4e-21), far below the finest precision of either
// exchange's balances (8 decimals), which no exchange holds and whose
// decimal form is longer than an answer's number takes: it is written as 0.
// Every other balance is written as held (the bot books what the
// simulation holds).
std::string balance_text(double amount);

// KuCoin spot: symbols, allTickers, level-1 and level-2 books, accounts,
// candles, orders (POST, GET by id or client id, DELETE), active and done
// orders (status "active" or "done", the latter from startAt to endAt),
// timestamp. Signed calls are checked: key, base64 HMAC-SHA256 of
// timestamp + method + path with the decoded query + body, the signed pass
// phrase, and a timestamp within 5 s. A placement whose clientOid an active
// order holds is refused with 400100
// "validation.createOrder.clientOidDuplicated", one below the market's least
// order value (minFunds) with 400760, an unknown symbol with 900001 "symbol
// not exists". Errors come with HTTP 200 and a code;
// an order it does not hold, looked up by id or client order id, with HTTP
// 404 and the code's text "order not exist.". As KuCoin documents, the
// look-up by client order id knows active orders only: one that has been
// settled (filled, cancelled) is "order not exist." there too. Requests draw on a pool (4000
// a window of 30 s, or as set): every answer tells the pool's state in the
// headers gw-ratelimit-limit, gw-ratelimit-remaining and gw-ratelimit-reset
// (milliseconds until the window ends), and a request past it is refused
// with 429000 (HTTP 429) until the window ends. The accounts list the trade
// account's balances (type "trade"), and those of the high-frequency trade
// account (type "trade_hf") set with set_hf_balance, as the type asked for
// says (all without one). Listing orders, placing one
// and cancelling one are also limited per endpoint (30, 45 and 60 in each
// interval of 3 s), refused past that the same way until the interval ends.
class Kucoin : public Exchange {
 public:
  Kucoin(const Clock& clock, std::string key = "test-key", std::string secret = "test-secret",
         std::string passphrase = "test-pass");
  static constexpr std::int64_t kPoolWindowMs = 30'000;
  // The requests a window holds.
  void set_request_pool(int limit);
  // What the account's high-frequency trade account holds of `currency`:
  // listed among the accounts (type "trade_hf") when no type or that type
  // is asked for, never among the trade account's.
  void set_hf_balance(const std::string& currency, double free, double used = 0.0);
  // From now on the account may not place orders: every placement is
  // refused with `code` in the words KuCoin publishes for it ("200009" KYC
  // not complete, "400200" placing forbidden, "400301" and "400500" the
  // user's region, "400700" the account's risk, "401000" the order endpoint
  // retired); "" lets it place again. A code it has no words for is an
  // std::invalid_argument.
  void refuse_placing(const std::string& code);

 private:
  std::string placing_refused_;  // guarded by mutex_
  void on_new_order(const Order& o) override;
  LoopbackAnswer rate_refusal(double seconds, int status) const override;
  std::function<void(const std::string&, const std::string&, bool, Handle)> order_route_;
  std::function<nlohmann::json(const Order&)> order_json_;
};

}  // namespace qz::sim
