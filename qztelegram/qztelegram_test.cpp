/*
 * Runs the chat bridge through construction, stopping, delivery of order reports and polling, and
 * judges it by what it throws, prints, logs and sends. Setup tests mostly start from offline(),
 * change a few keys and build a QZTelegram from the result; tests that need a chat take their
 * settings from a TelegramServer, which records what reaches it and can refuse sends. The server
 * is declared before the bridge, so that it outlives the bridge that talks to it. Console text is
 * caught with stdout_of, so whatever should be seen there must happen inside its lambda.
 */
#include "qztelegram/qztelegram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "qzhelper/config_error.h"
#include "qzhelper/convert.h"
#include "qzhelper/http.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "qzsim/telegram_server.h"
#include "qztelegram/httpbotapi.h"
#include "testsupport/capture.h"
#include "testsupport/logged_lines.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using sim::TelegramServer;
using testing::stdout_of;

// Settings the bridge accepts as they stand, so that a test which changes one key knows what
// caused the outcome. There is no telegram.apiurl, since construction does without it.
IniSection offline() {
  return IniSection{{"use_telegram", "0"},       {"name_telegram", "Corvane"}, {"telegram.bottoken", "1:x"},
                    {"telegram.chatid", "4711"}, {"telegram.adminid", "4712"}, {"remotecontrol", "1"},
                    {"use_uc_symbols", "no"}};
}

TEST(QZTelegramSetup, SettingsAreReadAndCheckedAlsoWithTelegramOff) {
  {
    IniSection s = offline();
    QZTelegram tg(s);
    EXPECT_FALSE(tg.use_telegram());
    EXPECT_TRUE(tg.remotecontrol());
    EXPECT_EQ(tg.tg_chatid(), 4711);
    EXPECT_EQ(tg.tg_adminid(), 4712);
    // remotecontrol() gives the setting as read and stays true here, so it alone does not tell
    // that anything polls.
    EXPECT_FALSE(tg.flag_telegram());
  }
  struct Case {
    const char* key;
    const char* value;  // nullptr: key removed
    bool config_error;  // else a conversion error
  };
  // A value that is present but is no whole number, such as the empty text or "1.0", fails in
  // conversion; a missing key is a configuration error.
  for (const Case& c : {Case{"use_telegram", "yes", false}, Case{"telegram.chatid", "", false},
                        Case{"telegram.adminid", "12a", false}, Case{"remotecontrol", "1.0", false},
                        Case{"telegram.adminid", nullptr, true}, Case{"use_uc_symbols", nullptr, true},
                        Case{"telegram.bottoken", nullptr, true}}) {
    IniSection s = offline();
    if (c.value) {
      s[c.key] = c.value;
    } else {
      s.erase(c.key);
    }
    if (c.config_error) {
      EXPECT_THROW(QZTelegram tg(s), ConfigError) << c.key;
    } else {
      EXPECT_THROW(QZTelegram tg(s), ConversionError) << c.key;
    }
  }
  // These switches are read as numbers, not compared as text, so a leading zero or blank still
  // means on.
  for (const char* on : {"1", "01", " 1"}) {
    IniSection s = offline();
    s["use_telegram"] = on;
    s["remotecontrol"] = on;
    // Plain http passes the address check only for this machine, and no request of the test leaves
    // it.
    s["telegram.apiurl"] = "http://127.0.0.1:1";
    s["telegram.bottoken"] = "1:x";
    QZTelegram tg(s);
    EXPECT_TRUE(tg.flag_telegram()) << on;
    EXPECT_TRUE(tg.remotecontrol()) << on;
  }
  IniSection s = offline();
  // The match is on the exact text "yes": "Yes" is no error but leaves the symbol table empty.
  s["use_uc_symbols"] = "Yes";
  EXPECT_TRUE(QZTelegram(s).symbols_uc().empty());
}

