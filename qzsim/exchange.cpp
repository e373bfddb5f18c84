/*
 * Keeps the markets, balances, books and orders of a simulated exchange in memory, and lets a test
 * queue up trouble for coming requests: refusals, bans, lost or held answers, orders and
 * withdrawals made elsewhere. `take_fault` hands out the queued refusals, while `carry_out`
 * applies the queued events and then runs the request's handler. An order passes its checks in
 * `place_checked`, has its funds locked, and is then filled as the fill mode or a queued rest
 * says. Time comes from the given clock plus an offset. Methods that lock `mutex_` are entry
 * points; helpers that touch the same state without locking, such as `carry_out`, `place` and
 * `fill`, need it held already.
 */
#include "qzsim/exchange.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qzexchange/client/decimal.h"
#include "qzhelper/convert.h"

namespace qz::sim {

Exchange::Exchange(const Clock& clock, std::string key, std::string secret, std::string passphrase)
    : clock_(clock), key_(std::move(key)), secret_(std::move(secret)), passphrase_(std::move(passphrase)) {}

void Exchange::add_market(ListedMarket m) {
  std::lock_guard lock(mutex_);
  markets_.push_back(std::move(m));
}

void Exchange::set_trading(const std::string& symbol, bool trading) {
  std::lock_guard lock(mutex_);
  for (ListedMarket& m : markets_)
    if (m.base + "/" + m.quote == symbol) m.trading = trading;
}

bool Exchange::trading(const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  return trades(symbol);
}

// The event waits under a route key, either "METHOD path" or the bare path, which matches whatever
// the method. The other `..._next` calls that take a method build their keys the same way.
// `carry_out` stops the trading just before it handles the first matching request.
void Exchange::close_before_next(const std::string& path, const std::string& symbol,
                                 const std::string& method) {
  std::lock_guard lock(mutex_);
  closings_before_.emplace_back(method.empty() ? path : method + " " + path, symbol);
}

std::map<std::string, std::vector<std::int64_t>> Exchange::closed_refusals() const {
  std::lock_guard lock(mutex_);
  return closed_refusals_;
}

std::int64_t Exchange::rate_wait_end_ms() const {
  std::lock_guard lock(mutex_);
  return rate_wait_end_ms_;
}

// Never negative: with the wait ending at 61500 ms and the server at 60000 ms this is 1.5, and
// once the end has passed it is 0.
double Exchange::rate_wait_left() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(std::max<std::int64_t>(rate_wait_end_ms_ - server_ms(), 0)) / 1000.0;
}

// Passes the answer through unchanged and only records how long it tells the client to wait.
LoopbackAnswer Exchange::noted(LoopbackAnswer a) {
  // Binance: HTTP 429 or 418 with Retry-After in seconds; KuCoin: 429000
  // (HTTP 429, or 200) with gw-ratelimit-reset in ms, which its other
  // answers carry too.
  const bool kucoin_refusal = a.body.find("\"429000\"") != std::string::npos;
  if (a.status != 429 && a.status != 418 && !kucoin_refusal) return a;
  std::lock_guard lock(mutex_);
  for (const auto& [name, value] : a.headers) {
    // Stands for "no wait read": a header of another name or with an unreadable number leaves it
    // negative and is skipped, while a wait of 0 still counts.
    double ms = -1.0;
    try {
      if (name == "Retry-After") ms = to_float(value) * 1000.0;
      if (name == "gw-ratelimit-reset" && kucoin_refusal) ms = to_float(value);
    } catch (const std::exception&) {
    }
    // The later end wins, so a short wait never cuts a longer one that is still noted. A
    // Retry-After of 2 read at server time 10000 ms gives an end of 12000 ms.
    if (ms >= 0.0)
      rate_wait_end_ms_ =
          std::max(rate_wait_end_ms_, server_ms() + static_cast<std::int64_t>(std::llround(ms)));
  }
  return a;
}

// `filled` is the share of the order's amount that fills at once and `book_factor` multiplies the
// book's prices afterwards. `place_checked` uses the entry up on the next limit order for this
// symbol and side; a second call before that replaces the first.
void Exchange::rest_next(const std::string& symbol, const std::string& side, double filled,
                         double book_factor) {
  std::lock_guard lock(mutex_);
  rests_[symbol + " " + side] = {filled, book_factor};
}

