// QZBot: the trading bot's one central object. The constructor reads the
// configuration map, builds the Telegram bridge, the candle store, the
// exchange account and the strategy, installs the signal handler and sets the
// debug levels; the market-data operations keep the pairs and their candle
// matrices complete; `worker` runs the bot until a stop.
//
//   qz::BotEnvironment env{&clock, &sleeper, &random};
//   qz::QZBot bot(config, "qzbot.ini", env);   // throws on a failed step
//   while (state != qz::State::STOPPED) state = bot.worker();
//   bot.clean();
//
// Everything runs on the bot's own thread; the Telegram bridge polls on its
// own threads and only fills its mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qzbot/start/signals.h"
#include "qzdatabase/qzdatabase.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/debuglevel.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/state.h"
#include "qzhelper/timetable.h"
#include "qzstrat_base/strategy.h"
#include "qztelegram/qztelegram.h"

namespace qz {

// The strategy object of `strategy` ("quadreg" or "ma3"); none for any other name.
std::unique_ptr<TradeAbstractStrategy> make_bot_strategy(const std::string& strategy);

namespace bot {
struct LoopState;
struct StratTimes;
class StopAwareSleeper;
class StoreWrites;
// The bot program's debug level (key debug_qzbot of section "debug").
inline DebugLevel dbg_module;
}  // namespace bot

// What the bot takes from outside: time, waits, chance, and (tests, demos)
// the way to its exchange and to Telegram.
struct BotEnvironment {
  Clock* clock = nullptr;  // empty: the system clock; a given one also stamps the log
  Sleeper* sleeper = nullptr;
  RandomSource* random = nullptr;
  ExchangeClientSettings exchange_settings;    // clock and sleeper are filled in
  ExchangeClientFactory exchange_factory;      // empty: the real clients
  QZTelegram::ClientFactory telegram_factory;  // empty: the real Bot API
  // Shows each chat message as it is sent (the paper demo). The console then
  // leaves out its own copies of the messages: "Sent telegram message:" and
  // the lines that repeat a message's text.
  QZTelegram::SentView chat_view;
  // Where the exchange account keeps its order journal (empty: the bot's
  // store; tests wrap it to stop the bot at a write).
  std::function<std::unique_ptr<OrderStore>(QZDatabase&)> order_store;
  // What an empty `order_store` gives: the journal in the bot's store (for
  // a wrapper that stops the bot at its writes).
  static std::unique_ptr<OrderStore> store_order_store(QZDatabase& db);
  int market_load_tries = 3;        // loading the markets
  double market_load_pause = 10.0;  // seconds between two tries
  // How long a write waits for the store that another program has locked.
  int store_busy_ms = QZDatabase::kBusyTimeoutMs;
  // Called once the start has passed its refusals of the configuration, the
  // store and the log, before the banner: the paper demo announces its run
  // there, so that a refused start is the first thing said.
  std::function<void()> start_accepted;
};

// Candle window [starttime, endtime): endtime is the start of the candle
// after the one in which `now` falls.
struct CandleSpan {
  std::int64_t starttime = 0;
  std::int64_t endtime = 0;
};
CandleSpan candle_window(double now, std::int64_t candlesize_secs, std::int64_t maxcandlecount);

class QZBot {
 public:
  QZBot(IniConfig& config, const std::string& configfile, BotEnvironment env);
  ~QZBot();
  QZBot(const QZBot&) = delete;
  QZBot& operator=(const QZBot&) = delete;

  // ---- start-up, signals and end ----
  // Creates the strategy of `strategy`, loads its section and checks it:
  // a setting it cannot run with throws SettingsError naming key and value.
  void initstrategies();
  void setsignalhander();
  void stoptelegram();
  void clean();
  // Runs the stop a signal asked for: the two lines and the stop of the
  // bridge. Called by the bot's thread between two steps.
  void handle_signal();
  // The bot's run: start-up, then one run per candle until a stop or an
  // error, then the exit path. Returns STOPPED.
  State worker();