TEST(QZTelegramSetup, RefusesAnHttpAddressOfAnotherHostTheTokenWouldTravelInClear) {
  IniSection s = offline();
  s["use_telegram"] = "1";
  // Without remote control the bridge built at the end, with telegram on, starts no polling.
  s["remotecontrol"] = "0";
  s["telegram.apiurl"] = "http://api.telegram.org";
  try {
    QZTelegram tg(s);
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(
        e.what(),
        "configuration: key 'telegram.apiurl' in section [telegram] is 'http://api.telegram.org': the bot "
        "token would travel in clear; use https:// (http:// only for this machine: 127.0.0.1, ::1, "
        "localhost)");
  }
  // The client itself refuses it as well.
  EXPECT_THROW(HttpBotApi("1:x", BotApiOptions{.base_url = "http://10.1.2.3:8080"}), TelegramError);
  s["use_telegram"] = "0";  // not used: not checked
  EXPECT_NO_THROW(QZTelegram tg(s));
  s["use_telegram"] = "1";
  s["telegram.apiurl"] = "http://localhost:1";
  EXPECT_NO_THROW(QZTelegram tg(s));
}

TEST(QZTelegramSetup, ReportsTheLocale) {
  const char* old = std::getenv("LC_ALL");
  // Copied, because setenv may overwrite or free the text that getenv points to.
  const std::string saved = old ? old : "";
  // LC_ALL overrides LC_CTYPE and LANG, so setting it alone decides what the bridge finds.
  setenv("LC_ALL", "C", 1);
  IniSection s = offline();
  const std::string out = stdout_of([&] { QZTelegram tg(s); });
  // A variable that was unset is unset again rather than left empty, and this happens before the
  // check, so later tests find the environment as it was.
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  EXPECT_EQ(out,
            "Language           : none set (LC_ALL, LC_CTYPE and LANG name no language)\nLocale encoding    "
            ": ANSI_X3.4-1968\n");
}

TEST(QZTelegramSetup, WithTelegramOffNothingIsSentAndStopStillCounts) {
  IniSection s = offline();
  QZTelegram tg(s);
  // isstopped() tells whether stoptelegram() was called, not whether polling runs: it is false
  // here although nothing polls.
  EXPECT_FALSE(tg.isstopped());
  EXPECT_EQ(stdout_of([&] { tg.telegram_msg("[INFO] hello"); }), "");
  tg.stoptelegram();
  EXPECT_TRUE(tg.isstopped());
  tg.stoptelegram();
  EXPECT_TRUE(tg.isstopped());
}

// Unlike a bad setting, a client that fails to build does not throw out of the constructor: the
// failure is printed and the bridge lives on with telegram off.
TEST(QZTelegramSetup, AClientThatCannotBeCreatedLeavesTelegramOff) {
  IniSection s = offline();
  s["use_telegram"] = "1";
  s["telegram.bottoken"] = "secret token with blanks";
  std::unique_ptr<QZTelegram> tg;
  const std::string out = stdout_of([&] { tg = std::make_unique<QZTelegram>(s); });
  EXPECT_NE(out.find("\nthe chat service failed (TelegramError)\nthe bot token is malformed (expected "
                     "<digits>:<key>)\ntrace: QZTelegram start\n"),
            std::string::npos)
      << out;
  // The token's first word is searched for, so that even a part of the token in the report fails
  // the test.
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_FALSE(tg->flag_telegram());
  EXPECT_FALSE(tg->isstopped());
}

TEST(QZTelegramSetup, WithoutRemoteControlNothingPollsButMessagesGoOut) {
  TelegramServer server;
  IniSection s = server.section();
  s["remotecontrol"] = "0";
  QZTelegram tg(s);
  EXPECT_TRUE(tg.flag_telegram());
  tg.telegram_msg("<b>up</b>");
  tg.stoptelegram();
  // telegram_msg sends before it returns and needs no wait; the pause gives a poll started by
  // mistake time to show up in the paths.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/bot<token>/sendMessage"}));
}

TEST(QZTelegramSetup, StopEndsPollingWithinASecondOrTwoAndMessagesStillGoOut) {
  TelegramServer server;
  IniSection s = server.section();
  QZTelegram tg(s);
  // The stop has to meet a poll under way, otherwise the time measured below would prove nothing.
  ASSERT_TRUE(server.wait_get_updates(1));
  std::this_thread::sleep_for(200ms);
  const auto t0 = std::chrono::steady_clock::now();
  tg.stoptelegram();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_TRUE(tg.isstopped());
  tg.stoptelegram();
  // Stopping ends the polling only, so the shutdown message can still be sent after it.
  tg.telegram_msg("Corvane  -  [SHUTDOWN]\nbye");
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_EQ(server.sent()[0].chat_id, TelegramServer::kChatId);
}

