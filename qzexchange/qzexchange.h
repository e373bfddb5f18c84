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
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qzexchange/client/exchange_client.h"
#include "qzexchange/order/order.h"
#include "qzexchange/order/order_journal.h"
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

// A stop-loss sale of an executeorders run that was not sent for a reason
// that may pass within minutes: its coins locked in open orders (the bot's
// own whose cancels were not confirmed, or the user's, never cancelled), or
// balances, ticker or order book that could not be read (or gave no price).
// Its result line says which.
struct HeldBackSale {
  // closed: its market is not trading (listed so, or the exchange refused
  // an order as "closed"); refused: sent and refused; unsold: sent and not
  // sold (resting, part filled, its answer unknown, never found).
  enum class Why { locked, balances, ticker, book, closed, refused, unsold };
  std::string pairname;
  Why why = Why::locked;
  // What the trader is told of it: why it did not sell ("order book
  // unusable: no bids") and the exchange's own words ("-2010 Market is
  // closed."), each "" where none applies.
  std::string reason;
  std::string words;

  bool operator==(const HeldBackSale&) const = default;
};

// What both executors of order lists answer: the result lines (bare HTML,
// no "- ", no line feed) and the new free USDT balance.
struct ExecutionResult {
  std::vector<std::string> lines;
  double balance_usdt = 0.0;
  // Per line, the journal key of the order whose final report it is (0 for
  // a line that is no order's final report): the caller marks a report
  // delivered once the chat has taken it.
  std::vector<std::int64_t> report_keys;
  // The stop-loss sales that were not sent for a reason that may pass: the
  // bot tries them again within minutes, not at the next candle. A sale
  // left out for good (nothing to sell, dust, a stop) is not among them; a
  // market not trading is (it may trade again), and so is a sale the
  // exchange refused.
  std::vector<HeldBackSale> held_back;
};

// The lines of a follow-up of the account's orders, with the journal key of
// each that is an order's final report (0 for the others).
struct OrderLines {
  std::vector<std::string> lines;
  std::vector<std::int64_t> report_keys;
};

// The order-book walk: relative spread of the covered amount's mean price to
// the order's price, the amount covered, and the price of the level that
// completed it (-1.0 when the book did not cover the amount).
struct BookCheck {
  double spread = 0.0;
  double amount = 0.0;
  double newprice = -1.0;
};

// The open orders of a listing, or why it could not be read
// ("NetworkError: ..."): an empty list means none only without a failure.
struct OpenOrderListing {
  std::vector<OrderRecord> orders;
  std::optional<std::string> failure;  // why the list could not be read
};

struct CandleFetch {
  CandleList candles;  // rows: time (s), open, high, low, close, volume; oldest first
  std::string source;  // the exchange id or "cryptocompare"
  // The exchange or the service answered; a candle it did not deliver is
  // missing there (false: the request failed, nothing is known).
  bool answered = false;
};

// A chat order as placed: the order as the journal holds it, whether a
// record told what it filled, and for a paper order that was not placed why.
struct ChatPlacement {
  TrackedOrder order;
  // A record told the amount filled (false: the order may stand, its fate
  // unknown; `order.shown_id()` names it).
  bool fill_told = true;
  // A paper order that was not placed: why ("the market has not reached the
  // limit 0.025 (best ask 0.0501)"); "" when it was placed.
  std::string refusal;
  // An order, real or paper, stopped before anything was sent, written down
  // or booked: why ("the exchange lists ETH/BTC as not trading"); "" when it
  // went on.
  std::string not_sent;
};

