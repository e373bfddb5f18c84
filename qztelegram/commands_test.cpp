#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qzhelper/clock.h"
#include "qzsim/clock.h"
#include "qzsim/telegram_server.h"
#include "qztelegram/qztelegram.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using sim::Sender;
using sim::TelegramServer;
using testing::CapturedStdout;

constexpr std::int64_t kUser = TelegramServer::kChatId;
constexpr std::int64_t kAdmin = TelegramServer::kAdminId;

class Commands : public ::testing::Test {
 protected:
  TelegramServer server;
  IniSection section = server.section();
  std::unique_ptr<QZTelegram> tg;
  CapturedStdout out;

  void SetUp() override {
    tg = std::make_unique<QZTelegram>(section);
    // What comes from here on is sent after the start, no backlog.
    ASSERT_TRUE(server.wait_listening());
    out.take();  // the locale lines
  }
  // Sends a message and waits until the bridge has handled it.
  void say(const Sender& from, const std::string& text) {
    ASSERT_TRUE(server.wait_confirmed(server.push_message(from, text)));
  }
  void say(std::int64_t from, const std::string& text) { say(Sender{from}, text); }
  RemoteCommand mailbox() { return tg->getremotecommand(); }
};

// Commands sent while the bot was down wait at the chat service: what the
// first update request answers at the start is that backlog, confirmed
// without running, and the chat is told once which commands it held (a
// stranger's are not echoed). The dates play no part: the service's clock is
// off from this computer's either way. Commands sent after the start run.
TEST(Backlog, WhatWaitsAtTheStartNeverRunsWhateverTheClocksSay) {
  const SystemClock here;
  for (const double chat_ahead : {30.0, 5.0, -5.0, -30.0}) {
    SCOPED_TRACE(chat_ahead);
    sim::OffsetClock chat_clock(here, chat_ahead);
    TelegramServer server(TelegramServer::kToken, &chat_clock);
    IniSection section = server.section();
    server.push_message(Sender{kUser}, "/sellmarket ETH");
    server.push_message(Sender{kAdmin}, "/buy ETH <1>");
    server.push_message(Sender{999}, "/shutdown");
    server.push_message(Sender{kUser}, "just words");
    const auto last = server.push_message(Sender{kUser}, "/status");
    CapturedStdout out;
    QZTelegram tg(section);
    ASSERT_TRUE(server.wait_confirmed(last));
    ASSERT_TRUE(server.wait_sent(1));
    EXPECT_FALSE(tg.isremotecommand());
    EXPECT_EQ(server.sent()[0].text,
              section["name_telegram"] +
                  " - [WARN]\nSkipped 3 command(s) sent before the bot started; none of them "
                  "ran:\n/sellmarket ETH\n/buy ETH &lt;1&gt;\n/status");
    ASSERT_TRUE(server.wait_listening());
    const auto fresh = server.push_message(Sender{kUser}, "/sellmarket LTC");
    ASSERT_TRUE(server.wait_confirmed(fresh));
    EXPECT_EQ(tg.getremotecommand().command, "sellmarket");
    EXPECT_EQ(server.sent().size(), 1u);
    tg.stoptelegram();
  }
}

// A backlog longer than one answer's page is skipped whole.
TEST(Backlog, EveryPageOfALongBacklogIsSkipped) {
  TelegramServer server;
  IniSection section = server.section();
  for (int i = 0; i < 149; ++i) server.push_message(Sender{kUser}, "/sellmarket ETH");
  const auto last = server.push_message(Sender{kUser}, "/status");
  CapturedStdout out;
  QZTelegram tg(section);
  ASSERT_TRUE(server.wait_confirmed(last));
  ASSERT_TRUE(server.wait_listening());
  EXPECT_FALSE(tg.isremotecommand());
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_NE(server.sent()[0].text.find("Skipped 150 command(s)"), std::string::npos);
  EXPECT_NE(server.sent()[0].text.find("\n... and 130 more"), std::string::npos);
  tg.stoptelegram();
}

TEST_F(Commands, AuthorisedCommandsLandInTheMailboxWithTheirWords) {
  struct Case {
    std::int64_t from;
    std::string text;
    std::string command;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{kAdmin, "/status", "status", {}}, Case{kUser, "/bal free", "balance", {"free"}},
        Case{kUser, "/sl ETH 5", "stoploss", {"ETH", "5"}}, Case{kUser, "/hist 24", "history", {"24"}},
        Case{kUser, "/buy ETH 0.5", "buy", {"ETH", "0.5"}},
        Case{kUser, "/sell ETH all", "sell", {"ETH", "all"}},
        Case{kAdmin, "/delorder 123", "delorder", {"123"}}, Case{kUser, "/dontbuy 3", "dontbuy", {"3"}},
        Case{kUser, "/shutdown", "shutdown", {}}, Case{kUser, "/showlog", "showlog", {}}}) {
    say(c.from, c.text);
    EXPECT_TRUE(tg->isremotecommand()) << c.text;
    const RemoteCommand got = mailbox();
    EXPECT_EQ(got.command, c.command) << c.text;
    EXPECT_EQ(got.args, c.args) << c.text;
    tg->clearremotecommand();
    EXPECT_FALSE(tg->isremotecommand());
  }
  EXPECT_TRUE(server.sent().empty());
  EXPECT_EQ(out.take(), "");
}