TEST(QZTelegramSetup, SetdebugIsZeroOnlyForTheTextZero) {
  IniSection s = offline();
  QZTelegram tg(s);
  struct Case {
    Value v;
    int level;
  };
  // Only the text "0" and the number 0 give level 0. Text is not converted first, so "00" and " 0"
  // give 1, and a larger number such as 3 is cut to 1.
  for (const Case& c :
       {Case{"0", 0}, Case{"4", 1}, Case{"", 1}, Case{"00", 1}, Case{" 0", 1}, Case{0, 0}, Case{3, 1}}) {
    tg.setdebug(c.v);
    EXPECT_EQ(tg.getdebug(), c.level) << py_str(c.v);
  }
}

// A report the chat refuses for good is not taken, and its refusal is said
// once per answer of the chat, however many reports and tries it refuses:
// on the console and in the log, and in the chat when the chat refused only
// that one message. A group that became a supergroup is named with its new id.
TEST(QZTelegramDeliver, ARefusalForGoodIsSaidOncePerAnswer) {
  const std::string parse = "Bad Request: can't parse entities: unsupported start tag \"x\" at byte offset 0";
  struct Case {
    const char* name;
    sim::SendRefusal refusal;
    const char* said;  // the console's line holds this
    bool chat_told;    // the chat took the others and hears of it
  };
  // The first refusal hits only texts that hold "bad" in lower case, so the bridge's own warning,
  // which quotes "Bad Request", gets through. The other two refuse whatever is sent to the
  // configured chat.
  for (const Case& c : {
           Case{"one message", {"bad", 400, parse, {}}, "can't parse entities: unsupported start tag", true},
           Case{"blocked", sim::SendRefusal::blocked_by_the_user(), "Forbidden: bot was blocked by the user",
                false},
           Case{"upgraded", sim::SendRefusal::upgraded_to_supergroup(-1001234567890),
                "the group is a supergroup now: set telegram.chatid = -1001234567890 in the settings", false},
       }) {
    SCOPED_TRACE(c.name);
    TelegramServer server;
    IniSection s = server.section();
    s["remotecontrol"] = "0";
    QZTelegram tg(s, {}, [](const std::string&) {});  // what is sent is not shown
    server.refuse_sends(c.refusal);
    const std::string out = stdout_of([&] {
      EXPECT_EQ(tg.deliver("bad one", 1), QZTelegram::Delivery::refused);
      EXPECT_EQ(tg.deliver("good", 2),
                c.chat_told ? QZTelegram::Delivery::taken : QZTelegram::Delivery::refused);
      // Key 1 is still held under this refusal, so nothing is said again. Had key 1 been taken in
      // between, the bridge would have forgotten the refusal and would tell it anew.
      EXPECT_EQ(tg.deliver("bad one", 1), QZTelegram::Delivery::refused);
      EXPECT_EQ(tg.deliver("bad two", 3), QZTelegram::Delivery::refused);
    });
    // Refused keys are not listed, so their sender knows to give those reports again.
    EXPECT_EQ(tg.take_delivered(), c.chat_told ? std::vector<std::int64_t>{2} : std::vector<std::int64_t>{});
    std::size_t told = 0;
    for (std::size_t at = out.find("telegram refuses an order report"); at != std::string::npos;
         at = out.find("telegram refuses an order report", at + 1))
      ++told;
    // One line stands for three refusals in the first case and for four in the other two.
    EXPECT_EQ(told, 1u) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    std::vector<std::string> texts;
    for (const sim::SentMessage& m : server.sent()) texts.push_back(m.text);
    if (std::string(c.name) == "upgraded") {
      // The supergroup hears once, under its new id, which setting to change.
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(server.sent()[0].chat_id, -1001234567890);
      EXPECT_EQ(texts[0],
                "Corvane  -  [WARN]\nthis group is a supergroup now, with the chat id -1001234567890: set "
                "telegram.chatid = -1001234567890 in the bot's settings and restart the bot; until then its "
                "messages and reports do not reach this chat");
    } else if (c.chat_told) {
      // The warning comes before "good": the refused delivery queued it and sent it in the same
      // turn, before the next report was given.
      ASSERT_EQ(texts.size(), 2u);
      EXPECT_EQ(texts[1], "good");
      EXPECT_EQ(texts[0],
                "Corvane  -  [WARN]\ntelegram refuses an order report: Bad Request: can't parse entities: "
                "unsupported start tag &quot;x&quot; at byte offset 0; the report stays pending and is tried "
                "again at every run");
    } else {
      // A refusal that concerns the whole chat is not announced there, as the notice would be
      // refused too.
      EXPECT_TRUE(texts.empty());
    }
  }
}