void Exchange::drop_rests_and_closings() {
  std::lock_guard lock(mutex_);
  rests_.clear();
  closings_before_.clear();
}

// Expects `mutex_` to be held, which is why `trading` wraps it. A symbol that is not listed counts
// as not trading.
bool Exchange::trades(const std::string& symbol) const {
  for (const ListedMarket& m : markets_)
    if (m.base + "/" + m.quote == symbol) return m.trading;
  return false;
}

void Exchange::set_balance(const std::string& currency, double free, double used) {
  std::lock_guard lock(mutex_);
  balances_[currency] = {free, used, free + used};
}

void Exchange::set_book(const std::string& symbol, std::vector<BookLevel> asks, std::vector<BookLevel> bids) {
  std::lock_guard lock(mutex_);
  books_[symbol] = {std::move(asks), std::move(bids)};
}

void Exchange::set_ticker(const std::string& symbol, double bid, double ask) {
  std::lock_guard lock(mutex_);
  tickers_[symbol] = {bid, ask};
}

void Exchange::set_candles(const std::string& symbol, std::vector<Ohlcv> candles) {
  std::lock_guard lock(mutex_);
  candles_[symbol] = std::move(candles);
}

void Exchange::set_fill_mode(FillMode mode, double partial_fraction) {
  std::lock_guard lock(mutex_);
  fill_mode_ = mode;
  partial_fraction_ = partial_fraction;
}

// Answers for one key queue up and leave in the order they were added, one for each request that
// takes one.
void Exchange::fail_next(const std::string& path, LoopbackAnswer answer, const std::string& method) {
  std::lock_guard lock(mutex_);
  faults_[method.empty() ? path : method + " " + path].push_back(std::move(answer));
}

// The refusal is built now, with the full `seconds`, however late it is taken. A ban instead works
// out its remaining time at each refusal.
void Exchange::limit_rate_next(const std::string& path, double seconds, int status,
                               const std::string& method) {
  std::lock_guard lock(mutex_);
  faults_[method.empty() ? path : method + " " + path].push_back(rate_refusal(seconds, status));
}

// Only arms the ban: its seconds start to run when the first matching request reaches
// `take_fault`, and that request is refused too. An empty path matches any request. One ban can be
// armed at a time, so a later call replaces it.
void Exchange::ban_from_next(const std::string& path, double seconds, int status) {
  std::lock_guard lock(mutex_);
  ban_path_ = path.empty() ? "*" : path;
  ban_seconds_ = seconds;
  ban_status_ = status;
}

void Exchange::ban_after_next(const std::string& path, double seconds, int status,
                              const std::string& method) {
  std::lock_guard lock(mutex_);
  ban_after_ = method.empty() ? path : method + " " + path;
  ban_after_seconds_ = seconds;
  ban_after_status_ = status;
}

void Exchange::place_on_site_before_next(const std::string& path, const std::string& symbol,
                                         const std::string& side, const std::string& price,
                                         const std::string& amount, const std::string& method) {
  std::lock_guard lock(mutex_);
  Order o;
  o.symbol = symbol;
  o.side = side;
  o.price = price;
  o.amount = amount;
  site_orders_before_.emplace_back(method.empty() ? path : method + " " + path, o);
}

// `keep` is the free balance left behind, not the amount taken: with 100 free and a keep of 30, 70
// goes out. Funds locked in orders stay, and a free balance at or below `keep` is left alone.
void Exchange::withdraw_before_next(const std::string& path, const std::string& currency, double keep,
                                    const std::string& method) {
  std::lock_guard lock(mutex_);
  withdrawals_before_.push_back({method.empty() ? path : method + " " + path, currency, keep});
}

void Exchange::drop_withdrawals() {
  std::lock_guard lock(mutex_);
  withdrawals_before_.clear();
}

std::map<std::string, double> Exchange::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

// Everything goes back to the free balance, and the record is cleared so that a second call adds
// nothing.
void Exchange::return_withdrawn() {
  std::lock_guard lock(mutex_);
  for (const auto& [currency, amount] : withdrawn_) {
    BalanceEntry& b = balances_[currency];
    b.free += amount;
    b.total = b.free + b.used;
  }
  withdrawn_.clear();
}