TEST_F(Commands, MissingWordsAreAnsweredInTheChatAndTheMailboxKeepsItsCommand) {
  say(kUser, "/status");
  struct Case {
    std::string text;
    std::string answer;
    std::string words;
  };
  for (const Case& c :
       {Case{"/sl", "Corvane - [WARN]\nGot '/stoploss' without parameters", "[]"},
        Case{"/buy ETH",
             "Corvane - [WARN]\nGot '/buy' without data needed for buying!\nUse '/help' for more infos.",
             "['ETH']"},
        Case{"/sell x",
             "Corvane - [WARN]\nGot '/sell' without data needed for selling!\nUse '/help' for more infos.",
             "['x']"},
        Case{"/dontsell", "Corvane - [WARN]\nGot '/dontsell' without duration!\nUse '/help' for more infos.",
             "[]"},
        Case{"/price", "Corvane - [WARN]\nGot '/price' without parameters", "[]"}}) {
    const std::size_t before = server.sent().size();
    say(kAdmin, c.text);
    ASSERT_TRUE(server.wait_sent(before + 1)) << c.text;
    EXPECT_EQ(server.sent().back().text, c.answer);
    EXPECT_EQ(server.sent().back().chat_id, kUser) << "answers go to the configured chat";
    const std::string console = out.take();
    EXPECT_NE(console.find("Remote command args are:\n" + c.words + "\n\n\n"), std::string::npos) << console;
  }
  EXPECT_EQ(mailbox().command, "status");
}

TEST_F(Commands, StrangersAreReportedCleanedAndIgnored) {
  say(Sender{99, "Eve\x1b[2J", "eve\nINFO: forged"}, "/shutdown now\x07 'x'");
  EXPECT_FALSE(tg->isremotecommand());
  EXPECT_EQ(out.take(),
            "\nWARNING:\nGot remote command '/shutdown' from unauthorized user Eve[2J (@eveINFO: forged/99) "
            "(with args ['now', '\\'x\\''])\n\n");
  say(Sender{99, "Eve", std::nullopt}, "/hello");
  EXPECT_EQ(
      out.take(),
      "\nWARNING:\nGot remote command '/hello' from unauthorized user Eve (@None/99) (with args [])\n\n");
  say(Sender{99, "Eve", "eve"}, "/bal");
  EXPECT_NE(out.take().find("Got remote command '/balance' from unauthorized"), std::string::npos);
  EXPECT_TRUE(server.sent().empty());
  EXPECT_FALSE(tg->isremotecommand());
}

// A command of an anonymous administrator of the group (Telegram's
// stand-in sender GroupAnonymousBot) is not taken, and the chat hears why
// and how to send it; elsewhere the stand-in is a stranger like any other.
TEST_F(Commands, AnAnonymousAdministratorsCommandIsAnsweredNotRun) {
  const Sender anonymous{1087968824, "Group", "GroupAnonymousBot"};
  ASSERT_TRUE(server.wait_confirmed(server.push_message(anonymous, "/sellmarket ETH", kUser)));
  EXPECT_FALSE(tg->isremotecommand());
  ASSERT_TRUE(server.wait_sent(1));
  EXPECT_EQ(
      server.sent().back().text,
      "Corvane - [WARN]\nRemote command '/sellmarket' not run: sent by an anonymous administrator of this "
      "group, whom the bot cannot tell apart from the other administrators; turn off 'Remain anonymous' "
      "in your administrator rights, or send the command in your own chat with the bot");
  ASSERT_TRUE(server.wait_confirmed(server.push_message(anonymous, "/balance", -1001234567890)));
  EXPECT_FALSE(tg->isremotecommand());
  EXPECT_EQ(server.sent().size(), 1u);
  EXPECT_NE(out.take().find("from unauthorized user Group (@GroupAnonymousBot/1087968824)"),
            std::string::npos);
}