// The answer of a cancel of a journal order, and how the order stands after it.
struct CancelOutcome {
  std::optional<OrderRecord> answer;  // none: refused, lost or not sent (`failure_*` say why)
  std::string failure_kind;           // "OrderNotFound", "NetworkError", ...
  std::string failure_message;
  // Why the order may not have been taken back, as a chat line says it
  // (HTML): the failure, or an answer that cannot be read; "" otherwise.
  std::string why;
  // The exchange said it ended the order without telling what it filled; the
  // order stays followed until a look-up tells.
  bool end_untold = false;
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
  // The keys it reads: `trademode` of "common" and these of "exchange"
  // (apipassphrase needed by KuCoin only, apiurl by none).
  static constexpr KnownSetting kSettingKeys[] = {
      {.name = "exchange", .needed = true},
      {.name = "market", .needed = true},
      {.name = "apikey", .needed = true},
      {.name = "apisecret", .needed = true},
      {.name = "apipassphrase"},
      {.name = "apiurl"},
      {.name = "maxspread", .form = SettingForm::number, .needed = true},
      {.name = "waittime", .form = SettingForm::whole, .needed = true},
      {.name = "cryptocompare", .form = SettingForm::whole, .needed = true}};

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
  // The exchange's clock minus this computer's in milliseconds, measured
  // once if none is known yet (see ExchangeClient::known_time_offset_ms);
  // none when it was never read.
  std::optional<std::int64_t> clock_offset_ms();
  // The same, read anew when the last reading is more than `max_age`
  // seconds old (see ExchangeClient::recent_time_offset_ms).
  std::optional<std::int64_t> recent_clock_offset_ms(double max_age) {
    return myexchange_->recent_time_offset_ms(max_age);
  }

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
  // Funds the last balance read found where the account's orders never
  // draw on them (ExchangeClient::untraded_funds).
  UntradedFunds untraded_funds() const { return myexchange_->untraded_funds(); }
  const Markets& getmarkets();
  // The markets' status read once (one request), as every run of the bot
  // does: a market that closed (or opened again) since is known as such,
  // live and on paper. A read that fails keeps the status read before, and
  // says so; false then.
  bool read_markets();
  // The pairs whose stop-loss sale is owed from the check before: while the
  // next sale of such a pair is again not sent (held back, or dust now),
  // its lines go to the log only; the bot tells the trader once per spell.
  void set_owed_sales(std::set<std::string> pairs) { owed_sales_ = std::move(pairs); }
  // Why the journal order `key`, placed in the last list of orders, was
  // refused: its reason ("refused", "the market is not trading") and the
  // exchange's words; none for one not refused there.
  std::optional<HeldBackSale> refusal_of(std::int64_t key) const {
    const auto it = refusals_.find(key);
    if (it == refusals_.end()) return std::nullopt;
    return it->second;
  }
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
  // Says whether a stop of the program has ended the waits of the sleeper
  // handed in (whose waits then throw): the order path then sends nothing
  // more, and leaves what it was doing in order.
  void set_stop_check(std::function<bool()> stopped) { stop_check_ = std::move(stopped); }
  BookCheck checkorderbook(const OrderBook& myorderbook, const TradeOrder& oneorder) const;
  // One limit order written down, placed and looked at once more after
  // `waittime`: the order as the journal holds it then. Not sent
  // (`was_sent()` false) when the exchange refused it; of unknown fate
  // (sending) when it was sent but no answer told whether the exchange took
  // it (`client_id` names it). Throws JournalWriteError, sending nothing,
  // when the store cannot write it down.
  TrackedOrder executeoneorder(const TradeOrder& oneorder, double newprice, QZPair& onepair);
  // An order placed by hand (the chat's /buy, /sell and /sellmarket),
  // written down first, then sent as given, "market" or "limit", and read
  // from the exchange's own record of it. When the answer to the new order
  // does not tell the amount filled (KuCoin's holds only the order's id),
  // the order is looked up until `waittime` has passed; `fill_told` is false
  // when no record told it (the order may stand). When it ends meanwhile,
  // `report` makes its final report (the journal's own when empty). A lost
  // answer throws OrderStateUnknown, a refused order the client's error, a
  // store that cannot write it down JournalWriteError (nothing sent). The
  // order is followed like the strategy's until it ends. On a market the
  // exchange lists as not trading nothing is written down or sent:
  // `not_sent` says why.
  ChatPlacement place_manual_order(const std::string& pairname, const std::string& type, Side side,
                                   double amount, double price, const ReportMaker& report = nullptr);
  // The same order on paper, through the paper venue as the strategy's
  // paper orders go: priced by the walk of the pair's order book, written
  // in the journal and booked in full on the pairs and `balance_usdt` (the
  // paper account). A limit the market has not reached is not placed (nor
  // written down): `refusal` says why; so does one the book cannot price. An
  // account that cannot pay for it throws InsufficientFunds, as the exchange
  // would; a store that cannot write it down JournalWriteError. On a market
  // the exchange lists as not trading nothing is booked: `not_sent` says why.
  ChatPlacement place_paper_order(ExchangePairs& pairs, double& balance_usdt, const std::string& pairname,
                                  const std::string& type, Side side, double amount, double price);
  // The paper account as the store keeps it: `balance_usdt` as "USDT", each
  // pair that holds coins, then what is held of pairs not traded now. Each
  // paper order is written down together with it (OrderStore::save_paper_order).
  PaperHoldings paper_holdings(const ExchangePairs& pairs, double balance_usdt) const;
  // What the paper account holds of pairs the bot does not trade now (a
  // start's white or black list left them out): kept as they are.
  void set_paper_untraded(PaperHoldings held) { paper_untraded_ = std::move(held); }

