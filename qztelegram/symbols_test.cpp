#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "qzsim/telegram_server.h"
#include "qztelegram/qztelegram.h"
#include "testsupport/capture.h"

namespace qz {
namespace {

using sim::TelegramServer;
using testing::stdout_of;

IniSection offline(const char* symbols) {
  return IniSection{{"use_telegram", "0"},       {"name_telegram", "Corvane"}, {"telegram.bottoken", "1:x"},
                    {"telegram.chatid", "4711"}, {"telegram.adminid", "4712"}, {"remotecontrol", "0"},
                    {"use_uc_symbols", symbols}};
}

// Sets LC_ALL for one test.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
    setenv("LC_ALL", name, 1);
  }
  ~ScopedLocale() {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Symbols, ConstructionKeepsTheSymbolsTheLocaleCarries) {
  IniSection s = offline("yes");
  {
    ScopedLocale utf8("C.UTF-8");
    std::string out;
    {
      out = stdout_of([&] { QZTelegram tg(s); });
    }
    EXPECT_NE(out.find("Locale encoding    : UTF-8\ntesting '[STARTUP]'\n- ok: ' \u2600'\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("failed"), std::string::npos);
  }
  ScopedLocale c("C");
  std::unique_ptr<QZTelegram> tg;
  stdout_of([&] { tg = std::make_unique<QZTelegram>(s); });
  EXPECT_EQ(tg->symbols_uc().size(), 11u);
  EXPECT_EQ(tg->tlg_translate("[INFO]"), "[INFO]");
}

TEST(Symbols, TagsBecomeABlankAndAPictograph) {
  IniSection s = offline("no");
  QZTelegram tg(s);
  tg.addsymbols();
  EXPECT_EQ(tg.symbols_uc().size(), 11u);
  EXPECT_EQ(tg.tlg_translate("[?!] and [?] and [WARN][WARN] [PAPER] <b>x</b>"),
            " \u2049 and  \u2753 and  \u26A0 \u26A0 [PAPER] <b>x</b>");
  EXPECT_EQ(tg.tlg_translate("[SHUTDOWN][MONEY][EURO]"), " \U0001F31B \U0001F4B0 \U0001F4B6");
  IniSection off = offline("no");
  EXPECT_EQ(QZTelegram(off).tlg_translate("[WARN] x"), "[WARN] x");
}

TEST(Symbols, FilterKeepsWhatTheEncodingCarriesAndDisablesTheRest) {
  IniSection s = offline("no");
  QZTelegram tg(s);
  EXPECT_EQ(stdout_of([&] { tg.filtersymbols("ASCII"); }), "") << "an empty table writes nothing";

  tg.addsymbols();
  std::string out = stdout_of([&] { tg.filtersymbols("UTF-8"); });
  EXPECT_EQ(out.rfind("testing '[STARTUP]'\n- ok: ' \u2600'\ntesting '[SHUTDOWN]'\n", 0), 0u) << out;
  EXPECT_EQ(tg.tlg_translate("[OK]"), " \u2705");

  for (const char* encoding : {"ASCII", "no-such-encoding"}) {
    QZTelegram other(s);
    other.addsymbols();
    out = stdout_of([&] { other.filtersymbols(encoding); });
    EXPECT_EQ(out.rfind("testing '[STARTUP]'\n- failed\ntesting '[SHUTDOWN]'\n", 0), 0u) << encoding;
    EXPECT_EQ(other.symbols_uc()[4].first, "[ ?] ");
    EXPECT_EQ(other.tlg_translate("[OK] [?]"), "[OK] [?]") << encoding;
  }
  // Latin-1 carries none of the pictographs either.
  QZTelegram latin(s);
  latin.addsymbols();
  stdout_of([&] { latin.filtersymbols("ISO-8859-1"); });
  EXPECT_EQ(latin.tlg_translate("[INFO]"), "[INFO]");
}

TEST(TelegramMsg, SendsTheTranslatedTextAsHtmlAndReportsIt) {
  TelegramServer server;
  IniSection s = server.section();
  s["remotecontrol"] = "0";
  QZTelegram tg(s);
  tg.addsymbols();
  const std::string out = stdout_of([&] { tg.telegram_msg("Corvane  -  [INFO]\n<pre>ETH/BTC</pre>"); });
  EXPECT_EQ(out, "\nSent telegram message:\nCorvane  -   \u2139\n<pre>ETH/BTC</pre>\n\n");
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_EQ(server.sent()[0].text, "Corvane  -   \u2139\n<pre>ETH/BTC</pre>");
  EXPECT_EQ(server.sent()[0].parse_mode, "HTML");
  EXPECT_EQ(server.sent()[0].chat_id, TelegramServer::kChatId);
}

TEST(TelegramMsg, AFailedSendIsReportedNeverThrownAndTheNextOneGoesOut) {
  TelegramServer server;
  IniSection s = server.section();
  s["remotecontrol"] = "0";
  QZTelegram tg(s);
  tg.addsymbols();
  server.fail_sends(1, 500);
  std::string out;
  EXPECT_NO_THROW(out = stdout_of([&] { tg.telegram_msg("[WARN] first"); }));
  EXPECT_EQ(
      out,
      "\nERROR\nException while sending telegram message\ntext: '[WARN] first'\nthe chat service failed "
      "(TelegramError)\n"
      "sendMessage failed: HTTP 500: Internal Server Error\ntrace: QZTelegram::telegram_msg\n");
  // Refused by Telegram: bad mark-up.
  EXPECT_NO_THROW(stdout_of([&] { tg.telegram_msg("a < b"); }));
  EXPECT_EQ(server.refusals().size(), 2u);
  EXPECT_EQ(server.refusals()[1], "Bad Request: can't parse entities: unclosed start tag at byte offset 2");
  tg.telegram_msg("second");
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_EQ(server.sent()[0].text, "second");
}

// A message longer than Telegram takes (4,096 UTF-16 units of the text it
// shows, entities read) goes out in parts, in order, each whole HTML: at
// line ends under its first line, a line longer than a message between
// characters; a report counts as gone out when its last part is taken.
TEST(TelegramMsg, ALongMessageGoesOutInPartsUnderItsFirstLine) {
  TelegramServer server;
  IniSection s = server.section();
  s["remotecontrol"] = "0";
  QZTelegram tg(s, {}, [](const std::string&) {});
  tg.addsymbols();
  std::string body;
  for (int i = 0; i < 240; ++i)
    body += pyfmt("\n{:03d} <b>ETH/BTC</b> sold 0.5 at 0.05 &amp; 1 \u20AC fee", i);
  EXPECT_EQ(tg.deliver("Corvane  -  [EURO]" + body, 7), QZTelegram::Delivery::taken);
  EXPECT_EQ(tg.take_delivered(), std::vector<std::int64_t>{7});
  const std::string head = "Corvane  -   \U0001F4B6\n";
  std::string joined;
  for (const sim::SentMessage& m : server.sent()) {
    ASSERT_TRUE(starts_with(m.text, head)) << m.text.substr(0, 100);
    joined += m.text.substr(head.size());
  }
  EXPECT_EQ(server.sent().size(), 3u);
  EXPECT_TRUE(joined == body.substr(1)) << "the parts do not hold the lines as given";
  EXPECT_TRUE(server.refusals().empty()) << server.refusals().front();

  // One line of 5,000 "&" and one character of two units: cut between them.
  std::string line;
  for (int i = 0; i < 5000; ++i) line += i == 4095 ? "\U0001F4B6" : "&amp;";
  tg.telegram_msg(line);
  ASSERT_EQ(server.sent().size(), 5u);
  EXPECT_EQ(server.sent()[3].text + server.sent()[4].text, line);
  EXPECT_EQ(server.sent()[4].text.rfind("\U0001F4B6", 0), 0u);
  EXPECT_TRUE(server.refusals().empty()) << server.refusals().front();
}

// A bridge to the simulated chat (remote control off) on a manual clock, for
// the tests of the flood wait.
struct ClockedChat {
  sim::ManualClock clock{1'700'000'000.0};
  TelegramServer server;
  IniSection section = [this] {
    IniSection s = server.section();
    s["remotecontrol"] = "0";
    return s;
  }();
  QZTelegram tg{section, {}, {}, &clock};
};

// Telegram refuses a message for flooding and asks to wait: the caller is not
// held, the refused message and every one after it wait, in order, and go out
// after the wait. A report (deliver) waits in line too, once however often it
// is given, and its key is told once it went out.
TEST(TelegramMsg, AFloodRefusalKeepsTheMessagesInOrderForAfterTheWait) {
  ClockedChat chat;
  sim::ManualClock& clock = chat.clock;
  TelegramServer& server = chat.server;
  QZTelegram& tg = chat.tg;
  server.flood_sends(1, 35);
  const std::string out = stdout_of([&] {
    tg.telegram_msg("first");
    tg.telegram_msg("second");
  });
  EXPECT_NE(out.find("telegram asks to wait 35.0 s before the next message (1 waiting): sendMessage failed: "
                     "HTTP 429: Too Many Requests: retry after 35"),
            std::string::npos)
      << out;
  EXPECT_EQ(server.refusals(), (std::vector<std::string>{"Too Many Requests: retry after 35"}));
  EXPECT_TRUE(server.sent().empty());
  EXPECT_TRUE(tg.messages_waiting());
  EXPECT_EQ(tg.wait_before_sending(), 35.0);
  EXPECT_EQ(tg.deliver("report", 7), QZTelegram::Delivery::waiting);
  EXPECT_EQ(tg.deliver("report", 7), QZTelegram::Delivery::waiting);
  tg.telegram_msg("third");
  EXPECT_FALSE(tg.send_waiting());
  clock.advance(34);
  EXPECT_FALSE(tg.send_waiting());
  EXPECT_EQ(server.paths().size(), 1u);  // nothing asked during the wait
  EXPECT_TRUE(tg.take_delivered().empty());

  clock.advance(1);
  EXPECT_TRUE(tg.send_waiting());
  EXPECT_FALSE(tg.messages_waiting());
  EXPECT_EQ(tg.take_delivered(), std::vector<std::int64_t>{7});
  EXPECT_EQ(tg.deliver("report 8", 8), QZTelegram::Delivery::taken);
  EXPECT_EQ(tg.take_delivered(), std::vector<std::int64_t>{8});
  std::vector<std::string> texts;
  for (const sim::SentMessage& m : server.sent()) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "report", "third", "report 8"}));
  EXPECT_FALSE(tg.send_waiting());  // told once
}

// The flood wait is a length of time: this computer's clock set back hours
// in it does not stretch it, nor does a step forward cut it short.
TEST(TelegramMsg, AFloodWaitEndsAsManySecondsLaterWhateverTheWallClockDoes) {
  for (const double step : {-31260.0, 3600.0}) {
    SCOPED_TRACE(step);
    ClockedChat chat;
    chat.server.flood_sends(1, 35);
    stdout_of([&] { chat.tg.telegram_msg("first"); });
    chat.clock.advance(10);
    chat.clock.step(step);
    EXPECT_EQ(chat.tg.wait_before_sending(), 25.0);
    EXPECT_FALSE(chat.tg.send_waiting());
    chat.clock.advance(25);
    stdout_of([&] { EXPECT_TRUE(chat.tg.send_waiting()); });
    ASSERT_EQ(chat.server.sent().size(), 1u);
    EXPECT_EQ(chat.server.sent()[0].text, "first");
  }
}

// A report given again while its key waits in line (the order's end changed
// meanwhile: one given up as not taken turned up filled) goes out as it was
// given last: the chat is never told the end the journal no longer holds,
// and the key counts as delivered for the report that went out.
TEST(TelegramMsg, AReportGivenAgainWhileItWaitsGoesOutAsGivenLast) {
  ClockedChat chat;
  sim::ManualClock& clock = chat.clock;
  TelegramServer& server = chat.server;
  QZTelegram& tg = chat.tg;
  server.flood_sends(1, 30);
  stdout_of([&] {
    EXPECT_EQ(tg.deliver("buy order not taken by the exchange", 7), QZTelegram::Delivery::waiting);
    EXPECT_EQ(tg.deliver("bought 0.0031", 7), QZTelegram::Delivery::waiting);
  });
  clock.advance(30);
  stdout_of([&] { EXPECT_TRUE(tg.send_waiting()); });
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_EQ(server.sent()[0].text, "bought 0.0031");
  EXPECT_EQ(tg.take_delivered(), std::vector<std::int64_t>{7});
}

// A report refused for flooding waits first in line, before what was given
// during the wait; the wait is bounded.
TEST(TelegramMsg, AReportRefusedForFloodingWaitsFirstAndTheWaitIsBounded) {
  ClockedChat chat;
  sim::ManualClock& clock = chat.clock;
  TelegramServer& server = chat.server;
  QZTelegram& tg = chat.tg;
  server.flood_sends(1, 100'000);
  stdout_of([&] {
    EXPECT_EQ(tg.deliver("report", 7), QZTelegram::Delivery::waiting);
    tg.telegram_msg("warning");
  });
  EXPECT_EQ(tg.wait_before_sending(), QZTelegram::kMaxFloodWait);
  clock.advance(QZTelegram::kMaxFloodWait);
  tg.telegram_msg("next");
  ASSERT_EQ(server.sent().size(), 3u);
  EXPECT_EQ(server.sent()[0].text, "report");
  EXPECT_EQ(server.sent()[1].text, "warning");
  EXPECT_EQ(server.sent()[2].text, "next");
  EXPECT_EQ(tg.take_delivered(), std::vector<std::int64_t>{7});

  // The messages that wait are bounded: one past them is dropped and said.
  server.flood_sends(1, 10);
  std::string out = stdout_of([&] {
    for (std::size_t i = 0; i <= QZTelegram::kMaxWaiting; ++i) tg.telegram_msg("m" + std::to_string(i));
  });
  EXPECT_NE(out.find("1000 telegram messages wait for the chat; this one is dropped\ntext: 'm1000'"),
            std::string::npos);
  clock.advance(10);
  EXPECT_TRUE(tg.send_waiting());
  EXPECT_EQ(server.sent().size(), 3u + QZTelegram::kMaxWaiting);
  EXPECT_EQ(server.sent().back().text, "m999");
}

// A report whose later part fails (refused for good, the service failing,
// a flood wait) keeps the parts the chat took: given again at the next run,
// or sent after the wait, it goes on from the first part not taken, also
// when its end changed meanwhile; it counts as gone out with its last part.
TEST(TelegramMsg, AReportWhoseLaterPartFailsGoesOnFromThereWhenGivenAgain) {
  std::string report = "Corvane  -  [EURO]";
  for (int i = 0; i < 300; ++i) report += pyfmt("\n{:03d} <b>ETH/BTC</b> sold 0.5 at 0.05", i);
  const std::string later = report + "\n<b>ETH/BTC</b> order closed";
  struct Case {
    const char* name;
    sim::SendRefusal refusal;  // of the part that holds line 150
    QZTelegram::Delivery first;
  };
  for (const Case& c : {
           Case{"refused",
                {"150 <b>", 400, "Bad Request: can't parse entities: unsupported start tag", {}},
                QZTelegram::Delivery::refused},
           Case{"failing", {"150 <b>", 500, "Internal Server Error", {}}, QZTelegram::Delivery::failed},
           Case{"flood",
                {"150 <b>", 429, "Too Many Requests: retry after 5", {}},
                QZTelegram::Delivery::waiting},
       }) {
    SCOPED_TRACE(c.name);
    ClockedChat chat;
    sim::ManualClock& clock = chat.clock;
    TelegramServer& server = chat.server;
    QZTelegram& tg = chat.tg;
    server.refuse_sends(c.refusal);
    // The report's parts the chat took (a refusal of this one message is
    // also said in the chat).
    auto parts_sent = [&server] {
      std::vector<std::string> texts;
      for (const sim::SentMessage& m : server.sent())
        if (starts_with(m.text, "Corvane  -  [EURO]\n")) texts.push_back(m.text);
      return texts;
    };
    stdout_of([&] { EXPECT_EQ(tg.deliver(report, 7), c.first); });
    EXPECT_EQ(parts_sent().size(), 1u);
    EXPECT_TRUE(tg.take_delivered().empty());

    server.refuse_no_sends();
    clock.advance(5);
    stdout_of([&] {
      if (c.first == QZTelegram::Delivery::waiting) {
        EXPECT_EQ(tg.deliver(later, 7), QZTelegram::Delivery::waiting);
        EXPECT_TRUE(tg.send_waiting());
      } else {
        EXPECT_EQ(tg.deliver(later, 7), QZTelegram::Delivery::taken);
      }
    });
    EXPECT_EQ(tg.take_delivered(), std::vector<std::int64_t>{7});
    const std::vector<std::string> sent = parts_sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].find("150 <b>"), std::string::npos);
    EXPECT_NE(sent[1].find("150 <b>"), std::string::npos);
    EXPECT_TRUE(ends_with(sent[2], "order closed"));
  }
}

