// QZExchange: the bot's one account on one exchange, in paper or real mode,
// and its only way to the exchange. It reads markets, tickers, balances and
// candles (with the price-history service as a fallback), executes order lists
// as limit orders after an order-book walk and a spread test (or books them at
// once in paper mode), and lists, looks up and cancels orders.
//
//   qz::QZExchange ex(config, 2.0);          // config: the bot's whole INI map
//   ex.getmarkets();
//   auto [candles, source] = ex.fetchcandles("ETH/BTC", "1h", since, 24, 3600);
//   auto [lines, usdt] = ex.executeorders(orders, pairs, balance_usdt);
//
// The account keeps a reference to the configuration's section "exchange":
// the configuration must outlive it. Section "exchange" keys: exchange,
// market, apikey, apisecret, apipassphrase (kucoin), cryptocompare, maxspread,
// waittime, and apiurl (optional: the exchange's address, default the real one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/client/exchange_client.h"
#include "qzexchange/order.h"
#include "qzexchange/order_tracker.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/state.h"
#include "qzhelper/tradeorder.h"
#include "qzhelper/value.h"
#include "qzpairs/qzpair.h"

namespace qz {

class Clock;
class Sleeper;

// Pair name -> pair, "BTC/USDT" first.
using ExchangePairs = OrderedMap<std::string, QZPair>;

// What both executors of order lists answer: the result lines (bare HTML,
// no "- ", no line feed) and the new free USDT balance.
struct ExecutionResult {
  std::vector<std::string> lines;
  double balance_usdt = 0.0;
};

// The order-book walk: relative spread of the covered amount's mean price to
// the order's price, the amount covered, and the price of the level that
// completed it (-1.0 when the book did not cover the amount).
struct BookCheck {
  double spread = 0.0;
  double amount = 0.0;
  double newprice = -1.0;
};

// The open orders of a listing, and the pairs whose list could not be read
// with why ("NetworkError: ..."): an empty list means none only when
// `unread` is empty too.
struct OpenOrderListing {
  std::vector<OrderRecord> orders;
  std::vector<std::pair<std::string, std::string>> unread;
  int read = 0;  // pairs whose list was read
};

struct CandleFetch {
  CandleList candles;  // rows: time (s), open, high, low, close, volume; oldest first
  std::string source;  // the exchange id or "cryptocompare"
  // The exchange or the service answered; a candle it did not deliver is
  // missing there (false: the request failed, nothing is known).
  bool answered = false;
};

// Builds the client for an exchange id; the default is make_exchange_client.
// Tests and demos hand in their own (a scripted client, a fake exchange).
using ExchangeClientFactory = std::function<std::unique_ptr<ExchangeClient>(
    const std::string& id, const ExchangeCredentials& credentials, const ExchangeClientSettings& settings)>;

class QZExchange {
 public:
  // Paper mode unless section "common" has trademode "real". Throws
  // OperationalException for an exchange without a client, ConfigError for a
  // missing section or key, and in real mode for empty credentials.
  // `client_settings` reach the client (tests: transport, clock, sleeper);
  // the account's own waits go through `client_settings.sleeper` too.
  QZExchange(const IniConfig& config, double dustlevel, ExchangeClientSettings client_settings = {},
             ExchangeClientFactory factory = nullptr);
  ~QZExchange();
  // What the construction refuses of a configuration, without building
  // anything: a missing section or key, an exchange without a client
  // (OperationalException), empty credentials in real mode, and an apiurl
  // that would carry the key in clear (ConfigError). The bot calls it as it
  // reads its file, before the chat or the exchange hear of it.
  static void check_configuration(const IniConfig& config);
  // The keys it reads: `trademode` of "common" and these of "exchange".
  static constexpr KnownSetting kSettingKeys[] = {{"exchange"},
                                                  {"market"},
                                                  {"apikey"},
                                                  {"apisecret"},
                                                  {"apipassphrase"},
                                                  {"apiurl"},
                                                  {"maxspread", SettingForm::number},
                                                  {"waittime", SettingForm::whole},
                                                  {"cryptocompare", SettingForm::whole}};

  std::unique_ptr<ExchangeClient> getexchange(const std::string& exchg, const std::string& apikey,
                                              const std::string& secret, const std::string& apipwd = "");