  // ---- market data ----
  void getpairs();
  State checkwhiteblacklist(const std::string& pairname) const;
  void createcandlearrays(PairDict& pairs, const StratTimeTable& timetable);
  void getpairscandles(PairDict& pairs, const StratTimeTable& timetable);
  // The market's "now" (epoch seconds): this computer's clock shifted by the
  // exchange's offset once it is known, so that the candle windows and the
  // closed candles are the exchange's whatever this computer's clock says;
  // this computer's clock while no offset was measured.
  double market_now();
  // The exchange's clock minus this computer's in seconds, as last measured
  // (nothing is asked for it; kept against the monotonic clock, so a step of
  // this computer's clock changes it by as much); 0.0 while none was
  // measured. The runs are scheduled on this computer's clock shifted by it.
  double market_offset() const;
  void checkmedianslimits(int verbose = 0);
  // The all-time highs of the held coins raised by every candle since each
  // is held (a coin worth no more than the dust limit is not held: its high
  // and buy price are let go).
  void check_aths(PairDict& pairs);
  PairList getownedpairslist();

  // ---- remote commands ----
  // The chat commands the main loop's wait dispatches; remoteargs holds the
  // words that followed the command in the chat message.
  void remote_balance(const std::vector<std::string>& remoteargs);
  void remote_buy(const std::vector<std::string>& remoteargs);
  void remote_delorder(const std::vector<std::string>& remoteargs);
  void remote_dontbuy(const std::vector<std::string>& remoteargs);
  void remote_dontsell(const std::vector<std::string>& remoteargs);
  void remote_help(const std::vector<std::string>& remoteargs);
  void remote_history(const std::vector<std::string>& remoteargs);
  void remote_info(const std::vector<std::string>& remoteargs);
  void remote_orders(const std::vector<std::string>& remoteargs);
  void remote_price(const std::vector<std::string>& remoteargs);
  void remote_restart(const std::vector<std::string>& remoteargs);
  void remote_sell(const std::vector<std::string>& remoteargs);
  void remote_sellmarket(const std::vector<std::string>& remoteargs);
  void remote_shutdown(const std::vector<std::string>& remoteargs);
  void remote_showlog(const std::vector<std::string>& remoteargs);
  void remote_status(const std::vector<std::string>& remoteargs);
  void remote_stoploss(const std::vector<std::string>& remoteargs);
  // How /shutdown and /restart stop the bot: SIGTERM to its own process
  // (tests put an observer here).
  std::function<void()> terminate_self = bot::sigterm_self;
  // After a manual order: the balances read anew and matched to the pairs.
  void refresh_after_order();
  // A paper bot's account: its free USDT and the pairs it holds (those not
  // traded now too), as each paper order writes it (QZExchange::paper_holdings).
  QZDatabase::PaperAccount paper_account() const;
  // The same as a balance map (currency -> amounts, all free), as the
  // exchange's would be.
  Balances booked_balances(const PairDict& pairsdict) const;
  // The pairs' coin data (highs, buy prices) and a paper bot's account, to
  // the store's writes of this run.
  void keep_positions();
  // After a paper chat order: the positions written at once; a store that
  // cannot take them is said in the chat under `warn_head`.
  void keep_paper_order(const std::string& warn_head);

  // ---- balances and equity ----
  // Matches an exchange balance map to the pairs and values the account.
  // `papermode` 0: full reconciliation from the map; otherwise the paper pass
  // values the booked amounts and balance_usdt and leaves them as they are.
  // A paper bot takes the paper pass after its start-up whatever it is given.
  void checkpairbalances(PairDict& pairsdict, const Balances& mybalances, int papermode);
  // Reads the balances from the exchange and reconciles them with the bot's
  // own papermode (what every refresh after the start-up does).
  void refresh_balances();
  // Values the account at the newest candle closes, appends the equity row
  // and returns the account text of the "[MONEY]" message.
  std::string logequity(const std::string& equitycsv, PairDict& pairsdict);
  // logequity in its two halves: the valuation (sets `equity`, prints its
  // lines, gives the account text and the equity row) and the row appended
  // to the file (the header first into a new or empty one), which throws
  // std::system_error naming the file.
  struct EquityValuation {
    std::string account_text;
    std::vector<std::string> row;
  };
  EquityValuation value_account(PairDict& pairsdict);
  void append_equity_row(const std::string& equitycsv, const std::vector<std::string>& row);
  // Values the account from the exchange's tickers after executed orders.
  std::string checkequity(PairDict& pairsdict);

