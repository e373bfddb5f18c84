#include "qztelegram/httpbotapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzhelper/logging.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "qzsim/in_process_transport.h"
#include "qzsim/telegram_server.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using sim::TelegramServer;

// What the handlers were called with, in order.
struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<std::string>>> list;
  CommandHandler handler(const std::string& word) {
    return [this, word](const Update&, const std::vector<std::string>& args) {
      std::lock_guard lock(mutex);
      list.emplace_back(word, args);
    };
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> get() {
    std::lock_guard lock(mutex);
    return list;
  }
};

BotApiOptions fast(const TelegramServer& tg) {
  BotApiOptions o;
  o.base_url = tg.base_url() + "/";
  o.retry_first = 20ms;
  o.retry_max = 100ms;
  return o;
}

TEST(HttpBotApi, DispatchesCommandsWithTheirWordsAndConfirmsEachUpdate) {
  TelegramServer tg;
  Calls calls;
  HttpBotApi api(tg.token(), fast(tg));
  api.add_command("status", calls.handler("status"));
  api.add_command("buy", calls.handler("buy"));
  tg.push_message(1, "/status");
  tg.push_message(1, "hello there");                     // no command
  tg.push_message(1, "/unknown 1");                      // no handler
  tg.push_message(1, "/status@some_other_bot");          // for another bot
  tg.push_message(1, "/BUY@corvane_test_bot ETH  0.5");  // for this one
  const auto last = tg.push_message(1, "/buy ETH");
  api.start_polling();
  ASSERT_TRUE(tg.wait_confirmed(last));
  api.stop();

  using Call = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(calls.get(), (std::vector<Call>{{"status", {}}, {"buy", {"ETH", "0.5"}}, {"buy", {"ETH"}}}));
  EXPECT_EQ(api.next_offset(), last + 1);
  const auto offsets = tg.offsets();
  EXPECT_EQ(offsets.front(), 0);
  EXPECT_EQ(offsets[1], last + 1);
  EXPECT_EQ(tg.paths().front(), "/bot<token>/getMe");
}

TEST(HttpBotApi, MalformedUpdatesAndFailedPollsAreSkippedAndPollingGoesOn) {
  TelegramServer tg;
  Calls calls;
  HttpBotApi api(tg.token(), fast(tg));
  api.add_command("status", calls.handler("status"));
  api.add_command("boom",
                  [](const Update&, const std::vector<std::string>&) { throw std::runtime_error("boom"); });
  tg.fail_updates(2, 502, "<html>bad gateway</html>");
  tg.push_raw(2000, R"({"update_id":2000,"message":{"chat":{"id":1},"from":{"id":"x"},"text":"/status"}})");
  tg.push_message(1, "/boom");
  const auto last = tg.push_message(1, "/status now");
  api.start_polling();
  ASSERT_TRUE(tg.wait_confirmed(last));
  api.stop();
  using Call = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(calls.get(), (std::vector<Call>{{"status", {"now"}}}));
}

TEST(HttpBotApi, StopEndsAWaitingLongPollPromptly) {
  TelegramServer tg;
  BotApiOptions o = fast(tg);
  o.poll_timeout = 30s;
  HttpBotApi api(tg.token(), o);
  api.start_polling();
  ASSERT_TRUE(tg.wait_get_updates(1));
  std::this_thread::sleep_for(200ms);  // the request is held by the server now
  const auto t0 = std::chrono::steady_clock::now();
  api.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  api.stop();  // a second stop is harmless
}

TEST(HttpBotApi, SendsHtmlAlsoAfterStopAndReportsRefusals) {
  TelegramServer tg;
  HttpBotApi api(tg.token(), fast(tg));
  api.start_polling();
  api.stop();
  api.send_message(-100123, "<b>bold</b> &amp; plain", "HTML");
  ASSERT_EQ(tg.sent().size(), 1u);
  EXPECT_EQ(tg.sent()[0].chat_id, -100123);
  EXPECT_EQ(tg.sent()[0].text, "<b>bold</b> &amp; plain");
  EXPECT_EQ(tg.sent()[0].parse_mode, "HTML");

  try {
    api.send_message(1, "<b>unclosed", "HTML");
    FAIL() << "no error";
  } catch (const TelegramError& e) {
    EXPECT_STREQ(
        e.what(),
        "sendMessage failed: HTTP 400: Bad Request: can't parse entities: can't find end tag corresponding "
        "to start tag \"b\"");
  }
  tg.fail_sends(1, 500);
  EXPECT_THROW(api.send_message(1, "x", "HTML"), TelegramError);
  EXPECT_NO_THROW(api.send_message(1, "x", "HTML"));
}