// A message in parts that is no report is never left looking whole when
// its later part does not reach the chat: while the service fails (server
// errors, the chat refusing everything) the rest waits, tried again first
// at each later send, and goes out as soon as the chat takes it; a part the
// chat refuses on its own words (it would never take it) is said cut in the
// chat.
TEST(TelegramMsg, AMessageInPartsIsDeliveredWholeOrSaidCut) {
  const std::string head = "Corvane  -  [INFO]\n";
  std::string body;
  for (int i = 0; i < 400; ++i) body += pyfmt("{}{:03d} <b>ETH/BTC</b> closes at 0.05", i ? "\n" : "", i);
  const std::string cut =
      "Corvane  -  [WARN]\nthe message above was cut: the chat took 2 of its 3 parts and refused the rest "
      "(Bad Request: can't parse entities: unsupported start tag)";
  struct Case {
    const char* name;
    sim::SendRefusal refusal;        // of the sends that hold line 399: the message's last part
    std::vector<std::string> shown;  // the chat, a part of the message shown as "part"
  };
  for (const Case& c : {
           Case{"failing", {"399 <b>", 500, "Internal Server Error", {}}, {"part", "part", "part", "next"}},
           Case{"blocked",
                {"399 <b>", 403, "Forbidden: bot was blocked by the user", {}},
                {"part", "part", "part", "next"}},
           Case{"refused",
                {"399 <b>", 400, "Bad Request: can't parse entities: unsupported start tag", {}},
                {"part", "part", cut, "next"}},
       }) {
    SCOPED_TRACE(c.name);
    ClockedChat chat;
    chat.server.refuse_sends(c.refusal);
    stdout_of([&] { chat.tg.telegram_msg(head + body); });
    // Half an hour of it; what the bot sends meanwhile fails too.
    for (int i = 0; i < 3; ++i) {
      chat.clock.advance(600);
      stdout_of([&] { chat.tg.telegram_msg("399 <b>meanwhile</b>"); });
    }
    chat.server.refuse_no_sends();
    stdout_of([&] { chat.tg.telegram_msg("next"); });
    std::vector<std::string> shown;
    std::string joined;
    for (const sim::SentMessage& m : chat.server.sent()) {
      const bool part = starts_with(m.text, head);
      shown.push_back(part ? "part" : m.text);
      if (part) joined += m.text.substr(head.size());
    }
    EXPECT_EQ(shown, c.shown);
    if (c.shown[2] == "part") {
      EXPECT_TRUE(joined == body) << "the parts do not hold the lines as given";
    }
  }
}

}  // namespace
}  // namespace qz