// The matching request is still carried out in full; only its answer is replaced by this one.
// Compare `hold_next`, where the request does not run until `carry_out_held`.
void Exchange::lose_answer_next(const std::string& path, LoopbackAnswer answer, const std::string& method) {
  std::lock_guard lock(mutex_);
  lost_[method.empty() ? path : method + " " + path].push_back(std::move(answer));
}

void Exchange::hold_next(const std::string& path, LoopbackAnswer answer, const std::string& method) {
  std::lock_guard lock(mutex_);
  held_[method.empty() ? path : method + " " + path].push_back(std::move(answer));
}

void Exchange::carry_out_held() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, RecordedRequest>> held;
  // Emptying the shared list first means each held request runs once, and the loop walks a list of
  // its own. The handlers run with `mutex_` held, and their answers are dropped because the client
  // was answered long before.
  held.swap(held_requests_);
  for (const auto& [route, r] : held) {
    if (auto it = handlers_.find(route); it != handlers_.end()) it->second(r);
  }
}

void Exchange::repeat_next(const std::string& path, const std::string& method) {
  std::lock_guard lock(mutex_);
  ++repeats_[method.empty() ? path : method + " " + path];
}

void Exchange::set_lags(double cancel_lag, double listing_lag) {
  std::lock_guard lock(mutex_);
  cancel_lag_ms_ = static_cast<std::int64_t>(cancel_lag * 1000.0);
  listing_lag_ms_ = static_cast<std::int64_t>(listing_lag * 1000.0);
}

void Exchange::set_new_order_lag(double seconds) {
  std::lock_guard lock(mutex_);
  new_order_lag_ms_ = static_cast<std::int64_t>(seconds * 1000.0);
}

void Exchange::odd_figures_next(int kind) {
  std::lock_guard lock(mutex_);
  odd_figures_ = kind;
}

// The odd figures go into the copy only; the stored order keeps its true ones. Reading the kind
// also resets it, so one lookup uses it up.
Order Exchange::looked_up(const Order& o) {
  Order seen = as_seen(o, false);
  const int kind = std::exchange(odd_figures_, 0);
  if (kind == 0) return seen;
  // Kind 2 needs a buy with something filled, and reports eight times its price: "100" reads as
  // 800. Any other case, including kind 2 on a sell or an unfilled buy, reports the order as
  // closed with nothing filled.
  if (kind == 2 && seen.filled > 0.0 && seen.side == "buy") {
    seen.price = decimal_text(to_float(seen.price) * 8.0);
  } else {
    seen.filled = 0.0;
    seen.status = "closed";
  }
  return seen;
}

Order Exchange::as_seen(const Order& o, bool listing) const {
  Order seen = o;
  // An open order has not ended, so its `ended_ms` must not be measured against the lags.
  if (o.status == "open") return seen;
  const std::int64_t since = server_ms() - o.ended_ms;
  // With a cancel lag of 2000 ms, an order cancelled at 10000 still shows as open at 11999 and as
  // canceled from 12000. A filled order is held back by the listing lag alone, so a single lookup
  // shows it closed at once.
  if ((o.status == "canceled" && since < cancel_lag_ms_) || (listing && since < listing_lag_ms_))
    seen.status = "open";
  return seen;
}

// The cast copies just the `ExchangeState` part, so whatever a derived class or `Exchange` itself
// holds beyond it is not saved.
ExchangeState Exchange::save() const {
  std::lock_guard lock(mutex_);
  return static_cast<const ExchangeState&>(*this);
}

void Exchange::restore(const ExchangeState& saved) {
  std::lock_guard lock(mutex_);
  static_cast<ExchangeState&>(*this) = saved;
  // Adapters whose paths name an order route them again.
  for (const Order& o : orders_) on_new_order(o);
}

void Exchange::set_server_offset_ms(std::int64_t offset) {
  std::lock_guard lock(mutex_);
  offset_ms_ = offset;
}

// No funds are checked or locked here, yet `fill` and `cancel` both take from `used`, so the
// balance should already hold the order's cost there.
std::string Exchange::add_open_order(const std::string& symbol, const std::string& side,
                                     const std::string& price, const std::string& amount,
                                     const std::string& client_id) {
  std::lock_guard lock(mutex_);
  Order o = new_order(symbol, side, price, amount, client_id);
  if (o.client_id.empty()) o.client_id = "manual" + o.id;
  orders_.push_back(o);
  on_new_order(o);
  return o.id;
}

