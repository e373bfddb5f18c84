/*
 * Builds the surroundings a bot test runs in: a simulated exchange with wave-shaped candles, and
 * the INI text that points a bot at it, at the simulated chat server and at files in the fixture's
 * own folder. The constructor picks the exchange by venue, lists its markets and serves candles up
 * to the starting hour; a test that moves the clock further calls serve_candles_through again for
 * the later hours. env() hands out pointers to the fixture's clock and sleeper, so the fixture
 * must outlive the bot that uses them.
 */
#include "testsupport/bot_fixture.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "qzhelper/ordered_map.h"

namespace qz::testing {

// The close follows a sine wave that stays within 1% of `base` and repeats about every 31 candles.
// Times go out in milliseconds although `from` is in seconds. With base 30000 the first candle has
// open 29970, high 30300, low 29700, close 30000 and volume 100; the volume then grows by 1 a
// candle. An `n` of 0 gives an empty list.
std::vector<Ohlcv> hourly_candles(std::int64_t from, int n, double base) {
  std::vector<Ohlcv> out;
  for (int i = 0; i < n; ++i) {
    const double close = base * (1.0 + 0.01 * std::sin(i / 5.0));
    out.push_back({static_cast<double>(from + 3600LL * i) * 1000.0, close * 0.999, close * 1.01, close * 0.99,
                   close, 100.0 + i});
  }
  return out;
}

// Column 0 holds the row's time and column 2 the USDT close. Comparing doubles with == works
// because whole epoch seconds are exact in a double. A pair without a matrix gives 0.0 too, so a
// test can't tell the two cases apart.
double usdt_close_at(const QZPair& pair, std::int64_t time) {
  if (!pair.has_coinarray()) return 0.0;
  const auto m = pair.coinarray();
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    if (m(r, 0) == static_cast<double>(time)) return m(r, 2);
  }
  return 0.0;
}

namespace {

// The name must match exactly, in lower case; another one throws while the fixture is still being
// constructed.
std::unique_ptr<sim::Exchange> simulated(const std::string& venue, const sim::ManualClock& clock) {
  if (venue == "binance") return std::make_unique<sim::Binance>(clock);
  if (venue == "kucoin") return std::make_unique<sim::Kucoin>(clock);
  throw std::invalid_argument("BotFixture: no simulated exchange '" + venue + "'");
}

// The fixture's clock, its time kept in `shared` when given.
sim::ManualClock clock_of(double start, std::atomic<double>* shared) {
  // Both returns build the clock directly in the fixture's member, with no copy or move. With
  // `shared`, the start time is stored first, so the clock never stands on an unset time.
  if (shared == nullptr) return sim::ManualClock(start);
  shared->store(start);
  return sim::ManualClock(*shared);
}

}  // namespace

// Members are initialised in the order the header declares them: clock and venue must come before
// exchange_, and exchange_ before the reference to it. `venue_in` has been moved from by then, so
// simulated() reads the member `venue`. first_hour_ rounds down to the hour: 1699999323.7 becomes
// 1699999200.
BotFixture::BotFixture(double start, std::string venue_in, std::atomic<double>* shared_time)
    : clock(clock_of(start, shared_time)),
      venue(std::move(venue_in)),
      exchange_(simulated(venue, clock)),
      exchange(*exchange_),
      first_hour_(static_cast<std::int64_t>(start) / 3600 * 3600) {
  exchange.add_market({"ETH", "BTC"});
  exchange.add_market({"BTC", "USDT", "0.01", "0.00001", "0.00001"});
  exchange.add_market({"LTC", "BTC"});
  // This market gets neither candles nor a book from the fixture; its quote only begins with
  // "BTC".
  exchange.add_market({"XRP", "BTCB"});
  serve_candles_through(first_hour_);
}

void BotFixture::serve_candles_through(
    std::int64_t hour, const std::function<void(const std::string&, std::vector<Ohlcv>&)>& shape) {
  // The start is fixed by first_hour_, so a later `hour` lengthens the lists and leaves the
  // earlier candles as they were. For hour == first_hour_ the count is 71 + 1 = 72 candles, an
  // hour later 73.
  const std::int64_t from = first_hour_ - 3600LL * (kHistory - 1);
  const int n = static_cast<int>((hour - from) / 3600) + 1;
  for (const auto& [symbol, base] :
       {std::pair<const char*, double>{"BTC/USDT", 30000.0}, {"ETH/BTC", 0.05}, {"LTC/BTC", 0.002}}) {
    std::vector<Ohlcv> candles = hourly_candles(from, n, base);
    // `shape` works on the list in place, so it may change, drop or add candles; the exchange gets
    // what it leaves.
    if (shape) shape(symbol, candles);
    exchange.set_candles(symbol, std::move(candles));
  }
}