  // Each run, and the start (real mode): the account's open orders in one
  // listing (an order first seen there is written down: the bot's own by its
  // client-id prefix, else the user's, never touched), then every order of
  // the journal still to be followed, or given up on by the bot's own
  // judgement, that the listing did not show is looked up. One result line
  // for each whose fate is now known and final, or that turned out to be on
  // the exchange (after its answer was lost, or after it was given up on),
  // and the journal's notices (answers that cannot be true, and again
  // readable). The account never cancels or re-prices them. An order the
  // look-ups say the exchange does not know ends (never found, or no longer
  // known) only after `not_found_looks` follow-ups in a row said so over at
  // least `not_taken_after` seconds; that end is the bot's guess: a later
  // listing or look-up that shows the order makes it the bot's again. Ended
  // orders (also paper ones) stay written down for OrderJournal::kRetention
  // after their report was delivered.
  OrderLines followup_orders();
  // A buy refused for funds holds its pair's next buys while the exchange
  // may hold an earlier copy of it (OrderJournal::refused_in_doubt), and a
  // buy whose placement answer was lost (still "sending") holds them until
  // it is found or given up as never found: their look-ups end that hold
  // (or start its day), so they come between the runs, at the first wake
  // after the refusal or the sending and then kDoubtLookUpSecs apart (the
  // one that completes their count once the window since the first has
  // passed), not only with the hourly follow-ups. Only the oldest buy that
  // holds its pair is looked up. When the next such look-up is due, on the
  // monotonic clock (now, for one not looked up yet); none while no such
  // buy holds a pair.
  std::optional<double> doubt_look_up_due() const;
  // The look-ups that are due (one buy per pair, the order history searched
  // each time, as at a follow-up), with the lines of what turned up and of
  // the holds that ended (each told once), as followup_orders gives them.
  OrderLines look_up_doubts();
  // Three look-ups this far apart span the ten minutes (`not_taken_after`)
  // that settle a refusal's doubt, or give a lost answer's buy up, so its
  // hold ends (or its day starts) ten minutes and a few seconds after the
  // refusal or the sending (a run's follow-up in between changes that by a
  // second at most). Per held pair that is one look-up (and one
  // search of its order history) every five minutes: Binance's order and
  // allOrders weigh 4 and 20 of its 6000 a minute, KuCoin's look-up and
  // done orders 3 and 2 of its 4000 in 30 s.
  static constexpr double kDoubtLookUpSecs = 300.0;
  OrderJournal& journal() { return journal_; }
  // The journal an earlier run wrote is read back from `store` (its open
  // orders are followed again, its undelivered reports still go out), and
  // every change is written to it from here on, paper orders too. The
  // exchange's clock is read first: the kept orders' windows run on it
  // (OrderJournal::since), and none ends while it is not read. The store
  // must outlive the account.
  void set_order_store(OrderStore* store);
  static constexpr double not_taken_after = 600.0;
  static constexpr int not_found_looks = 3;
  // The traded pairs (real mode): the orders the exchange lists open on
  // them are written down as the account's (what the exchange knows is the
  // truth after a restart) at every follow-up, the start's first.
  void follow_pairs(const std::vector<std::string>& pairnames);
  // Sets the buy price of each pair from the fills of its buys not booked
  // yet, each fill once, from its own price (in USDT; a fill in BTC through
  // `btcprice`, asked only when needed: a fill whose BTC price cannot be
  // had waits for a later call).
  void book_buy_prices(ExchangePairs& pairs, const std::function<std::optional<double>()>& btcprice);
  // Where a pair's newly booked buy price is kept (the bot's store) before
  // its fill is marked booked, so that a kill in between books it again
  // rather than losing it; false when it could not be kept (the fill is
  // booked again at the next call).
  using PositionKeeper = std::function<bool(const QZPair& pair)>;
  void set_position_keeper(PositionKeeper keep) { keep_position_ = std::move(keep); }