TEST(HttpBotApi, TheTokenNeverShowsInErrorsOrLogLines) {
  const std::string token = "987654321:SECRET-abcdef_123";
  EXPECT_THROW(HttpBotApi("not a token", {}), TelegramError);
  EXPECT_THROW(HttpBotApi("123:abc/../x", {}), TelegramError);
  EXPECT_THROW(HttpBotApi(token, BotApiOptions{.base_url = "file:///etc"}), TelegramError);

  testing::TempDir dir;
  const auto log = dir.path() / "bot.log";
  setup_file_logging(log.string(), LogLevel::debug);
  {
    TelegramServer tg;  // another token: every call is answered 404
    BotApiOptions o = fast(tg);
    HttpBotApi api(token, o);
    try {
      api.send_message(1, "x", "HTML");
      FAIL() << "no error";
    } catch (const TelegramError& e) {
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
    api.start_polling();
    ASSERT_TRUE(tg.wait_get_updates(0));
    std::this_thread::sleep_for(300ms);
    api.stop();
  }
  {
    BotApiOptions o;
    o.base_url = "http://127.0.0.1:1";  // nothing listens
    o.retry_first = 20ms;
    HttpBotApi api(token, o);
    EXPECT_THROW(api.send_message(1, "x", "HTML"), TelegramError);
    api.start_polling();
    std::this_thread::sleep_for(300ms);
    api.stop();
  }
  shutdown_logging();
  const std::string text = testing::TempDir::read(log);
  EXPECT_NE(text.find("telegram polling: getMe failed: HTTP 404"), std::string::npos) << text;
  EXPECT_NE(text.find("curl error"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

// A refusal for flooding says how long to wait (parameters.retry_after);
// polling waits that long (at most flood_wait_max) before it asks again,
// not the growing pause of a failure.
TEST(HttpBotApi, FloodRefusalsTellTheWaitAndPollingWaitsIt) {
  TelegramServer tg;
  HttpBotApi sender(tg.token(), fast(tg));
  tg.flood_sends(1, 35);
  try {
    sender.send_message(1, "x", "HTML");
    FAIL() << "no error";
  } catch (const TelegramFloodError& e) {
    EXPECT_EQ(e.retry_after(), 35.0);
    EXPECT_STREQ(e.what(), "sendMessage failed: HTTP 429: Too Many Requests: retry after 35");
  }
  sender.send_message(1, "x", "HTML");
  EXPECT_EQ(tg.sent().size(), 1u);

  std::mutex mutex;
  std::condition_variable paused;
  std::vector<std::chrono::milliseconds> pauses;
  BotApiOptions o = fast(tg);
  o.flood_wait_max = 60s;
  o.pause = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(mutex);
    pauses.push_back(d);
    paused.notify_all();
    return true;
  };
  Calls calls;
  HttpBotApi api(tg.token(), o);
  api.add_command("status", calls.handler("status"));
  tg.flood_updates(1, 7);
  const auto first = tg.push_message(1, "/status");
  api.start_polling();
  ASSERT_TRUE(tg.wait_confirmed(first));
  tg.flood_updates(1, 3600);
  const auto second = tg.push_message(1, "/status");
  ASSERT_TRUE(tg.wait_confirmed(second));
  {
    std::unique_lock lock(mutex);
    paused.wait_for(lock, 10s, [&] { return pauses.size() >= 2; });
  }
  api.stop();
  EXPECT_EQ(calls.get().size(), 2u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{7s, 60s}));
}

// Stepped, polling has no thread: each poll_once is one round on the
// caller's thread (handlers and the backlog's report included), which never
// waits on the server nor pauses after a failure.
TEST(HttpBotApi, SteppedPollingRunsEachRoundOnTheCallersThread) {
  sim::ManualClock clock(1'700'000'000.0);
  TelegramServer tg(TelegramServer::kToken, &clock);
  auto http = std::make_shared<sim::InProcessTransport>(clock);
  http->route(tg.server());
  BotApiOptions options;
  options.base_url = tg.base_url();
  options.transport = http;
  options.stepped = true;
  HttpBotApi api(tg.token(), options);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> ran, skipped;
  api.add_command("status", [&](const Update&, const std::vector<std::string>& args) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ran.push_back(join(args, " "));
  });
  api.skip_backlog([&](const std::vector<Update>& backlog) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    for (const Update& u : backlog) skipped.push_back(*u.message->text);
  });
  tg.push_message(1, "/status typed before the start");
  EXPECT_FALSE(api.poll_once());  // not started
  api.start_polling();
  EXPECT_TRUE(tg.paths().empty());  // no thread of its own asks anything

  EXPECT_TRUE(api.poll_once());  // getMe, then the backlog
  EXPECT_EQ(skipped, std::vector<std::string>{"/status typed before the start"});
  EXPECT_TRUE(ran.empty());
  tg.push_message(1, "/status now");
  EXPECT_TRUE(api.poll_once());
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
  // A failed round; the next call is its retry.
  tg.fail_updates(1, 502, "<html>bad gateway</html>");
  tg.push_message(1, "/status again");
  EXPECT_TRUE(api.poll_once());
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_TRUE(api.poll_once());
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "again"}));
  for (const sim::RecordedRequest& r : tg.server().requests("/bot" + tg.token() + "/getUpdates"))
    EXPECT_NE(r.body.find("\"timeout\":0"), std::string::npos) << r.body;
  EXPECT_EQ(clock.now(), 1'700'000'000.0);

  api.stop();
  tg.push_message(1, "/status after the stop");
  EXPECT_FALSE(api.poll_once());
  EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
}  // namespace qz