  // ---- attributes ----
  State state = State::STOPPED;
  IniConfig& config;
  std::string strategy;
  int papermode = 1;
  std::unique_ptr<QZTelegram> qztelegram;
  double balance_usdt = 0.0;
  double equity = 0.0;
  std::string equitycsv;
  double dustlimit_usdt = 0.0;
  std::unique_ptr<QZDatabase> db;
  std::unique_ptr<QZExchange> exchange;
  Markets exchange_markets;
  std::unique_ptr<TradeAbstractStrategy> strat;
  std::optional<StratTimeTable> timetable;
  // Pair name -> USDT price of one coin; only positive prices are kept.
  OrderedMap<std::string, double> cointicker;
  // The ends of the /dontbuy and /dontsell pauses on the clock's
  // monotonic() (a step of the wall clock neither stretches nor cuts them);
  // -1 for none.
  double dontbuy_ts = -1;
  double dontsell_ts = -1;
  PairDict pairs;

  // Balance fields, set by checkpairbalances.
  struct CoinBalance {
    BalanceEntry entry;       // as the exchange gave it
    double price_btc = 0.0;   // one coin in BTC
    double price_usdt = 0.0;  // one coin in USDT
  };
  double balance_total = 0.0;
  OrderedMap<std::string, CoinBalance> coinbalances;
  std::string coins_without_ticker;

  // The schedule of the main loop (epoch seconds) and its texts, as the
  // last finished run left them.
  std::int64_t nexttime_stoploss = 0;
  std::int64_t nexttime_strat4buy = 0;
  std::int64_t nexttime_strat4sell = 0;
  std::string mydate_sloss;
  std::string mydate_strat4buy;
  std::string mydate_strat4sell;

  // "BTC/USDT" gives up after this many passes in one call of getpairscandles.
  static constexpr int btc_try_max = 3;
  static constexpr int try_max = 3;

  // The buy price of each pair from its buys' fills not booked yet, each
  // once (in USDT; a BTC fill through BTC/USDT's mid price, or later when
  // it cannot be had).
  void book_buy_prices();
  // Sends the final report of the journal's order `key` (in line behind a
  // flood wait), marked delivered once the chat took it; false when the chat
  // service was not reached.
  bool deliver_report(std::int64_t key, const std::string& name_telegram);
  // Every final report the chat has not taken yet, oldest first, past those
  // it refuses, until the chat service is not reached; each shown on the
  // console once.
  void deliver_pending_reports(const std::string& name_telegram);
  // Marks delivered in the journal the reports that went out to the chat
  // since the last call (from whichever thread sent them).
  void note_delivered_reports();

 private:
  // The constructor's steps, in their order.
  // The environment's empty places filled in; the exchange's waits end at a stop.
  void complete_environment();
  // The strategy's name, the helpers' debug level and the trade mode.
  void load_config_values(const std::string& configfile);
  // The chat's name marked with the version (and paper mode), the bridge
  // started and the startup message sent; returns the marked name.
  std::string start_telegram();
  void warn_money_switches(const std::string& name_telegram);
  void read_account_settings();
  // A store that cannot be opened is said in the chat too, then passed on.
  void open_store(const std::string& name_telegram);
  // The exchange account, the signal handler and the markets.
  void open_exchange();
  void use_price_service_key(const std::string& name_telegram);
  // A setting the strategy refuses ends the start naming the file.
  void start_strategy(const std::string& configfile, const std::string& name_telegram);
  void prepare_runs();
  void set_debug_levels();

  // At the end: the chat messages that wait for flood waits of at most
  // kEndChatWait seconds in all are sent after them.
  static constexpr double kEndChatWait = 60.0;
  void send_waiting_messages();
  const Markets& load_markets();
  bool fetch_pass(QZPair& pair, const std::string& name, const StratTimeTable& tt, const CandleSpan& w,
                  std::int64_t nowtime, const Eigen::MatrixXd* btccandles);
  void close_components();
  // A console line that repeats what a chat message says: left out when the
  // chat is shown (BotEnvironment::chat_view).
  void console_copy(const std::string& line) const;
  // The pricing pass of checkpairbalances over a balance map; set_amounts
  // false leaves the pairs' amounts alone (paper account).
  void reconcile(PairDict& pairsdict, const Balances& mybalances, bool set_amounts);
  // reconcile's steps.
  // The BTC price of the pass, kept as the last good one when positive.
  double btc_price_of_pass(const PairDict& pairsdict);
  void add_usdt_balance(const Balances& mybalances, double btc_per_usdt);
  // One coin's balance matched to its pair, priced and added to the account.
  void reconcile_coin(PairDict& pairsdict, const std::string& key, const BalanceEntry& entry,
                      bool set_amounts, double btcprice);
  struct CoinPrice {
    double btc = 0.0;   // one coin in BTC
    double usdt = 0.0;  // one coin in USDT
  };
  // The coin's price now (a failed ticker is said); none without one.
  std::optional<CoinPrice> ticker_price(const std::string& key, const std::string& pairname, double btcprice);
  // In place of a ticker: the pair's newest candle, else the last good price;
  // none without a pair to fall back on.
  std::optional<CoinPrice> last_known_price(const QZPair* pair, const std::string& pairname, double btcprice);
  // The coins left without a price, and the sum's table at debug level 2.
  void report_reconciliation();
  // When the balances were not read inside a wait the exchange named (a
  // ban): the chat hears once until when, and that the stop-loss cannot act.
  void tell_exchange_wait(const std::string& name_telegram);
  std::optional<double> exchange_wait_told_;  // the end last told (on the clock's monotonic())