  // Until when (epoch seconds) the exchange asked not to be asked (a rate
  // refusal, a ban), while that lies ahead; none otherwise.
  std::optional<double> exchange_wait_until() const;

  // Open orders, order look-up and cancelling.
  std::vector<OrderRecord> fetchOpenOrders(const std::string& mypair);
  // The open orders of a pair ("ETH/BTC") or of every market whose symbol
  // holds the text ("BTC"), as fetchOpenOrders lists them, or why they
  // could not be read.
  OpenOrderListing list_open_orders(const std::string& mypair);
  std::optional<OrderRecord> cancelOrder(const std::string& orderid, const std::string& mypair = "");
  // The chat's /delorder: an order the journal holds (by its id, on that
  // pair) is cancelled as the stop-loss cancels one, each word through the
  // journal (its final report then waits there for the chat; `key` names
  // it); any other order through cancelOrder. The cancel's answer, or none
  // after a failure (reported as cancelOrder reports it).
  struct ChatCancel {
    std::optional<OrderRecord> answer;
    std::int64_t key = 0;  // the journal's order, 0 for one it does not hold
  };
  ChatCancel cancel_by_chat(const std::string& orderid, const std::string& pairname);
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
  // The steps of one order of executeorders, in turn: each false when the
  // order does not go out (its result line says why) and the list goes on.
  // The order's working values from the strategy's order (its side and
  // origin read once here).
  Order order_of(Run& run, TradeOrder& oneorder);
  // True (and said) when the bot was stopped: nothing more goes out.
  bool not_sent_at_a_stop(Run& run, const Order& o);
  // A stop-loss sale the exchange refused for funds, no earlier copy of it
  // found: the balances, read again after it, show what is free, and the
  // sale goes around its steps again for that (the bot's own orders that
  // lock the coin freed first, as for any stop-loss sale), at most
  // kStopLossResales times in the run (`resales`: so far). True when it
  // goes again.
  bool sell_again_after_funds(Run& run, Order& o, int resales);
  // A market trading (listed_not_trading), balances read (a stop-loss sale
  // goes on those read last), and no buy of the bot's own pending on the pair.
  bool may_go_out(Run& run, Order& o);
  // Whether the exchange lists `pairname` as not trading (Binance's status
  // other than TRADING, KuCoin's enableTrading false): the one reading of a
  // market's state for every order, the strategy's, the stop-loss's and the
  // chat's. A listing that says so is read again first, unless `read_again`
  // says it was already (it is set then), so that a market trading again
  // takes orders at once; a read that fails leaves the listing as it was,
  // and is said. A market not listed is no word about it. A market found
  // trading ends what the chat was told of it (closed_told_).
  bool listed_not_trading(const std::string& pairname, bool& read_again);
  // Why a chat order on `pairname` may not go out ("the exchange lists
  // ETH/BTC as not trading", logged), or "" when it may.
  std::string chat_order_stopped(const std::string& pairname, Side side);
  // Why no order goes into `pairname`: as listed ("the exchange lists
  // ETH/BTC as not trading"), or as refused ("ETH/BTC is not trading (the
  // exchange said -2010 Market is closed.)").
  std::string closed_why(const std::string& pairname) const;
  // A stop-loss sale's cancels of what locks its coins; the free coins, and
  // the coins locked in open sales named.
  bool clear_the_way(Run& run, Order& o);
  // The ticker's price and the default price, amount and cost.
  bool price_order(Run& run, Order& o);
  // The order's value in USDT above the dust limit (or not judged).
  bool above_dust(Run& run, Order& o);
  // The pair's order book read and usable.
  bool read_book(Run& run, Order& o);
  // The book walk and the venue's placement; false for an order not sent.
  bool place_order(Run& run, Order& o);
  // The holdings after it and the order's result line; false when the
  // balances could not be read after it.
  bool report_order(Run& run, Order& o);
  // The book walk and the placement of one order through the venue.
  void buy_first_half(Run& run, Order& o);
  void sell_first_half(Run& run, Order& o);
  // Keeps a result line of the run, printed unless results_on_console_ is
  // off; `report_key` names the order whose final report it is.
  void add_result(Run& run, const std::string& s_result, std::int64_t report_key = 0) const;
  // The final report of an order that ends without a maker of its own: the
  // result line of its end, as "[EURO]".
  OrderReport final_report(const TrackedOrder& order) const;
  // One event of a journal order, through the journal's one apply.
  Transition apply(std::int64_t key, const OrderEvent& e, const ReportMaker& report = nullptr);
  // How a placement meets each class of the exchange's refusals, by who
  // placed it.
  struct PlacementRules {
    // How long an order whose fate is open is looked up by its client id.
    std::int64_t waittime = 0;
    // A refusal for the request rate: its final report, from the wait the
    // exchange asks and its words; none: as any sure refusal.
    std::function<OrderReport(const TrackedOrder&, double wait, const std::string& words)> rate_report;
    // Whether a rate refusal (`refusal`: the client's words) is waited out
    // and the order sent again (the stop-loss's sales), at the price it
    // returns (`price`: the one before; a new one it notes in the journal).
    // None: not sent again; a stop in the wait ends the order and sets
    // `stopped`.
    std::function<std::optional<double>(const std::string& refusal, double wait, double price, bool& stopped)>
        wait_out_rate;
    // The final report of a sure refusal (when empty: the exchange's words
    // after "didn't work"), and of a refusal in doubt given its words.
    ReportMaker refused_report;
    std::function<ReportMaker(const std::string& why)> in_doubt_report;
  };
  // What became of a placement's request.
  // Its implicit moves are noexcept as its members' are (as the client's
  // PlacementOutcome's).
  // NOLINTNEXTLINE(bugprone-exception-escape)
  struct PlacementAnswer {
    enum class Kind {
      record,    // the exchange's record of the order: its answer, or a look-up's
      refused,   // surely not placed (a rate refusal not waited out too): ended as not placed
      lost,      // its fate open, and no look-up found the order: followed
      in_doubt,  // refused in words an earlier copy can cause, and no copy found
      stopped,   // stopped while a rate refusal was waited out: ended as not placed
    };
    Kind kind = Kind::record;
    OrderRecord record;
    bool copy_found = false;  // the record is that of an earlier copy of a refused placement
    // refused, lost, in_doubt: the client's failure (kind and message) and
    // the error as the client threw it.
    std::string failure_kind;
    std::string failure_message;
    std::exception_ptr error;
    std::string why() const { return failure_kind + ": " + failure_message; }
  };
  // The one placement: sends the journal order `key` (written down, so sent
  // with its client id, its side, type, amount and limit) and decides, in
  // this one place, what each class of the client's outcome means, as
  // `rules` say: a sure refusal ends it as not placed; a rate refusal is
  // waited out or is a sure refusal; a refusal for funds may be a second
  // copy's and is looked up (copy_of_refused); a repeated client id and
  // anything not classed (a lost answer, a stop in the client's wait) leave
  // its fate open: it is looked up until `waittime` has passed, and stays
  // followed when no look-up found it. Nothing is taken into the journal
  // from a record: the caller gives it the answer.
  PlacementAnswer send_placement(std::int64_t key, const PlacementRules& rules);
  // The order's amount and limit as the client sends them: the amount down
  // to its market's lot step, a limit to the nearest tick (what the
  // exchange reads, fills at and tells back: its answers are checked
  // against these); each as given where the market is not known or the
  // figure does not round (the client then refuses what it cannot send).
  void as_sent(TrackedOrder& o) const;
  double price_as_sent(const std::string& pairname, double price) const;
  // An order of the bot's written down with its limit off the tick (by an
  // earlier version, which kept the price as typed) is followed at the
  // price it went out at.
  void follow_at_sent_price(const TrackedOrder& o);
  // The rules of the strategy's and the stop-loss's orders for the journal
  // order `o` placed for `oneorder`: a rate refusal reported with the wait
  // the exchange asks, and waited out within the run by a stop-loss sale
  // (sent again at the book's price after the wait).
  PlacementRules strategy_rules(const TradeOrder& oneorder, const TrackedOrder& o, std::int64_t waittime);
  // The exchange's record of a journal order: by its id, else by its
  // client id; when that look-up does not know it, the exchange's order
  // history of its pair from shortly before it was sent (find_in_history).
  // Throws the client's error: OrderNotFound only when neither knows it.
  OrderRecord fetch_record(const TrackedOrder& order);
  // The order in the exchange's order history of its pair (by client id,
  // else by id), from kHistoryMargin before it was sent (on the exchange's
  // clock: as measured when it was sent, else the time sent shifted by the
  // offset measured last); none when the
  // history does not hold it (or it has no time sent). Throws when the
  // history could not be read.
  std::optional<OrderRecord> find_in_history(const TrackedOrder& order);
  // How far before an order's time sent its history is read: the two
  // clocks may differ.
  static constexpr double kHistoryMargin = 600.0;
  // A placement refused for a reason the order's own earlier copy can
  // cause (`why`: the network carried it twice, the first copy took the
  // funds): the order is looked up by its client id (the history too) until
  // `waittime` has passed, as an order whose answer was lost is. The
  // exchange's record of that copy when a look-up found it; otherwise none,
  // and the order ends as the bot's guess (never found, `report` making its
  // final report): looked up at every follow-up, made the bot's again by
  // the exchange's later word, and a buy holds its pair's next buy back
  // while the guess stands (`OrderJournal::buy_in_doubt`), looked up
  // between the runs too until its look-ups settle it (look_up_doubts).
  std::optional<OrderRecord> copy_of_refused(std::int64_t key, std::int64_t waittime, const std::string& why,
                                             const ReportMaker& report);
  // Looks an order up and gives the answer to the journal: a record, "no
  // such order" (counted towards the order's end only when
  // `count_not_found`: once per follow-up), or no answer (logged). An order
  // the bot gave up on is looked up quietly, and only a record counts.
  Transition look_up(std::int64_t key, bool count_not_found, const ReportMaker& report = nullptr);
  // The account's open orders in one listing into the journal; the keys of
  // the journal's orders it showed. False when it could not be read.
  bool list_into_journal(std::vector<std::int64_t>& shown);
  // The steps of one follow-up (followup_orders): the orders to follow with
  // how they stood before it (the open ones, and a few of those given up on,
  // in turn over the runs); the listing and the look-ups of what it did not
  // show, with the lines of what ended or turned up; the doubts settled.
  std::vector<TrackedOrder> orders_to_follow();
  void follow_on_exchange(OrderLines& out);
  // The lines of what ended or turned up since `before` (the followed
  // orders as they stood before their look-ups).
  void report_changes(const std::vector<TrackedOrder>& before, OrderLines& out);
  void tell_settled_doubts(OrderLines& out);
  // The doubts settled, the journal's notices, on the console when asked:
  // the end of every follow-up and of the doubts' own look-ups.
  void finish_followup(OrderLines& out);
  // A buy whose look-ups may end its pair's hold (doubt_look_up_due).
  bool doubt_to_look_up(const TrackedOrder& order) const;
  // The buy of each pair whose look-ups may end its hold (by its key) and
  // when its next look-up is due (monotonic, doubt_look_up_time).
  std::vector<std::pair<std::int64_t, double>> doubt_look_up_times() const;
  double doubt_look_up_time(const TrackedOrder& order) const;
  // A look-up that could settle a doubt and got no answer is asked again
  // this long after it.
  static constexpr double kDoubtLookUpRetrySecs = 60.0;
  // Cancels the journal's order `key` and takes the answer through the
  // journal; when the answer ended it without telling the fill, or was
  // refused, unreadable or lost, the order is looked up at once, then every
  // few seconds while it still reads open, until `waittime` has passed. An
  // order whose exchange id is not known yet is cancelled by its client id.
  // For a stop-loss sale, a cancel refused for the request rate is sent
  // again after the wait the exchange asks (stoploss_rate_wait).
  CancelOutcome cancel_followed(std::int64_t key, bool for_stoploss = false);
  // The open orders of every market whose symbol holds `text`, from one
  // listing of the account's open orders, in the markets' order.
  std::vector<OrderRecord> open_orders_of_markets(const std::string& text);
  // The record of the journal's order `key`, asked again every few seconds
  // until `waittime` has passed; none when it never came.
  std::optional<OrderRecord> look_up_order(std::int64_t key, std::int64_t waittime);
  // The one wait-and-ask-again: `ask` at once (or after the first pause
  // unless `at_once`), then again every few seconds until it says it is
  // done or `waittime` seconds have passed. False when it never said so,
  // or a stop ended the wait (the order stays followed).
  bool ask_again_until(std::int64_t waittime, bool at_once, const std::function<bool()>& ask);
  // Before a stop-loss sale of `o`: cancels the bot's own orders (the
  // strategy's, the stop-loss's, and those known as the bot's by their
  // client-id prefix) that lock what it sells: those of its pair, and buys
  // that pay with its coin (a sale of BTC frees the BTC of pending coin
  // buys). Each cancel is written down before it leaves and waited for up to
  // `waittime`; an order it ended gets its final report, one it could not end
  // a line of its own and stays followed. Then the balances are read again,
  // confirmed or not. False when they could not be read (`run.balances_error`
  // says why); the run's balances then hold as free what those cancels
  // freed (free_what_cancels_freed).
  bool cancel_own_orders(Run& run, const Order& o);
  // The unfilled rest of each order of `asked` that the exchange said ended
  // (cancelled, expired) moves from locked to free in the run's balances:
  // the coins of a sale, what a buy pays with (at its price); never more
  // than the balances show locked.
  void free_what_cancels_freed(Run& run, const std::vector<std::int64_t>& asked);
  // The price a stop-loss sale refused for the request rate goes out again at
  // after the wait: the book read again (with the sale's read tries) and
  // walked as for its first placement. When the book cannot be read or used,
  // `price` (the one before the wait), and said: a sale at a stale price
  // rests, is followed, and the next check sells what it leaves.
  double price_after_the_wait(const TradeOrder& order, Side side, double price);
  // The wait before a stop-loss request (a cancel, the sale) refused for the
  // request rate is tried again within the run: the `asked` seconds, when
  // no longer than kRateWaitInRun and within what is left of the
  // stop-loss's kStopLossRateBudget of waits for this list of orders
  // (each wait counted as at least a second); none otherwise. Counted as
  // waited when given.
  std::optional<double> stoploss_rate_wait(double asked);
  // Sleeps `seconds`; false when a stop of the program ended the wait (its
  // later waits end at once): the caller then sends nothing more.
  bool pause(double seconds);
  // Whether a stop of the program has ended the waits (set_stop_check).
  bool stopped() const { return stop_check_ && stop_check_(); }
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
  OrderJournal journal_;
  std::unique_ptr<Venue> venue_;
  std::string balance_error_;              // why the last balance read failed
  std::vector<std::string> traded_;        // the pairs whose open orders the account follows
  std::optional<Balances> last_balances_;  // the last balances read
  PositionKeeper keep_position_;
  PaperHoldings paper_untraded_;
  // The buys in doubt (journal's buy_in_doubt) that held a second buy back
  // and whose doubt the chat has heard of: it hears again when it is settled.
  std::set<std::int64_t> doubts_told_;
  // When each buy whose look-ups may end its pair's hold (a refused one in
  // doubt, one whose answer was lost) was last looked up (monotonic): the
  // next look-up comes kDoubtLookUpSecs later.
  std::map<std::int64_t, double> doubt_looked_at_;
  // "<pair> <buy|sell>": an order of a run whose result told the chat its
  // market is not trading (may_go_out), until the market is found trading
  // again (listed_not_trading). A chat order hears it in its own reply.
  std::set<std::string> closed_told_;
  // A market the exchange refused an order in as not trading (Binance
  // "Market is closed.", KuCoin 400600), with its words, when (monotonic)
  // and whether a reading of the markets since listed it as not trading.
  // No order goes into it until a reading lists it as trading again: at
  // once after one listed it closed, else (the listing lags the refusals)
  // kClosedMarketHold seconds after the refusal at the soonest.
  struct ClosedMarket {
    std::string words;
    double since = 0.0;
    bool listed_closed = false;
  };
  std::map<std::string, ClosedMarket> closed_markets_;
  // When read_markets last read them (monotonic): a list of orders within
  // kMarketsFresh seconds of it does not read a listing "not trading" again.
  std::optional<double> markets_read_at_;
  // The markets read again after a refusal as closed, the pair marked.
  void note_market_closed(const std::string& pairname, const std::string& words);
  // A marked market the markets just read list as trading again is free.
  void settle_closed_markets();
  // Each journal order refused in the last list of orders: why, in the
  // exchange's words (refusal_of).
  std::map<std::int64_t, HeldBackSale> refusals_;
  std::set<std::string> owed_sales_;  // set_owed_sales
  // `t` is a stop-loss sale of a pair owed from the check before: what the
  // exchange refuses it again goes to the log only (said once a spell).
  bool owed_sale(const TrackedOrder& t) const {
    return t.origin == Origin::stoploss && t.side == Side::sell && owed_sales_.count(t.pairname) != 0;
  }
  // Where the next follow-up's turn of look-ups of orders given up begins.
  std::size_t given_up_turn_ = 0;
  // What the stop-loss waited for the request rate, in this list of orders.
  double stoploss_rate_waited_ = 0.0;
  std::function<bool()> stop_check_;

