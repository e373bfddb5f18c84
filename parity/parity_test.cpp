// The bot decides as the backtester does on the same candles.
//
// Exact: at checks picked from a backtest over the sample candles (a change
// of the market range, a stop-loss sale, a purchase funded with BTC), the bot
// is given the backtester's state (the strategy as it stood, holdings,
// balances, time) and builds its own candle window from the exchange; its
// check answers with the backtester's order list.
//
// End to end: the bot in paper mode against the replay exchange and the
// backtester over the same candles and parameter set; the share of checks
// with the same market range, pairs and order sides must not fall below what
// the two programs reach today (less a small margin).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qzbacktest/data/price_matrix.h"
#include "qzbacktest/run/engine.h"
#include "qzbot/demo/replay_market.h"
#include "qzbot/demo/simulated_time.h"
#include "qzbot/qzbot.h"
#include "qzbot/start/signals.h"
#include "qzcandlefile/candle_file.h"
#include "qzhelper/ini.h"
#include "qzhelper/pyformat.h"
#include "qzsim/clock.h"
#include "qzsim/exchange.h"
#include "qzsim/telegram_server.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qztelegram/httpbotapi.h"
#include "testsupport/capture.h"
#include "testsupport/ma3_check_fixture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr double kDay = 86400.0;
// The order of the backtester's price matrix: "BTC/USDT" first.
const std::vector<std::pair<std::string, std::string>> kFiles = {{"BTC/USDT", "usdt_btc_1h.csv"},
                                                                 {"ETH/BTC", "btc_eth_1h.csv"},
                                                                 {"LTC/BTC", "btc_ltc_1h.csv"},
                                                                 {"XRP/BTC", "btc_xrp_1h.csv"}};

// What one program did at one candle: the market range after its strategy
// check and the pairs and sides of every order (stop-loss sales included).
struct Check {
  std::string range;
  std::multiset<std::string> orders;
};
using Checks = std::map<std::int64_t, Check>;  // by the newest closed candle's open time

void note_orders(Check& c, const OrderList& orders) {
  for (const TradeOrder& o : orders) c.orders.insert(o.orderpairname + " " + o.ordertype);
}

// A pair's position as a check reads it.
struct Position {
  double amount = 0.0;
  PairData data;
  bool allowbuy = true;
};

// The state right before one of the backtester's checks, and its answer.
template <class S>
struct Snapshot {
  S strategy;
  std::string mode;
  std::int64_t time = 0;
  std::map<std::string, Position> positions;
  OrderList orders;
};

// The strategy S noting every check by the time of its newest row. Both
// programs fit up to the row before the newest; the newest gives the prices
// (the bot's: the candle in progress, the backtester's: the closed candle),
// so the bot's check at 10:00 compares with the backtester's 10:00 candle.
template <class S>
class Noting : public S {
 public:
  Checks checks;
  // Called before and after every check with the mode and (after) the orders.
  std::function<void(Noting&, const std::string&)> before;
  std::function<void(Noting&, const std::string&, const OrderList&)> after;

  std::optional<OrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                         std::ostream* logfile) override {
    if (before) before(*this, strattype);
    auto orders = S::strat_execute(pairdict, strattype, logfile);
    Check& c = checks[pairdict.at("BTC/USDT").getlastprices().time];
    c.range = this->strat_getrange().s_range;
    if (orders) note_orders(c, *orders);
    if (after) after(*this, strattype, orders.value_or(OrderList{}));
    return orders;
  }
  OrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                std::ostream* logfile) override {
    if (before) before(*this, strattype);
    OrderList orders = S::strat_checkstoploss(ownedpairs, strattype, logfile);
    if (!orders.empty()) note_orders(checks[ownedpairs.front()->getlastprices().time], orders);
    if (after) after(*this, strattype, orders);
    return orders;
  }
};