  void setdebug(const Value& debug);
  int getdebug() const { return dbg_module_; }
  void set_cryptocompare_key(std::string key) { cc_key_ = std::move(key); }
  const std::string& get_exchangename() const { return exchg_name_; }
  const std::string& get_market() const { return exchg_market_; }
  bool papermode() const { return papermode_; }
  ExchangeClient& myexchange() { return *myexchange_; }

  // The chat warning when the exchange's clock is more than a second off this
  // computer's ("clock off by 1.5 s: ..."): given once, and again only when
  // the offset has moved by more than a second since (or came back within a
  // second in between); none otherwise. Requests are signed with the
  // exchange's time all the same.
  std::optional<std::string> clock_warning();

  // Balances, markets and tickers. A failed read of the balances is
  // reported and answered with an empty map.
  Balances getbalances();
  // The balances read once; none when the read failed, `error` says why
  // ("NetworkError: ..."). For an answer that must not take a failed read
  // for an empty account (the chat's).
  std::optional<Balances> try_getbalances(std::string* error);
  // The balances, asked for up to `balance_tries` times with 15 s between the
  // tries while the read fails; none when no try could read them (an account
  // that holds nothing is read as an empty map). `who` names the caller in
  // the warning of each failed try ("qzexchange:executeorders()");
  // `last_error`, when given, receives the last failure ("NetworkError: ...").
  std::optional<Balances> getbalances_with_tries(const std::string& who, std::string* last_error = nullptr);
  static constexpr int balance_tries = 5;
  const Markets& getmarkets();
  Tickers gettickers();
  Ticker getoneticker(const std::string& pairname);
  std::vector<std::string> getpairs();
  // The pair's quote and base currencies as its market names them (the text
  // after and before the "/" for a pair the markets do not list).
  std::string quote_of(const std::string& pairname) const;
  std::string base_of(const std::string& pairname) const;

  // Candles of one gap with the price-service fallback. When the exchange
  // delivers fewer candles than asked and the service cannot fill the gap,
  // the exchange's candles are returned: the caller marks the rest missing.
  CandleFetch fetchcandles(const std::string& pairname, const std::string& timeframe, double since,
                           double limit, std::int64_t candlesize_secs);
  void dbg_printcandles(const std::vector<Ohlcv>& candles) const;

  // Order execution.
  ExecutionResult executeorders(OrderList& orderlist, ExchangePairs& pairsdict, double balance_usdt);
  // Off: the result lines of executeorders and followup_orders ("- bought
  // ...") are only returned, not printed (the paper demo shows them in its
  // chat).
  void set_results_on_console(bool on) { results_on_console_ = on; }
  BookCheck checkorderbook(const OrderBook& myorderbook, const TradeOrder& oneorder) const;
  // One limit order placed and looked at once more after `waittime`: the
  // order as the exchange's own record of it says, its `mystate` the
  // placement's classification of the answers. Not sent (`was_sent()`
  // false) when the exchange refused it; of unknown fate when it was sent
  // but no answer told whether the exchange took it (`client_id` names it).
  TrackedOrder executeoneorder(const TradeOrder& oneorder, double newprice, QZPair& onepair);
  // An order placed by hand (the chat's /buy, /sell and /sellmarket): sent
  // as given, "market" or "limit", and read from the exchange's own record
  // of it. When the answer to the new order does not tell the amount filled
  // (KuCoin's holds only the order's id), the order is looked up by that id
  // until `waittime` has passed. Of unknown fate when no record told the
  // amount filled: the order may stand, `shown_id()` names it. A lost answer
  // throws OrderStateUnknown, a refused order the client's error.
  // An order that stays open (or of unknown fate) is followed like the
  // strategy's, as the chat's.
  TrackedOrder place_manual_order(const std::string& pairname, const std::string& type,
                                  const std::string& side, double amount, double price);