// An authorised user's command runs only where it was typed in the
// configured chat (or the user's own chat with the bot): one sent in
// another group, or forwarded, is refused in the chat, naming why.
TEST_F(Commands, ACommandFromAnotherChatOrForwardedIsRefused) {
  const std::int64_t group = -1001234567890;
  ASSERT_TRUE(server.wait_confirmed(server.push_message(Sender{kUser}, "/sellmarket ETH", group)));
  EXPECT_FALSE(tg->isremotecommand());
  ASSERT_TRUE(server.wait_sent(1));
  EXPECT_EQ(
      server.sent().back().text,
      "Corvane - [WARN]\nRemote command '/sellmarket' not run: sent in another chat (id -1001234567890): "
      "commands are read in this chat only");
  server.push_raw(
      77, R"({"update_id":77,"message":{"message_id":5,"chat":{"id":4711,"type":"private"},)"
          R"("from":{"id":4711,"first_name":"Ann"},"date":1700000000,)"
          R"("forward_origin":{"type":"user","date":1699990000,"sender_user":{"id":99,"first_name":"Eve"}},)"
          R"("text":"/shutdown"}})");
  ASSERT_TRUE(server.wait_confirmed(77));
  EXPECT_FALSE(tg->isremotecommand());
  ASSERT_TRUE(server.wait_sent(2));
  EXPECT_EQ(
      server.sent().back().text,
      "Corvane - [WARN]\nRemote command '/shutdown' not run: a forwarded message (someone's earlier text) "
      "is no command");
  const std::string console = out.take();
  EXPECT_NE(console.find("Remote command '/shutdown' not run"), std::string::npos) << console;
  // The same user in the configured chat, typed: it runs.
  say(kUser, "/status");
  EXPECT_EQ(mailbox().command, "status");
}

TEST_F(Commands, HelloIsAnsweredWithEscapedNamesAndLeavesTheMailbox) {
  say(kUser, "/info");
  say(Sender{kAdmin, "<Bo & Co>", "bo"}, "/hello there");
  ASSERT_TRUE(server.wait_sent(1));
  EXPECT_EQ(server.sent()[0].text, "Corvane - Hello &lt;Bo &amp; Co&gt; (@bo)");
  EXPECT_EQ(mailbox().command, "info");
}

TEST_F(Commands, StopIsPromptEvenWhileAHandlerWaitsForItsAnswerToBeSent) {
  server.delay_sends(std::chrono::seconds(30));
  server.push_message(kUser, "/hello");
  // Wait until the answer to /hello is held by the server.
  for (int i = 0; i < 500; ++i) {
    const auto paths = server.paths();
    if (std::count(paths.begin(), paths.end(), "/bot<token>/sendMessage") > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t0 = std::chrono::steady_clock::now();
  tg->stoptelegram();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  EXPECT_NE(out.take().find("sendMessage aborted: the client is stopping"), std::string::npos);
}

// The slot holds one command. One still waiting when the next arrives never
// runs, and the chat hears so once; one the bot has taken runs, and the next
// waits for it.
TEST_F(Commands, AWaitingCommandIsReplacedWithOneWordAndATakenOneIsNot) {
  say(kUser, "/help");
  say(kAdmin, "/sell ETH <1>\x07");
  ASSERT_TRUE(server.wait_sent(1));
  EXPECT_EQ(server.sent()[0].text, "Corvane - [WARN]\n/help not run: replaced by /sell ETH &lt;1&gt;");
  say(kUser, "/bal");
  ASSERT_TRUE(server.wait_sent(2));
  EXPECT_EQ(server.sent()[1].text, "Corvane - [WARN]\n/sell ETH &lt;1&gt; not run: replaced by /balance");
  // Neither a stranger's command, nor one without its words, nor /hello takes the slot.
  say(Sender{99}, "/status");
  say(kUser, "/buy ETH");
  say(kUser, "/hello");
  ASSERT_TRUE(server.wait_sent(4));
  RemoteCommand taken = mailbox();
  EXPECT_EQ(taken.command, "balance");
  // While the bot runs "balance", another command arrives: it waits, and the
  // clear of the one taken keeps it.
  say(kUser, "/price ETH");
  tg->clearremotecommand();
  ASSERT_TRUE(tg->isremotecommand());
  taken = mailbox();
  EXPECT_EQ(taken.command, "price");
  EXPECT_EQ(taken.args, (std::vector<std::string>{"ETH"}));
  tg->clearremotecommand();
  EXPECT_FALSE(tg->isremotecommand());
  EXPECT_EQ(mailbox().command, "");
  EXPECT_TRUE(mailbox().args.empty());
  tg->clearremotecommand();
  EXPECT_FALSE(tg->isremotecommand());
  // After the clear the slot is empty: the next command replaces nothing.
  say(kUser, "/status");
  const auto sent = server.sent();
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(
      std::count_if(sent.begin(), sent.end(),
                    [](const sim::SentMessage& m) { return m.text.find("not run") != std::string::npos; }),
      2);
}

}  // namespace
}  // namespace qz