// The demo's configuration with the parity runs' settings: files in `dir`,
// the given strategy section, stop distances below the high.
IniConfig bot_config(const testing::TempDir& dir, const std::string& strategy, const IniSection& section) {
  IniConfig ini = read_ini_file(QZ_SAMPLE_INI);
  ini["common"]["strategy"] = strategy;
  ini["common"]["equity_csv"] = (dir.path() / "equity.csv").string();
  ini["common"]["botlog"] = (dir.path() / "qzbot.log").string();
  ini["database"]["dbfile"] = (dir.path() / "candles.db").string();
  ini[strategy] = section;
  return ini;
}

IniSection quadreg_section(bool stoploss) {
  IniSection s = read_ini_file(QZ_SAMPLE_INI).at("quadreg");
  s["sl_usage"] = stoploss ? "yes" : "no";
  s["sl_loss"] = "-5";
  s["sl_side_sl"] = "-3";
  return s;
}

IniSection ma3_section() {
  IniSection s;
  for (const auto& [key, value] : testing::ma3_check_config()) {
    if (value.is_text()) s[key] = value.as_text();  // the figures the programs push are left out
  }
  // The stop-loss settings of the QuadReg parameter set.
  for (const auto& [key, value] : quadreg_section(true)) {
    if (key.rfind("sl_", 0) == 0) s[key] = value;
  }
  return s;
}

StratConfig as_config(const IniSection& section) {
  StratConfig c;
  for (const auto& [key, value] : section) c.insert_or_assign(key, Value(value));
  return c;
}

// The bot with its loopback exchange and chat, on a clock the waits move on.
struct BotRig {
  BotRig(double start, const IniConfig& ini)
      : clock(start),
        exchange(clock, ini.at("exchange").at("apikey"), ini.at("exchange").at("apisecret")),
        market(exchange, QZ_SAMPLE_DATA),
        telegram(ini.at("telegram").at("telegram.bottoken")),
        sleeper(clock,
                [this](double now) {
                  if (tick) tick(now);
                }),
        config(ini) {
    BotEnvironment env;
    env.clock = &clock;
    env.sleeper = &sleeper;
    env.random = &random;
    env.exchange_settings.base_url = exchange.base_url();
    env.telegram_factory = [this](const std::string& token) -> std::unique_ptr<BotApi> {
      BotApiOptions o;
      o.base_url = telegram.base_url();
      return std::make_unique<HttpBotApi>(token, o);
    };
    testing::stdout_of([&] { bot = std::make_unique<QZBot>(config, "qzbot.ini", env); });
  }
  ~BotRig() { bot::restore_default_signals(); }

  sim::ManualClock clock;
  sim::Binance exchange;
  demo::ReplayMarket market;
  sim::TelegramServer telegram;
  std::function<void(double)> tick;
  demo::SimulatedSleeper sleeper;
  MersenneRandom random{42};
  IniConfig config;
  std::unique_ptr<QZBot> bot;
};

// The backtester's data over the sample candles, as its driver prepares it.
struct BacktestRig {
  BacktestRig() {
    const double lo = 0.0, hi = std::numeric_limits<double>::max();
    testing::stdout_of([&] {
      for (const auto& [name, file] : kFiles) {
        const std::string path = std::string(QZ_SAMPLE_DATA) + "/" + file;
        auto converted = backtest::qz_convertcandles(
            backtest::load_candle_text(backtest::read_candle_file(path), path, lo, hi).data, lo, hi);
        data.candledata[name] = std::move(converted.data_usdt);
        data.candledata_btc[name] = std::move(converted.data_btc);
        data.list_coinnames.push_back(name);
      }
      const auto& btc = data.candledata.at("BTC/USDT");
      first = static_cast<std::int64_t>(btc.front()[0]);
      const auto rows = (static_cast<std::int64_t>(btc.back()[0]) - first) / kHour + 1;
      data.create_matrix(rows, kHour);
      backtest::qz_createtimestamps(data, static_cast<double>(first), rows, kHour);
      for (std::size_t i = 0; i < kFiles.size(); ++i) {
        backtest::qz_addprices(data, kFiles[i].first, i, data.candledata.at(kFiles[i].first));
      }
    });
    settings.fees = 0.0;
    settings.spread = 0.0005;
    settings.dustlimit_usdt = 10.0;
    settings.medianvolume = 1.0;
    settings.medianprice = 1e-8;
    settings.startbalance_usdt = 1000.0;
    settings.test_abort_at_maxdd = 2.0;  // never
  }