// Another program polling with the bot's token ends each poll of the
// bridge's that waits on the service (Telegram answers it 409): the console,
// the log and the chat hear it once, in the service's words; polling goes on
// after pauses that grow to their bound. It is said again only when it comes
// back after an hour without it (also with the wall clock set back meanwhile).
TEST(QZTelegramPolling, AnotherProgramPollingIsSaidOnceAndPollingBacksOff) {
  sim::ManualClock clock{1'700'000'000.0};
  TelegramServer server;
  IniSection s = server.section();
  // Guards pauses, which the polling thread fills while the test reads it.
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
  auto factory = [&](const std::string& token) {
    BotApiOptions o;
    o.base_url = server.base_url();
    o.retry_first = 10ms;
    o.retry_max = 40ms;
    // Records the pause and returns at once, so the growing waits cost the test no real time.
    o.pause = [&](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      pauses.push_back(d);
      return true;
    };
    return std::make_unique<HttpBotApi>(token, o);
  };
  const std::string said =
      "telegram refuses the bot's polling: Conflict: terminated by other getUpdates request; make sure that "
      "only one bot instance is running; another program uses this bot's token, and commands may not reach "
      "the bot; polling is tried again, less often";
  auto chat_told = [&] {
    const std::vector<sim::SentMessage> sent = server.sent();
    return std::count_if(sent.begin(), sent.end(), [&](const sim::SentMessage& m) {
      return m.text == "Corvane  -  [WARN]\n" + html_escape(said);
    });
  };
  testing::LoggedLines log;
  std::vector<std::string> logged;
  std::vector<std::chrono::milliseconds> first_pauses;
  std::ptrdiff_t told_at_first = 0;
  // Checked after the capture, because an ASSERT inside the lambda would leave only the lambda and
  // let the test run on.
  bool polled = true;
  const std::string console = stdout_of([&] {
    QZTelegram tg(
        s, factory, [](const std::string&) {}, &clock);
    CurlHttpClient other;
    // Another program polls; the bridge's poll it ended is told, and the
    // bridge polls again.
    auto other_polls = [&](int times) {
      for (int i = 0; i < times && polled; ++i) {
        const std::size_t polls = server.offsets().size();
        other.send({"POST",
                    server.base_url() + "/bot" + server.token() + "/getUpdates",
                    {{"Content-Type", "application/json"}},
                    R"({"timeout":0})"});
        // Two more polls are the other program's own and the bridge's next one. With 1 poll
        // before, it waits for 3; by then the bridge has handled the refusal and paused.
        polled = server.wait_get_updates(polls + 2);
      }
    };
    // The bridge's first poll must be waiting at the server, or the other program would have
    // nothing to end.
    polled = server.wait_listening();
    other_polls(4);
    told_at_first = chat_told();
    logged = log.take();
    {
      // Copied now, since the refusals provoked below add pauses of their own.
      std::lock_guard lock(mutex);
      first_pauses = pauses;
    }
    // One second short of the quiet time, so this refusal must stay unsaid.
    clock.advance(QZTelegram::kPollingRefusalQuiet - 1);
    other_polls(1);
    // The hour is counted on the clock that is not set: this computer's
    // clock set back hours in it does not keep the refusal quiet longer.
    clock.step(-31260.0);
    clock.advance(QZTelegram::kPollingRefusalQuiet);
    other_polls(1);
    tg.stoptelegram();
  });
  ASSERT_TRUE(polled);
  EXPECT_EQ(told_at_first, 1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "WARNING: " + said), 1);
  // The pause doubles from retry_first, 10, 20, 40, and the next step, 80, is held at retry_max,
  // 40.
  EXPECT_EQ(first_pauses, (std::vector<std::chrono::milliseconds>{10ms, 20ms, 40ms, 40ms}));
  // Six polls were refused: the first of four was told, the fifth came too early, and the sixth
  // was told after the full quiet time.
  EXPECT_EQ(chat_told(), 2);
  std::size_t told = 0;
  for (std::size_t at = console.find("\n" + said + "\n"); at != std::string::npos;
       at = console.find("\n" + said + "\n", at + 1))
    ++told;
  EXPECT_EQ(told, 2u) << console;
}

}  // namespace
}  // namespace qz