// The three plain limits are overwritten even by empty text, and an empty `min_cost` turns that
// check off. `min_amount` changes only when given.
void Exchange::set_limits(const std::string& symbol, std::string min_cost, std::string max_amount,
                          std::string max_price, std::optional<std::string> min_amount) {
  std::lock_guard lock(mutex_);
  for (ListedMarket& m : markets_) {
    if (m.base + "/" + m.quote != symbol) continue;
    m.min_cost = std::move(min_cost);
    m.max_amount = std::move(max_amount);
    m.max_price = std::move(max_price);
    if (min_amount) m.min_amount = std::move(*min_amount);
    break;  // one market a symbol; the limits are moved in
  }
}

// `filled` is the new total, not an addition: calling with 4 and then 7 fills 3 more the second
// time.
void Exchange::fill_order(const std::string& id, double filled, const std::string& symbol) {
  std::lock_guard lock(mutex_);
  if (Order* o = find_order(id, "", symbol)) fill(*o, filled);
}

void Exchange::end_order(const std::string& id, const std::string& status, const std::string& symbol) {
  std::lock_guard lock(mutex_);
  if (Order* o = find_order(id, "", symbol)) {
    // Has to come first: it frees the unfilled rest but also sets the status to "canceled", which
    // the next line replaces with the wanted one.
    cancel(*o);
    o->status = status;
    o->ended_ms = server_ms();
  }
}

void Exchange::forget_order(const std::string& id, const std::string& symbol) {
  std::lock_guard lock(mutex_);
  Order* o = find_order(id, "", symbol);
  if (o == nullptr) return;
  if (o->status == "open") cancel(*o);
  // Orders with fills move to `purged_`, so `history` still returns them although `find_order` no
  // longer does. The copy is made after the cancel and so carries the final status.
  if (o->filled > 0.0) purged_.push_back(*o);
  const Order* gone = o;
  // Compared by address, since orders of different symbols may share an id when ids are counted
  // per symbol.
  std::erase_if(orders_, [&](const Order& x) { return &x == gone; });
}

std::vector<Order> Exchange::orders() const {
  std::lock_guard lock(mutex_);
  return orders_;
}

std::vector<Order> Exchange::purged() const {
  std::lock_guard lock(mutex_);
  return purged_;
}

// The total is added up afresh from free and used. An unknown currency gives a default entry and
// is not added to the map.
BalanceEntry Exchange::balance(const std::string& currency) const {
  std::lock_guard lock(mutex_);
  auto it = balances_.find(currency);
  if (it == balances_.end()) return {};
  return {it->second.free, it->second.used, it->second.free + it->second.used};
}

int Exchange::refused_signatures() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

// Follows the wall clock, so a step of the clock moves it too. A time of 1000.5 s with an offset
// of -250 gives 1000250 ms.
std::int64_t Exchange::server_ms() const {
  return static_cast<std::int64_t>(std::floor(clock_.now() * 1000.0)) + offset_ms_;
}

// Windows start at whole multiples of the interval, not at the first request: at 125000 ms with an
// interval of 60000 the window began at 120000. Returns the amount used so far, or nothing when
// this one would pass the limit; a refused amount is not counted. Reaching the limit exactly is
// allowed.
std::optional<double> Exchange::count_against(const std::string& name, std::int64_t interval_ms,
                                              double amount, double limit) {
  const std::int64_t now = server_ms();
  const std::int64_t start = now - now % interval_ms;
  auto& [at, used] = counts_[name];
  if (at != start) {
    at = start;
    used = 0.0;
  }
  if (used + amount > limit) return std::nullopt;
  used += amount;
  return used;
}

double Exchange::counted(const std::string& name, std::int64_t interval_ms) const {
  const std::int64_t now = server_ms();
  auto it = counts_.find(name);
  // A count left from an earlier window reads as 0; it is not reset here, which `count_against`
  // does on its next call.
  return it != counts_.end() && it->second.first == now - now % interval_ms ? it->second.second : 0.0;
}