  // One run from the candle at `from` (open time) over `hours` candles.
  template <class S>
  void run(Noting<S>& strat, const IniSection& section, const std::string& rangelist, std::int64_t from,
           std::int64_t hours) {
    StratConfig paramset = as_config(section);
    paramset.insert_or_assign("idx", Value(std::string("0")));
    strat.strat_setrangecoins(rangelist);
    pairs = PairDict{};
    const std::int64_t len_max = paramset.at("len_max").to_int("len_max");
    for (const auto& [name, file] : kFiles) pairs.insert_or_assign(name, QZPair(name, len_max));
    const std::int64_t idx = (from - first) / kHour;
    backtest::RunArgs args{.testinterval = "a",
                           .i_run = 0,
                           .startbalance_usdt = 1000.0,
                           .idx_start = idx,
                           .idx_end = idx + hours,
                           .outfile = "parity_[t]_[i]",
                           .use_csvlogfiles = 0,
                           .count_max = 1};
    testing::stdout_of([&] { backtest::dobacktest(settings, data, strat, paramset, pairs, args); });
  }

  backtest::BacktestSettings settings;
  backtest::PriceData data;
  PairDict pairs;
  std::int64_t first = 0;
};

// ---- exact: one check from the same state --------------------------------

// The bot's answer at the snapshot's check: its own window built from the
// exchange (the snapshot's candle served with its final values as the newest),
// the snapshot's strategy state, holdings and balances.
template <class S>
OrderList bot_check(const Snapshot<S>& snap, const std::string& strategy, const IniSection& section) {
  testing::TempDir dir;
  BotRig rig(static_cast<double>(snap.time) + 37.0, bot_config(dir, strategy, section));
  for (const auto& p : rig.market.pairs()) {
    std::vector<Ohlcv> known;
    for (const auto& c : p.candles) {
      if (c[0] <= static_cast<double>(snap.time) * 1000.0) known.push_back(c);
    }
    rig.exchange.set_candles(p.name, known);
  }
  QZBot& bot = *rig.bot;
  testing::stdout_of([&] {
    bot.getpairs();
    bot.createcandlearrays(bot.pairs, *bot.timetable);
    bot.getpairscandles(bot.pairs, *bot.timetable);
  });
  bot.strat = std::make_unique<S>(snap.strategy);
  for (const auto& [name, pos] : snap.positions) {
    QZPair& pair = bot.pairs.at(name);
    pair.setamount(pos.amount);
    pair.setpairdata(pos.data);
    pair.allowbuy = pos.allowbuy;
  }
  OrderList orders;
  testing::stdout_of([&] {
    if (snap.mode == "stoploss/backtest") {
      orders = bot.strat->strat_checkstoploss(bot.getownedpairslist(), "stoploss/bot", nullptr);
    } else {
      const std::string mode = snap.mode == "sell/backtest" ? "sell" : "buy";
      orders = bot.strat->strat_execute(bot.pairs, mode, nullptr).value_or(OrderList{});
    }
  });
  return orders;
}

std::string order_text(const TradeOrder& o) {
  return pyfmt("{} {} amount {:.10g} price {:.10g} costs {:.10g} flags {}", o.orderpairname, o.ordertype,
               o.orderamount, o.orderprice, o.ordercosts, o.flags);
}

std::multiset<std::string> order_texts(const OrderList& orders) {
  std::multiset<std::string> out;
  for (const TradeOrder& o : orders) out.insert(order_text(o));
  return out;
}