  // Orders left open or with their answer lost are looked up at each later
  // run (real mode): one result line for each whose fate is now known and
  // final (filled, cancelled, expired, not taken, no longer known), or that
  // turned out to be on the exchange. The account never cancels or re-prices
  // them. An order whose look-ups still say "not found" `not_taken_after`
  // seconds after it was sent was not taken, or, if the exchange had given
  // it an id, is no longer known to the exchange: either way it is followed
  // no more.
  std::vector<std::string> followup_orders();
  const std::vector<TrackedOrder>& tracked_orders() const { return tracker_.orders(); }
  // What the follow-ups learned was filled since the last call: each followed
  // order that ended with coins filled (the bot books a buy's price as a
  // placement does).
  using LateFill = qz::LateFill;
  std::vector<LateFill> take_late_fills() { return tracker_.take_late_fills(); }
  // Real mode: the orders an earlier run left followed are read back from
  // `store` (they are followed again, and one that ended meanwhile is
  // reported at the next follow-up), and every change is written to it from
  // here on. Call before adopt_open_orders. The store must outlive the
  // account.
  void set_order_store(OrderStore* store);
  static constexpr double not_taken_after = 600.0;
  // At the start (real mode): the orders the exchange lists open on these
  // pairs are followed as if this account had placed them (what the
  // exchange knows is the truth after a restart). A pair whose list cannot
  // be read is asked again at each follow-up until it can.
  void adopt_open_orders(const std::vector<std::string>& pairnames);

  // Open orders, order look-up and cancelling.
  std::vector<OrderRecord> fetchOpenOrders(const std::string& mypair);
  // The open orders of a pair ("ETH/BTC") or of every market whose symbol
  // holds the text ("BTC"), as fetchOpenOrders lists them, with each pair
  // that could not be read named (the markets too, for a text).
  OpenOrderListing list_open_orders(const std::string& mypair);
  std::optional<OrderRecord> cancelOrder(const std::string& orderid, const std::string& mypair = "");
  std::optional<OrderRecord> fetchOneOrder(const std::string& orderid);

 private:
  struct Order;  // one order's working values inside executeorders
  struct Run;    // one executeorders run
  class Venue;   // where executeorders places: the exchange, or the paper book
  class ExchangeVenue;
  class PaperVenue;
  std::optional<Balances> read_balances(std::string* error);
  // The balances into `run`, with tries; false when they could not be read
  // (`run.balances_error` says why).
  bool read_balances_with_tries(Run& run);
  // The run's free USDT and BTC and the BTC pair's amount from `run.mybalances`.
  void take_balances(Run& run);
  // The book walk and the placement of one order through the venue.
  void buy_first_half(Run& run, Order& o);
  void sell_first_half(Run& run, Order& o);
  // Keeps a result line of the run, printed unless results_on_console_ is off.
  void add_result(Run& run, const std::string& s_result) const;
  std::optional<OrderRecord> look_up_lost_order(const std::string& client_id, const std::string& pairname,
                                                std::int64_t waittime);
  // `fetch`'s record of an order (`what` names it in the log), asked again
  // every few seconds until `waittime` has passed; none when it never came.
  std::optional<OrderRecord> look_up_order(const std::function<OrderRecord()>& fetch, const std::string& what,
                                           std::int64_t waittime);
  bool adopt_pair(const std::string& pairname);
  // Cancels the strategy's and the stop-loss's own open orders of the pair
  // and waits for the exchange to confirm; each cancelled order gets its
  // final line, a cancel that failed its own. False when the balances
  // could not be read again afterwards (`run.balances_error` says why).
  bool cancel_strategy_orders(Run& run, const std::string& pairname);
  const std::string& cfg(const std::string& key) const;
  Sleeper& sleeper() const;
  const Clock& clock() const;

  const IniSection* config_ = nullptr;
  ExchangeClientSettings client_settings_;
  ExchangeClientFactory factory_;
  double dustlevel_ = 0.0;
  bool papermode_ = true;
  bool results_on_console_ = true;
  std::string exchg_name_;
  std::string exchg_market_;
  std::string cc_key_;
  int dbg_module_ = 0;
  std::unique_ptr<ExchangeClient> myexchange_;
  std::optional<std::int64_t> warned_offset_ms_;
  OrderTracker tracker_;
  std::unique_ptr<Venue> venue_;
  std::string balance_error_;          // why the last balance read failed
  std::vector<std::string> unlisted_;  // pairs whose open orders are still to be read
};

// Why an order book cannot be used ("ask 2 has price 0", "crossed: best bid
// 0.031 is at or above best ask 0.03"), or "" when it can: every price and
// amount positive and finite, asks rising, bids falling, the best bid below
// the best ask.
std::string orderbook_fault(const OrderBook& book);
// The same for an order of `ordertype`, whose side must hold a level: "no
// bids" for a sell, "no asks" for a buy.
std::string orderbook_fault(const OrderBook& book, const std::string& ordertype);

}  // namespace qz