std::optional<LoopbackAnswer> Exchange::take_fault(const std::string& method, const std::string& path) {
  // A ban refuses every request, whatever is queued for it.
  if (!ban_path_.empty() && (ban_path_ == "*" || ban_path_ == path)) {
    // Rounded up, so even a fraction of a millisecond bans for one. Clearing the path afterwards
    // keeps later matches from starting the ban again.
    ban_until_ms_ = server_ms() + static_cast<std::int64_t>(std::ceil(ban_seconds_ * 1000.0));
    ban_path_.clear();
  }
  if (const std::int64_t now = server_ms(); now < ban_until_ms_)
    return rate_refusal(static_cast<double>(ban_until_ms_ - now) / 1000.0, ban_status_);
  auto it = faults_.find(method + " " + path);
  // A queue for this exact method goes first; the one for the bare path serves when that is
  // missing or used up.
  if (it == faults_.end() || it->second.empty()) it = faults_.find(path);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  LoopbackAnswer a = it->second.front();
  it->second.pop_front();
  return a;
}

std::optional<LoopbackAnswer> Exchange::take_lost(const std::string& method, const std::string& path) {
  auto it = lost_.find(method + " " + path);
  if (it == lost_.end() || it->second.empty()) it = lost_.find(path);
  if (it == lost_.end() || it->second.empty()) return std::nullopt;
  LoopbackAnswer a = it->second.front();
  it->second.pop_front();
  return a;
}

// The order of steps matters: events queued "before" the request change the state first, so the
// handler sees them. Then the request is held, or handled once or twice, and last its answer may
// be lost. Each matching event is erased even if it had no effect.
LoopbackAnswer Exchange::carry_out(const std::string& path, const RecordedRequest& r, const Handle& handle) {
  if (!ban_after_.empty() && (ban_after_ == r.method + " " + path || ban_after_ == path)) {
    // This one goes through; the ban comes with the next request.
    ban_path_ = "*";
    ban_seconds_ = ban_after_seconds_;
    ban_status_ = ban_after_status_;
    ban_after_.clear();
  }
  for (auto it = site_orders_before_.begin(); it != site_orders_before_.end();) {
    if (it->first != r.method + " " + path && it->first != path) {
      ++it;
      continue;
    }
    const Order& wanted = it->second;
    const ListedMarket* m = market_by_symbol(wanted.symbol);
    // The funds are locked as for any order, and if they fall short the order is silently dropped.
    // Tick, step and minimum checks do not apply, and the fill mode leaves it open.
    if (m != nullptr && lock_funds(*m, wanted.side, to_float(wanted.price), to_float(wanted.amount))) {
      Order o = new_order(wanted.symbol, wanted.side, wanted.price, wanted.amount, "");
      o.client_id = "manual" + o.id;
      orders_.push_back(o);
      on_new_order(o);
    }
    it = site_orders_before_.erase(it);
  }
  for (auto it = closings_before_.begin(); it != closings_before_.end();) {
    if (it->first != r.method + " " + path && it->first != path) {
      ++it;
      continue;
    }
    for (ListedMarket& m : markets_)
      if (m.base + "/" + m.quote == it->second) m.trading = false;
    it = closings_before_.erase(it);
  }
  for (auto it = withdrawals_before_.begin(); it != withdrawals_before_.end();) {
    if (it->route != r.method + " " + path && it->route != path) {
      ++it;
      continue;
    }
    BalanceEntry& b = balances_[it->currency];
    if (b.free > it->keep) {
      withdrawn_[it->currency] += b.free - it->keep;
      b.free = it->keep;
      b.total = b.free + b.used;
    }
    it = withdrawals_before_.erase(it);
  }
  for (const std::string& key : {r.method + " " + path, path}) {
    if (auto it = held_.find(key); it != held_.end() && !it->second.empty()) {
      LoopbackAnswer a = it->second.front();
      it->second.pop_front();
      // Stored under method and path even if the hold was queued for the bare path, because
      // `carry_out_held` looks the handler up by this key. Returning here leaves queued repeats
      // and lost answers for a later request.
      held_requests_.emplace_back(r.method + " " + path, r);
      return a;
    }
  }
  LoopbackAnswer answer = handle(r);
  for (const std::string& key : {r.method + " " + path, path}) {
    if (auto it = repeats_.find(key); it != repeats_.end() && it->second > 0) {
      --it->second;
      // The same request runs a second time against the state the first run left, and the client
      // gets the second answer.
      answer = handle(r);
      break;
    }
  }
  // Taken only after the handler has run, so its changes stand while the client sees a different
  // answer.
  if (auto lost = take_lost(r.method, path)) return *lost;
  return answer;
}

