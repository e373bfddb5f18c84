// Many chat commands of random words into one running bot: it keeps running,
// every reply parses as Telegram HTML and fits a message, and the pauses and
// stop-loss settings only ever hold what a valid command can give.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qzhelper/convert.h"
#include "testsupport/remote_fixture.h"

namespace qz {
namespace {

// Joins zero to four pieces, each drawn anew, so a word can be empty, repeat a piece or form
// something neither piece is alone: "1", "e", "5" give the number 1e5, and "-" with "inf" gives
// "-inf".
std::string random_word(std::mt19937& rng) {
  // The mix aims at different layers: HTML marks and a ready entity for the escaping, number parts
  // and extremes for the parsing, and command words to get past the first checks. The bytes \xff
  // and \xc3 are broken UTF-8 when they stand alone, while \xe2\x82\xac is one whole character.
  static const std::vector<std::string> pieces = {"<",        ">",
                                                  "&",        "&amp;",
                                                  "\"",       "'",
                                                  "%",        "$",
                                                  "b",        "h",
                                                  "m",        "d",
                                                  "-",        "+",
                                                  ".",        "e",
                                                  "1",        "5",
                                                  "0",        "99999999999999",
                                                  "1e-300",   "1e308",
                                                  "nan",      "inf",
                                                  "-inf",     "yes",
                                                  "on",       "no",
                                                  "off",      "bal",
                                                  "sl",       "eth/btc",
                                                  "btc",      "\xff",
                                                  "\xc3",     "\x01",
                                                  "\t",       "\xe2\x82\xac",
                                                  "all",      "free",
                                                  "locked",   "stoploss",
                                                  "trading1", "misc"};
  std::string word;
  const int n = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < n; ++i)
    word += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  return word;
}

TEST(RemoteRandomTest, RandomWordsKeepTheBotSound) {
  testing::RemoteFixture r;
  // The loop below compares with this "-3", so the two must change together.
  r.start({{"quadreg", "sl_usage", "no"}, {"quadreg", "sl_useatr", "no"}, {"quadreg", "sl_loss", "-3"}});
  r.paper_account({{"ETH/BTC", 3.0}, {"BTC/USDT", 1.0}}, 1000.0);
  // remote_shutdown is among the commands drawn, so terminate_self is made to do nothing and the
  // loop can go on.
  r.bot->terminate_self = [] {};
  // A fixed seed repeats the same words on each run, so a failure can be replayed. The
  // distributions are left to the standard library, so another library may draw other words from
  // the same seed.
  std::mt19937 rng(4711);
  using Command = void (QZBot::*)(const std::vector<std::string>&);
  // A new command can join the list if it has this same signature, since all are called through
  // one member pointer type.
  const std::vector<Command> commands = {
      &QZBot::remote_help,     &QZBot::remote_info,     &QZBot::remote_showlog,   &QZBot::remote_dontbuy,
      &QZBot::remote_dontsell, &QZBot::remote_stoploss, &QZBot::remote_status,    &QZBot::remote_history,
      &QZBot::remote_price,    &QZBot::remote_orders,   &QZBot::remote_delorder,  &QZBot::remote_shutdown,
      &QZBot::remote_buy,      &QZBot::remote_sell,     &QZBot::remote_sellmarket};
  const double start = r.f.clock.now();
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> args;
    const int n = std::uniform_int_distribution<int>(1, 4)(rng);
    args.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) args.push_back(random_word(rng));
    const Command c = commands[std::uniform_int_distribution<std::size_t>(0, commands.size() - 1)(rng)];
    // The standard smart pointers have no ->* operator, hence the plain pointer from get().
    const auto replies = r.replies([&] { (r.bot.get()->*c)(args); });
    // A message the fake chat service turned down is listed as "<refused: ...>". A bare "<" from a
    // random word cannot look like it, as no piece spells that word.
    for (const auto& m : replies) ASSERT_EQ(m.find("<refused"), std::string::npos) << m;
    for (double ts : {r.bot->dontbuy_ts, r.bot->dontsell_ts}) {
      // A pause's end is either -1 or a finite time within 3650.0 * 86400 * 10000 = 3.1536e12 of
      // the start, so an amount like 1e308 must not get through as a time.
      ASSERT_TRUE(ts == -1 || (std::isfinite(ts) && std::fabs(ts - start) < 3650.0 * 86400 * 10000)) << ts;
    }
    const std::string& usage = r.config["quadreg"]["sl_usage"];
    ASSERT_TRUE(usage == "yes" || usage == "no") << usage;
    const double loss = to_float(r.config["quadreg"]["sl_loss"]);
    // Zero passes and a positive loss does not. The finite check is needed for -inf, which would
    // pass loss <= 0.
    ASSERT_TRUE(std::isfinite(loss) && loss <= 0) << loss;
    // The running strategy holds its own copy of the setting. Once a command has changed the
    // config, both must hold the same text; until then the config still has its starting "-3" and
    // the copy is not compared.
    ASSERT_TRUE(r.bot->strat->config.at("sl_loss").to_text() == r.config["quadreg"]["sl_loss"] ||
                r.config["quadreg"]["sl_loss"] == "-3");
  }
}