// Runs the backtest and keeps the state before the first check of each kind.
template <class S>
std::map<std::string, Snapshot<S>> pick_checks(const IniSection& section, std::int64_t from,
                                               std::int64_t hours) {
  BacktestRig bt;
  Noting<S> strat;
  std::optional<Snapshot<S>> before;
  std::map<std::string, Snapshot<S>> picked;
  strat.before = [&](Noting<S>& s, const std::string& mode) {
    Snapshot<S> snap{static_cast<const S&>(s), mode, bt.pairs.at("BTC/USDT").getlastprices().time, {}, {}};
    for (auto it = bt.pairs.begin(); it != bt.pairs.end(); ++it) {
      snap.positions[it->first] = {it->second.getamount(), it->second.getpairdata(), it->second.allowbuy};
    }
    before = std::move(snap);
  };
  strat.after = [&](Noting<S>& s, const std::string& mode, const OrderList& orders) {
    auto keep = [&](const std::string& kind) {
      if (picked.count(kind) != 0 || !before) return;
      before->orders = orders;
      picked.emplace(kind, *before);
    };
    bool coin_buy = false, btc_buy = false;
    for (const TradeOrder& o : orders) {
      if (o.ordertype != "buy") continue;
      (o.orderpairname == "BTC/USDT" ? btc_buy : coin_buy) = true;
    }
    if (mode == "stoploss/backtest" && !orders.empty()) keep("stop-loss sale");
    if (mode != "stoploss/backtest" && before->strategy.s_range != "none" &&
        s.strat_getrange().s_range != before->strategy.s_range) {
      keep("range change");
    }
    if (btc_buy && coin_buy) keep("purchase funded with BTC");
    if (mode == "sell/backtest" && !orders.empty()) keep("strategy sale");
  };
  bt.run(strat, section, "btc/usdt eth/btc", from, hours);
  return picked;
}

template <class S>
void expect_same_orders(const std::string& strategy, const IniSection& section, std::int64_t from,
                        std::int64_t hours, const std::vector<std::string>& kinds) {
  setenv("TZ", "UTC", 1);
  const auto picked = pick_checks<S>(section, from, hours);
  ASSERT_FALSE(picked.empty()) << strategy
                               << ": no check of the sample span made orders or changed the range";
  std::vector<std::string> wanted = kinds;
  if (wanted.empty()) {
    for (const auto& [kind, snap] : picked) wanted.push_back(kind);
  }
  for (const std::string& kind : wanted) {
    auto it = picked.find(kind);
    ASSERT_NE(it, picked.end()) << strategy << ": the sample span has no " << kind;
    const Snapshot<S>& snap = it->second;
    SCOPED_TRACE(pyfmt("{} {} at {} ({})", strategy, kind, snap.time, snap.mode));
    if (kind != "range change") {
      EXPECT_FALSE(snap.orders.empty());
    }
    EXPECT_EQ(order_texts(bot_check(snap, strategy, section)), order_texts(snap.orders));
  }
}

// The sample's span after the look-back of the longest window.
constexpr std::int64_t kSpanStart = 1'599'264'000;  // 2020-09-05 00:00 UTC

TEST(ParityExact, QuadRegAnswersAsTheBacktesterFromTheSameState) {
  expect_same_orders<TradeQuadRegStrategy>(
      "quadreg", quadreg_section(true), kSpanStart, std::int64_t{24} * 30,
      {"range change", "stop-loss sale", "purchase funded with BTC", "strategy sale"});
}

TEST(ParityExact, Ma3AnswersAsTheBacktesterFromTheSameState) {
  // Whatever kinds of check the sample brings about with these settings.
  expect_same_orders<TradeMA3Strategy>("ma3", ma3_section(), kSpanStart, std::int64_t{24} * 30, {});
}

// ---- end to end: the paper bot against the backtester ----------------------

struct Agreement {
  int checks = 0;  // candles both programs checked
  int same = 0;    // with the same range, pairs and sides
  int same_range = 0;
  double bot_equity = 0.0;
  double backtest_equity = 0.0;
};