const ListedMarket* Exchange::market_by_symbol(const std::string& symbol) const {
  for (const ListedMarket& m : markets_) {
    if (m.base + "/" + m.quote == symbol) return &m;
  }
  return nullptr;
}

// Returns bid, then ask. A ticker that was set wins over the book; otherwise the front levels are
// used, so books must list their best price first, and a book with an empty side gives no price.
std::optional<std::pair<double, double>> Exchange::ticker_of(const std::string& symbol) const {
  if (auto t = tickers_.find(symbol); t != tickers_.end()) return t->second;
  auto b = books_.find(symbol);
  if (b == books_.end() || b->second.asks.empty() || b->second.bids.empty()) return std::nullopt;
  return std::pair{b->second.bids.front()[0], b->second.asks.front()[0]};
}

// Sums of doubles leave crumbs: 0.1 + 0.2 - 0.3 comes to about 5.6e-17, which is shown as "0".
// Tiny negative remains are treated alike.
std::string balance_text(double amount) {
  constexpr double kBelowAnyPrecision = 1e-12;
  return std::fabs(amount) < kBelowAnyPrecision ? "0" : decimal_text(amount);
}

namespace {

// A value is on the step if rounding it down changes nothing: "0.015" with step "0.01" becomes
// 0.01 and fails. Text that is not a number fails as well, so the order is refused instead of an
// exception leaving the check.
bool on_step(const std::string& value, const std::string& step) {
  try {
    return compare_decimal(round_to_step(to_float(value), step, StepRounding::down), value) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Returns an empty string on success, otherwise a word for the check that failed. `placed` is
// written only on success.
std::string Exchange::place(const std::string& symbol, const std::string& side, const std::string& price,
                            const std::string& amount, const std::string& client_id, Order& placed) {
  return place_checked(symbol, side, price, amount, client_id, false, placed);
}

std::string Exchange::place_market(const std::string& symbol, const std::string& side,
                                   const std::string& amount, const std::string& client_id, Order& placed) {
  if (market_by_symbol(symbol) == nullptr) return "symbol";
  const auto t = ticker_of(symbol);
  if (!t) return "price";
  // A buy pays the ask and a sell gets the bid. That price is fixed into the order, and funds are
  // locked and filled at it.
  return place_checked(symbol, side, decimal_text(side == "buy" ? t->second : t->first), amount, client_id,
                       true, placed);
}

std::string Exchange::place_checked(const std::string& symbol, const std::string& side,
                                    const std::string& price, const std::string& amount,
                                    const std::string& client_id, bool market, Order& placed) {
  const ListedMarket* m = market_by_symbol(symbol);
  if (m == nullptr) return "symbol";
  // A market order's price comes from the ticker, which need not lie on the tick.
  if (!market && !on_step(price, m->tick)) return "tick";
  if (!on_step(amount, m->step)) return "step";
  if (compare_decimal(amount, m->min_amount) < 0) return "min_amount";
  const double p = to_float(price);
  const double a = to_float(amount);
  if (!m->min_cost.empty() && p * a < to_float(m->min_cost)) return "min_cost";
  // Last of the checks because it changes the balances: a refusal before it, or by it, leaves no
  // funds locked.
  if (!lock_funds(*m, side, p, a)) return "insufficient";
  Order o = new_order(symbol, side, price, amount, client_id);
  // A market order passes over a waiting rest and leaves it for the next limit order.
  const auto rest = market ? rests_.end() : rests_.find(symbol + " " + side);
  if (market) {
    o.type = "market";
    fill(o, a);
  } else if (rest != rests_.end()) {
    if (rest->second.first > 0.0) fill(o, a * rest->second.first);
    // On the tick, each level the number its decimal text reads as.
    const double ticks = std::round(1.0 / to_float(m->tick));
    Book& book = books_[symbol];
    for (auto* levels : {&book.asks, &book.bids})
      for (BookLevel& l : *levels)
        l[0] = std::max(1.0, std::round(l[0] * rest->second.second * ticks)) / ticks;
    rests_.erase(rest);
  } else if (fill_mode_ == FillMode::fill) {
    fill(o, a);
  } else if (fill_mode_ == FillMode::partial) {
    fill(o, a * partial_fraction_);
  }
  orders_.push_back(o);
  placed = o;
  on_new_order(o);
  return "";
}

// A buy of 3 at 20 locks 60 of the quote currency; a sell of 3 locks 3 of the base. The total
// needs no update, as money only moves from free to used.
bool Exchange::lock_funds(const ListedMarket& m, const std::string& side, double p, double a) {
  BalanceEntry& e = side == "buy" ? balances_[m.quote] : balances_[m.base];
  const double locked = side == "buy" ? p * a : a;
  if (e.free < locked) return false;
  e.free -= locked;
  e.used += locked;
  return true;
}

// Only builds the order; the caller locks funds, stores it and calls `on_new_order`. With ids per
// symbol each symbol counts from 1000, so an id alone may fit several orders and lookups should
// name the symbol.
Order Exchange::new_order(const std::string& symbol, const std::string& side, const std::string& price,
                          const std::string& amount, const std::string& client_id) {
  Order o;
  if (ids_per_symbol()) {
    auto next = next_ids_.try_emplace(symbol, 1000).first;
    o.id = std::to_string(next->second++);
  } else {
    o.id = std::to_string(next_id_++);
  }
  o.client_id = client_id;
  o.symbol = symbol;
  o.side = side;
  o.price = price;
  o.amount = amount;
  o.status = "open";
  o.time_ms = server_ms();
  return o;
}

void Exchange::fill(Order& o, double amount) {
  const ListedMarket* m = market_by_symbol(o.symbol);
  const double p = to_float(o.price);
  // `amount` is the total filled so far. An order for 10 at 20 with 4 filled, called with 7, adds
  // 3: a buy gives up 60 of locked quote and gains 3 base. An amount no higher than before changes
  // nothing.
  const double add = amount - o.filled;
  if (add <= 0.0 || m == nullptr) return;
  if (o.side == "buy") {
    balances_[m->quote].used -= p * add;
    balances_[m->base].free += add;
  } else {
    balances_[m->base].used -= add;
    balances_[m->quote].free += p * add;
  }
  for (auto* e : {&balances_[m->quote], &balances_[m->base]}) e->total = e->free + e->used;
  o.filled = amount;
  if (o.filled >= to_float(o.amount)) {
    o.status = "closed";
    o.ended_ms = server_ms();
  }
}

// The pointer leads into `orders_` and holds only until that list grows or shrinks. An empty id or
// client id matches nothing, while an empty symbol matches every one and the first hit is
// returned.
Order* Exchange::find_order(const std::string& id, const std::string& client_id, const std::string& symbol) {
  for (Order& o : orders_) {
    if (!symbol.empty() && o.symbol != symbol) continue;
    if ((!id.empty() && o.id == id) || (!client_id.empty() && o.client_id == client_id)) return &o;
  }
  return nullptr;
}

// Both time bounds are inclusive and apply to when the order was placed, not when it was filled.
// The stable sort keeps listed orders ahead of purged ones placed in the same millisecond.
std::vector<Order> Exchange::history(const std::string& symbol, std::int64_t from_ms,
                                     std::int64_t to_ms) const {
  std::vector<Order> out;
  for (const std::vector<Order>* list : {&orders_, &purged_}) {
    for (const Order& o : *list) {
      if (o.symbol == symbol && o.time_ms >= from_ms && o.time_ms <= to_ms && known_yet(o))
        out.push_back(as_seen(o, false));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Order& a, const Order& b) { return a.time_ms < b.time_ms; });
  return out;
}

// In this mode an order rests until it is asked about, and then fills completely.
void Exchange::on_lookup(Order& o) {
  if (fill_mode_ == FillMode::fill_on_lookup && o.status == "open") fill(o, to_float(o.amount));
}

// Frees only the unfilled rest: a buy of 10 at 20 with 4 filled releases 120 quote. The status is
// not looked at, so call it once per order, while its rest is still locked.
void Exchange::cancel(Order& o) {
  const ListedMarket* m = market_by_symbol(o.symbol);
  if (m != nullptr) {
    const double rest = to_float(o.amount) - o.filled;
    const double p = to_float(o.price);
    BalanceEntry& e = o.side == "buy" ? balances_[m->quote] : balances_[m->base];
    const double unlock = o.side == "buy" ? rest * p : rest;
    e.used -= unlock;
    e.free += unlock;
    e.total = e.free + e.used;
  }
  o.status = "canceled";
  o.ended_ms = server_ms();
}

}  // namespace qz::sim