 public:
  // The orders given up on that one follow-up looks up (in turn over the
  // runs), besides the buy in doubt that holds each pair's buys back.
  static constexpr std::size_t kGivenUpLooksPerRun = 10;
  // A stop-loss sale (or a cancel before it) the exchange refuses for the
  // request rate is sent again after the wait it asks, when that wait is no
  // longer than kRateWaitInRun seconds, as long as the stop-loss's waits of
  // the list stay within kStopLossRateBudget seconds in all (and no stop
  // came): however often a busy exchange asks for short waits.
  static constexpr double kRateWaitInRun = 120.0;
  static constexpr double kStopLossRateBudget = 300.0;
  // A stop-loss sale's ticker and order book are read this many times, this
  // many seconds apart, before the sale waits for the next run.
  static constexpr int kStopLossReadTries = 5;
  static constexpr double kStopLossReadPause = 5.0;
  // A stop-loss sale refused for funds goes out again for what is free at
  // most this often in a run (each refusal is looked up for `waittime`).
  static constexpr int kStopLossResales = 2;
  // A market refused as closed while listed as trading is tried again no
  // sooner than this many seconds after the refusal: at most four refused
  // orders an hour however the listing lags.
  static constexpr double kClosedMarketHold = 900.0;
  static constexpr double kMarketsFresh = 60.0;
};

// Why an order book cannot be used ("ask 2 has price 0", "crossed: best bid
// 0.031 is at or above best ask 0.03"), or "" when it can: every price and
// amount positive and finite, asks rising, bids falling, the best bid below
// the best ask.
std::string orderbook_fault(const OrderBook& book);
// The same for an order of `side`, whose side of the book must hold a
// level: "no bids" for a sell, "no asks" for a buy (none: the book alone).
std::string orderbook_fault(const OrderBook& book, std::optional<Side> side);

// Who placed a strategy's order, read once as it enters the executor: the
// stop-loss marks its sales IMMEDIATELY (sold whatever the spread).
inline Origin origin_of(const TradeOrder& order) {
  return order.flags == TradeOrder::IMMEDIATELY ? Origin::stoploss : Origin::strategy;
}

}  // namespace qz