Agreement run_both(double days, bool stoploss, std::optional<std::int64_t> xrp_gap = std::nullopt) {
  setenv("TZ", "UTC", 1);
  const IniSection section = quadreg_section(stoploss);
  // The bot starts a little after the hour; its first check is at the
  // backtester's first candle.
  const double start = static_cast<double>(kSpanStart) + 123.7;
  const double end = start + days * kDay;
  Agreement a;

  testing::TempDir dir;
  BotRig rig(start, bot_config(dir, "quadreg", section));
  if (xrp_gap) rig.market.leave_out("XRP/BTC", static_cast<double>(*xrp_gap));
  rig.market.publish(start);
  auto noting = std::make_unique<Noting<TradeQuadRegStrategy>>();
  Noting<TradeQuadRegStrategy>& bot_strat = *noting;
  bot_strat.strat_loadconfigdict(as_config(section));
  bot_strat.strat_getcrontab();
  bot_strat.strat_setrangecoins(rig.config.at("common").at("rangelist"));
  rig.bot->strat = std::move(noting);
  bool stopped = false;
  rig.tick = [&](double now) {
    rig.market.publish(now);
    if (!stopped && now >= end) {
      stopped = true;
      bot::request_stop();
    }
  };
  testing::stdout_of([&] { rig.bot->worker(); });
  a.bot_equity = rig.bot->equity;

  BacktestRig bt;
  Noting<TradeQuadRegStrategy> bt_strat;
  bt.run(bt_strat, section, rig.config.at("common").at("rangelist"), kSpanStart,
         static_cast<std::int64_t>(days * 24));
  a.backtest_equity = bt_strat.config.at("equity").to_float();

  for (const auto& [t, check] : bot_strat.checks) {
    auto it = bt_strat.checks.find(t);
    if (it == bt_strat.checks.end() || check.range.empty() || it->second.range.empty()) continue;
    ++a.checks;
    if (check.range == it->second.range) ++a.same_range;
    if (check.range == it->second.range && check.orders == it->second.orders) ++a.same;
  }
  return a;
}

// The sanitizers' build runs a short span, with a lower floor: the share of
// a few days swings more.
#if defined(__SANITIZE_ADDRESS__)
#define QZ_PARITY_SHORT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_PARITY_SHORT 1
#endif
#endif
#ifdef QZ_PARITY_SHORT
constexpr double kDays = 3.0;
constexpr double kFloor = 0.75;
#else
constexpr double kDays = 30.0;
constexpr double kFloor = 0.85;  // measured 0.90 with the window, balance, gap and replay fixes
#endif

TEST(ParityEndToEnd, PaperBotAndBacktesterAgreeOnMostChecks) {
  const Agreement a = run_both(kDays, true);
  const double share = a.checks > 0 ? static_cast<double>(a.same) / a.checks : 0.0;
  std::printf(
      "parity over %.0f days, stop-loss on: %d checks, %d with the same range, pairs and sides "
      "(%.1f %%), %d with the same range; end equity bot %.2f, backtester %.2f\n",
      kDays, a.checks, a.same, 100.0 * share, a.same_range, a.bot_equity, a.backtest_equity);
  EXPECT_GE(a.checks, static_cast<int>(kDays * 24) - 2);
  EXPECT_GE(share, kFloor);
}

// The figures of the table in docs/bot.md (slow: three 30-day runs). Run with
// QZ_PARITY_FIGURES=1.
TEST(ParityEndToEnd, Figures) {
  if (std::getenv("QZ_PARITY_FIGURES") == nullptr) GTEST_SKIP() << "set QZ_PARITY_FIGURES=1 to measure";
  const std::int64_t xrp_gap = 1'599'706'800;  // 2020-09-10 03:00 UTC
  const struct {
    const char* what;
    bool stoploss;
    std::optional<std::int64_t> gap;
  } runs[] = {{"stop-loss on", true, std::nullopt},
              {"stop-loss off", false, std::nullopt},
              {"stop-loss off, one XRP candle missing", false, xrp_gap}};
  for (const auto& r : runs) {
    const Agreement a = run_both(30.0, r.stoploss, r.gap);
    std::printf(
        "%s: %d of %d checks with the same orders, %d with the same range; end equity bot %.2f / "
        "backtester %.2f\n",
        r.what, a.same, a.checks, a.same_range, a.bot_equity, a.backtest_equity);
  }
}

}  // namespace
}  // namespace qz
