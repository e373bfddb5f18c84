// A running paper (or real) bot for the chat-command tests: the loopback
// exchange and Telegram of BotFixture, TZ=UTC, and the replies of one command.
//   RemoteFixture r;                       // in a test: r.start();
//   RemoteFixture k("kucoin");             // the bot on the simulated KuCoin
//   auto replies = r.replies([&] { r.bot->remote_help({}); });
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qzbot/qzbot.h"
#include "qzhelper/ini.h"
#include "testsupport/bot_fixture.h"
#include "testsupport/capture.h"

namespace qz::testing {

struct RemoteFixture {
  explicit RemoteFixture(const std::string& venue = "binance") : f(BotFixture::kStart, venue) {}

  BotFixture f;
  IniConfig config;
  std::unique_ptr<QZBot> bot;
  std::string name;  // the display name heading every reply
  std::string out;   // what the latest replies() printed

  void start(const std::vector<BotFixture::Change>& changes = {}) {
    setenv("TZ", "UTC", 1);
    config = read_ini_string(f.ini_text(changes));
    stdout_of([&] { bot = std::make_unique<QZBot>(config, "qzbot.ini", f.env()); });
    name = config["telegram"]["name_telegram"];
  }

  // A paper bot's account as its start-up would leave it: the pairs traded
  // ("BTC/USDT" first), what it holds of each, and its free USDT.
  void paper_account(const std::vector<std::pair<std::string, double>>& held, double usdt) {
    for (const char* name : {"BTC/USDT", "ETH/BTC", "LTC/BTC"}) bot->pairs.insert({name, QZPair(name, 10)});
    for (const auto& [name, amount] : held) bot->pairs.at(name).setamount(amount);
    bot->balance_usdt = usdt;
  }

  // The chat messages sent while fn runs; every one of them parsed as HTML.
  template <class Fn>
  std::vector<std::string> replies(Fn&& fn) {
    const std::size_t before = f.telegram.sent().size();
    const std::size_t refused = f.telegram.refusals().size();
    out = stdout_of(fn);
    std::vector<std::string> texts;
    const auto sent = f.telegram.sent();
    for (std::size_t i = before; i < sent.size(); ++i) texts.push_back(sent[i].text);
    if (f.telegram.refusals().size() != refused)
      texts.push_back("<refused: " + f.telegram.refusals().back() + ">");
    return texts;
  }
};

}  // namespace qz::testing