  // The main loop's steps (one run: run_once).
  void worker_startup(bot::LoopState& s);
  // worker_startup's steps.
  // The chat's name and the settings of the first checks and the status.
  void read_start_settings(bot::LoopState& s);
  // The markets, the pairs and their candles, and the medians' limits.
  void load_start_candles(const std::string& name_telegram);
  // The configured start balance, then the account's balances (a real
  // account's with tries); none read ends the start.
  void read_start_balances(bot::LoopState& s);
  // Funds the balance read found where the account's orders never draw on
  // them, named on the console, in the log and in the chat.
  void tell_untraded_funds(const std::string& name_telegram);
  // The order journal opened, the orders the store refused at the last stop
  // taken in and followed, the pairs' open orders followed.
  void follow_kept_orders(bot::LoopState& s);
  // The balances matched to the pairs, then a paper account restored or a
  // paper run set aside; true when the stored positions are a paper run's.
  bool restore_start_account(bot::LoopState& s);
  // The first equity row and its "[MONEY]" message.
  void report_start_equity(bot::LoopState& s);
  void keep_booked_buy_prices();
  // The account's figures (equity, balances, dust limit) to the strategy.
  void give_strategy_figures(const bot::LoopState& s);
  // The check intervals and the first buy and sell check times.
  void plan_first_checks(bot::LoopState& s);
  // While the exchange takes no requests until an end it named (a ban, a
  // rate refusal): says so on the console, in the log and in the chat (once
  // for each end more than kStartWaitRetold beyond the last one told), waits
  // until then (a stop ends the wait and the bot) and returns true, for the
  // start to `then` ("reads the balances again"); false when no such wait
  // is in force.
  bool wait_out_the_exchange(const std::string& then);
  static constexpr double kStartWaitRetold = 600.0;
  // The end last told by wait_out_the_exchange (on the clock's monotonic()).
  std::optional<double> start_wait_told_;
  // A step of the start that reads the exchange: done again after each wait
  // the exchange named that it met (failed or not), until it meets none; a
  // failure without such a wait is passed on.
  void start_step(const std::string& then, const std::function<void()>& step);
  // Ends the start-up when a real account's balances could not be read,
  // saying so on the console, in the log and in the chat.
  [[noreturn]] void stop_without_balances(const std::string& name_telegram, const std::string& error);
  // At start-up: every held coin's all-time high (the higher of the stored
  // and the current, raised by the candles after the stored one) and buy
  // price, taken back from the coin-data store. With `paper_positions` the
  // stored highs and buy prices are a paper run's (not set aside yet) and
  // are taken as none.
  void restore_positions(bool paper_positions = false);
  // At a paper bot's start-up: the account kept in the store, when there is
  // one, in place of the configured start balance.
  void restore_paper_account();
  // At a real start on a store a paper run left: its account is set aside in
  // the store, its positions (highs, buy prices) are not carried over, and
  // the start says so. False when the store refused it: the start goes on
  // (said on the console, in the log and in the chat) without the paper
  // positions, and the next start tries again.
  bool set_paper_run_aside(bot::LoopState& s);
  // Whether the coin counts as held for its high and buy price: worth more
  // than the dust limit, or not valued yet.
  bool held_for_high(const QZPair& pair) const;
  // Clears the high and the buy price of every coin no longer held.
  void let_go_of_unheld(PairDict& pairs);
  // Raises the pair's high by every candle that starts at `since` or later
  // (or at the earlier start it already counts from), and counts from there on.
  void raise_high_from(const std::string& pairname, QZPair& pair, std::int64_t since);
  // The start of the first candle the pair's high counts, as the coin data
  // stores it (None while the coin is not held).
  Value high_since_value(const std::string& pairname) const;
  void run_once(bot::LoopState& s);
  void balance_step(bot::LoopState& s);
  // Tells the chat when the exchange's clock is more than a second off ours.
  void clock_step(const std::string& name_telegram);
  // The markets' status read again (QZExchange::read_markets).
  void markets_step();
  void candle_step();
  void info_step(bot::LoopState& s);
  // The stop-loss check and its sales; then which sales could not go out.
  void stoploss_step(bot::LoopState& s);
  // The sales not sent for a reason that may pass are returned; `quiet`:
  // the pairs an owed check asks again (QZExchange::set_owed_sales).
  std::vector<HeldBackSale> stoploss_sales(bot::LoopState& s, const std::set<std::string>& quiet);
  void strategy_step(bot::LoopState& s);
  std::optional<OrderList> strategy_check(bot::LoopState& s, bot::StratTimes& times);
  // Executes the orders and reports them; returns the account text after
  // them. `held_back`, when given, gets the stop-loss sales not sent for a
  // reason that may pass. `retry`: the orders are an owed stop-loss check's
  // again; when their results tell the chat nothing, neither does the
  // account (the console has it).
  std::string execute_and_report(OrderList& tradeorders, const std::string& name_telegram,
                                 std::vector<HeldBackSale>* held_back = nullptr, bool retry = false);
  // The reports the chat has not taken yet, then the fates of orders left
  // open or with their answer lost in earlier runs, one "[EURO]" message
  // each; buys filled meanwhile set the buy price.
  void report_followups(const std::string& name_telegram);
  // In the wait between runs: the look-ups of the buys refused for funds
  // that hold their pairs' buys, when due (QZExchange::doubt_look_up_due),
  // with their lines for the chat; a failure is logged and asked again at
  // the next look-up, never ending the wait.
  void look_up_doubts_step(const std::string& name_telegram);
  // Result lines as "[EURO]" messages (and their console copies); a line
  // that is an order's final report (`keys`) is marked delivered once the
  // chat took it.
  void send_result_lines(const std::vector<std::string>& lines, const std::vector<std::int64_t>& keys,
                         const std::string& name_telegram);
  void next_check_report(bot::LoopState& s);
  // The pairs' coin data into the store, and the chat's word on the run's
  // store writes: once when they fail, once when they work again.
  void store_coindata(bot::LoopState& s);
  // Ends the main loop (bot::StoreDamaged) once a write found the store's
  // file damaged, said on the console and in the log; the chat hears it in
  // the [SHUTDOWN] message.
  void stop_if_store_damaged();
  void wait_step(bot::LoopState& s);
  void run_remote(const std::string& command, const std::vector<std::string>& remoteargs,
                  const std::string& name_telegram);