// Random amounts and prices in well-formed order commands of a real bot: no
// order with an amount or a price that is no positive finite number reaches
// the exchange, and every reply parses.
TEST(RemoteRandomTest, RandomOrderWordsReachTheExchangeOnlyAsPositiveNumbers) {
  testing::RemoteFixture r;
  // Real mode makes the orders go to the fake exchange, where the end of the test can look at
  // them.
  r.start({{"common", "trademode", "real"}});
  r.f.exchange.set_balance("ETH", 5.0);
  r.f.exchange.set_balance("BTC", 1.0);
  r.f.exchange.set_balance("USDT", 100000.0);
  r.f.exchange.set_book("ETH/BTC", {{0.051, 100.0}}, {{0.05, 100.0}});
  r.f.exchange.set_book("BTC/USDT", {{2001.0, 100.0}}, {{2000.0, 100.0}});
  std::mt19937 rng(815);
  using Command = void (QZBot::*)(const std::vector<std::string>&);
  const std::vector<Command> commands = {&QZBot::remote_buy, &QZBot::remote_sell, &QZBot::remote_sellmarket};
  // Two of the pairs get no book above, so orders for a market without one are tried too.
  const std::vector<std::string> pairs = {"eth/btc", "BTC/USDT", "ltc/btc", "eth/usdt"};
  // Plain numbers stand next to percentages, the b and $ prefixes, surrounding spaces, and values
  // that parse but must not become an order, such as "-1", "0", "nan" and "-inf".
  const std::vector<std::string> numbers = {"1",    "0.5",   "1e-300", "1e308", "-1",    "0",
                                            "nan",  "-inf",  "50%",    "-5%",   "b0.01", "$100",
                                            "0.05", "0.049", "2000",   " 1e-5 "};
  auto word = [&] {
    // One word in three is wholly random; the others come from the list, so that enough commands
    // get as far as an order.
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) return random_word(rng);
    return numbers[std::uniform_int_distribution<std::size_t>(0, numbers.size() - 1)(rng)];
  };
  for (int i = 0; i < 150; ++i) {
    const bool limit = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    // A braced list is evaluated left to right, so the draws keep a fixed order and the seed keeps
    // its meaning. The last word is passed for market orders as well.
    std::vector<std::string> args = {
        pairs[std::uniform_int_distribution<std::size_t>(0, pairs.size() - 1)(rng)], word(),
        limit ? "limit" : "market", word()};
    const Command c = commands[std::uniform_int_distribution<std::size_t>(0, commands.size() - 1)(rng)];
    const auto replies = r.replies([&] { (r.bot.get()->*c)(args); });
    for (const auto& m : replies) ASSERT_EQ(m.find("<refused"), std::string::npos) << m;
  }
  // Without this, the loop below would pass on an empty list and prove nothing.
  EXPECT_FALSE(r.f.exchange.orders().empty());  // some limit orders did go out
  for (const auto& o : r.f.exchange.orders()) {
    const double amount = to_float(o.amount);
    const double price = to_float(o.price);
    EXPECT_TRUE(std::isfinite(amount) && amount > 0 && std::isfinite(price) && price > 0)
        << o.amount << " " << o.price;
  }
}

}  // namespace
}  // namespace qz