// Asks come first, bids second. The spreads are about 0.07%, 0.4% and 0.1% of the price.
void BotFixture::set_deep_books() {
  exchange.set_book("BTC/USDT", {{30010.0, 50.0}}, {{29990.0, 50.0}});
  exchange.set_book("ETH/BTC", {{0.0501, 500.0}}, {{0.0499, 500.0}});
  exchange.set_book("LTC/BTC", {{0.002001, 5000.0}}, {{0.001999, 5000.0}});
}

std::string BotFixture::ini_text(const std::vector<Change>& changes) const {
  IniConfig c;
  c["common"] = IniSection{{"strategy", "quadreg"},
                           {"trademode", "paper"},
                           {"botlog", (dir.path() / "qzbot.log").string()},
                           {"equity_csv", (dir.path() / "equity.csv").string()},
                           {"dustlimit_usdt", "5"},
                           {"rangelist", "btc eth"},
                           {"volume_min", "10"},
                           {"price_min", "0.0001"},
                           {"startbalance_usdt", "1000"}};
  // Set on a copy of the server's section, so remote control is off unless `changes` turns it on.
  IniSection tg = telegram.section();
  tg["remotecontrol"] = "0";
  c["telegram"] = tg;
  c["exchange"] = IniSection{{"exchange", venue},
                             {"market", "spot"},
                             {"apikey", "test-key"},
                             {"apisecret", "test-secret"},
                             {"apiurl", exchange.base_url()},
                             {"cryptocompare", "0"},
                             {"cryptocompare_key", ""},
                             {"whitelist", "ALL"},
                             {"blacklist", ""},
                             {"maxspread", "1.0"},
                             {"waittime", "1"}};
  // KuCoin's API keys come with a passphrase, Binance's don't.
  if (venue == "kucoin") c["exchange"]["apipassphrase"] = "test-pass";
  c["database"] = IniSection{{"dbfile", (dir.path() / "candles.db").string()}};
  c["debug"] = IniSection{{"debug_qzhelper", "0"},   {"debug_qzbot", "0"},      {"debug_qzexchange", "0"},
                          {"debug_qzdatabase", "0"}, {"debug_qztelegram", "0"}, {"debug_qzpairs", "0"}};
  // A complete strategy section (the sample's first values), so the main
  // loop's checks run.
  c["quadreg"] = IniSection{{"candle_length", "1h"},
                            {"check_every4buy", "4h"},
                            {"check_every4sell", "1h"},
                            {"len_min", "8"},
                            {"len_max", "48"},
                            {"len_short_min", "4"},
                            {"len_short_max", "12"},
                            {"trend_short_min_r2", "0.6"},
                            {"trend_short_drop_limit", "-1.0"},
                            {"reinvest", "0"},
                            {"market_bull_trend", "0.1"},
                            {"market_side_trend", "-0.1"},
                            {"market_bear_trend", "-0.5"},
                            {"bull_trend", "0.2"},
                            {"bull_maxcoins", "2"},
                            {"bull_trend_min_r2", "0.8"},
                            {"bull_trend_buy", "0.3"},
                            {"bull_trend_sell", "0.05"},
                            {"bull_difftrend_btc", "0.1"},
                            {"bull_difftrend_pair", "0.15"},
                            {"side_trend", "0.0"},
                            {"side_maxcoins", "2"},
                            {"side_trend_min_r2", "0.85"},
                            {"side_trend_buy", "0.4"},
                            {"side_trend_sell", "0.1"},
                            {"side_difftrend_btc", "0.2"},
                            {"side_difftrend_pair", "0.25"},
                            {"bear_trend_sell", "-0.2"},
                            {"sell_all_at_dump", "yes"},
                            {"sl_usage", "yes"},
                            {"sl_useatr", "no"},
                            {"sl_candlecount", "3"},
                            {"sl_loss", "-5"},
                            {"sl_factor", "1.5"},
                            {"sl_side_sl", "-3"},
                            {"sl_side_tp", "10"},
                            {"cache_enable", "no"}};
  // Changes apply in the order given, so a later one for the same key wins. A section or key that
  // isn't there yet is created.
  for (const auto& [sec, key, value] : changes) {
    if (value == "<none>" && key.empty()) {
      c.erase(sec);
    } else if (value == "<none>") {
      c[sec].erase(key);
    } else {
      c[sec][key] = value;
    }
  }
  std::string out;
  for (const auto& [name, section] : c) {
    out += "[" + name + "]\n";
    for (const auto& [key, value] : section) {
      std::string v;
      for (char ch : value) {
        v += ch;
        // A percent sign is doubled, the escape of INI formats with interpolation: "5%" is written
        // as "5%%".
        if (ch == '%') v += '%';
      }
      out += key + " = " + v + "\n";
    }
    out += "\n";
  }
  return out;
}

// store_busy_ms is copied here, so a test that changes it must do so before calling env().
BotEnvironment BotFixture::env() {
  BotEnvironment e;
  e.clock = &clock;
  e.sleeper = &sleeper;
  e.store_busy_ms = store_busy_ms;
  return e;
}

}  // namespace qz::testing