  BotEnvironment env_;
  MersenneRandom own_random_;  // the draws when the environment brings none
  // The exchange's waits and the markets' pauses: a stop ends them where they
  // are armed (the start, a run's reads).
  std::unique_ptr<bot::StopAwareSleeper> waits_;
  // The runs' writes to the store, which never hold trading up.
  std::unique_ptr<bot::StoreWrites> store_writes_;
  // The exchange account's followed orders, kept in `db` (set at the start).
  std::unique_ptr<OrderStore> order_store_;
  // Paper mode after the start-up's reconciliation: the booked account is
  // the account, whatever papermode a later caller passes.
  bool paper_booked_ = false;
  // A paper bot's holdings of pairs it does not trade now, as the store kept
  // them: written back with the account, never dropped.
  // Per pair: the time of the candle that was still open when it was fetched.
  std::map<std::string, std::int64_t> partial_;
  // Per pair and candle time: a candle the exchange answered without. It is
  // asked for once more at the next call of getpairscandles, then left
  // missing (a gap at the exchange must not hold the pair back).
  struct CandleGap {
    std::int64_t first_call = 0;  // the call that first missed it
    bool left = false;            // no longer asked for
  };
  std::map<std::string, std::map<std::int64_t, CandleGap>> gaps_;
  std::int64_t candle_calls_ = 0;
  // Per held pair: the start of the first candle its high counts.
  std::map<std::string, std::int64_t> high_since_;
  // The final reports shown on the console in this run of the program: one
  // the chat does not take is shown once, not at every try.
  std::set<std::int64_t> reports_shown_;
  // The start of the newest candle at the last check_aths (-1 before it).
  std::int64_t high_checked_to_ = -1;
  std::set<std::int64_t> not_to_ask(const std::string& name) const;
  void note_gaps(const std::string& name, const TimeRange& range, const CandleList& rows, std::int64_t secs);
};

}  // namespace qz
