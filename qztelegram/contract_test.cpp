// The Telegram Bot API's own answers (testsupport/exchange_answers/telegram:
// updates from public client libraries' tests, the documented refusals) read
// through the update reader, the client and the bridge: what the bot acts on
// (a command, its sender, a refusal and the wait it asks for) is checked
// against them. Then the simulated chat service of the other tests is asked
// for the same, and its answers must have the published shapes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/http.h"
#include "qzsim/loopback_server.h"
#include "qzsim/telegram_server.h"
#include "qztelegram/httpbotapi.h"
#include "qztelegram/qztelegram.h"
#include "qztelegram/updates.h"
#include "testsupport/capture.h"
#include "testsupport/published_answers.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using sim::LoopbackAnswer;
using sim::TelegramServer;
using testing::published;
using testing::published_text;

const char* const kUpdates[] = {
    "update_message.json",        "update_supergroup_story.json",    "update_callback_query.json",
    "update_edited_message.json", "update_photo_caption.json",       "update_sticker.json",
    "update_channel_post.json",   "update_message_no_username.json",
};

// A getUpdates answer holding every published update, in the order above.
std::string all_updates() {
  json result = json::array();
  for (const char* file : kUpdates) result.push_back(published("telegram/" + std::string(file)));
  return json{{"ok", true}, {"result", result}}.dump();
}

TEST(TelegramContract, PublishedUpdatesAreReadAsTheyAre) {
  const UpdateBatch batch = parse_updates(all_updates());
  EXPECT_TRUE(batch.skipped.empty()) << batch.skipped.front();
  ASSERT_EQ(batch.updates.size(), std::size(kUpdates));
  EXPECT_EQ(batch.last_update_id, 892252937);

  const Update& m = batch.updates[0];
  EXPECT_EQ(m.update_id, 892252934);
  ASSERT_TRUE(m.message && m.message->from);
  EXPECT_EQ(m.message->chat_id, 218485655);
  EXPECT_EQ(m.message->from->id, 218485655);
  EXPECT_EQ(m.message->from->first_name, "Waffle");
  EXPECT_EQ(m.message->from->username, "WaffleLapkin");
  EXPECT_EQ(m.message->text, "hello there");
  EXPECT_EQ(m.message->date, 1569518342);

  // A supergroup message without text, from a user id above 2^32.
  const Update& story = batch.updates[1];
  ASSERT_TRUE(story.message && story.message->from);
  EXPECT_EQ(story.message->chat_id, -1001293752024);
  EXPECT_EQ(story.message->from->id, 6962620676);
  EXPECT_FALSE(story.message->text);

  // Updates that are no new message carry none: a button, an edit, a
  // channel post. A photo's caption and a sticker are no text.
  for (std::size_t i : {2u, 3u, 6u}) EXPECT_FALSE(batch.updates[i].message) << kUpdates[i];
  for (std::size_t i : {4u, 5u}) {
    ASSERT_TRUE(batch.updates[i].message) << kUpdates[i];
    EXPECT_FALSE(batch.updates[i].message->text) << kUpdates[i];
  }

  const Update& plain = batch.updates[7];
  ASSERT_TRUE(plain.message && plain.message->from);
  EXPECT_FALSE(plain.message->from->username);
  EXPECT_EQ(plain.message->text, "/status");
}

// Through the bridge: only the message that is a command of an authorised
// user lands in the mailbox; the channel post with the same text does not.
TEST(TelegramContract, OnlyTheAuthorisedCommandReachesTheMailbox) {
  TelegramServer server;
  IniSection s = server.section();
  s["telegram.chatid"] = "218485655";
  std::int64_t id = 0;
  for (const char* file : kUpdates) {
    const json u = published("telegram/" + std::string(file));
    id = u["update_id"].get<std::int64_t>();
    server.push_raw(id, u.dump());
  }
  std::unique_ptr<QZTelegram> tg;
  testing::stdout_of([&] {
    tg = std::make_unique<QZTelegram>(s);
    // What waited at the start is a backlog: skipped, and the chat told.
    ASSERT_TRUE(server.wait_confirmed(id));
    ASSERT_TRUE(server.wait_listening());
  });
  EXPECT_FALSE(tg->isremotecommand());
  for (const char* file : {"update_channel_post.json", "update_message_no_username.json"}) {
    json u = published("telegram/" + std::string(file));
    u["update_id"] = ++id;
    server.push_raw(id, u.dump());
  }
  ASSERT_TRUE(server.wait_confirmed(id));
  ASSERT_TRUE(tg->isremotecommand());
  EXPECT_EQ(tg->getremotecommand().command, "status");
  tg->stoptelegram();
}

// The published refusals of sendMessage are the errors the bridge acts on:
// a flood refusal tells the wait it asks for; a refusal for good its
// description and, for a group that became a supergroup, the new chat id.
TEST(TelegramContract, RefusalsAreTheErrorsTheBridgeActsOn) {
  sim::LoopbackServer server;
  const std::string path = "/bot" + std::string(TelegramServer::kToken) + "/sendMessage";
  HttpBotApi api(TelegramServer::kToken, {.base_url = server.base_url()});
  struct Case {
    const char* file;
    int status;
    const char* error;
    double retry_after;       // < 0: no flood refusal
    const char* description;  // of a refusal for good
    std::optional<std::int64_t> migrate_to_chat_id;
    bool of_the_chat = true;  // not of the one message
  };
  for (const Case& c :
       {Case{"send_429.json",
             429,
             "sendMessage failed: HTTP 429: Too Many Requests: retry after 35",
             35,
             "",
             {}},
        Case{"send_403_blocked.json",
             403,
             "sendMessage failed: HTTP 403: Forbidden: bot was blocked by the user",
             -1,
             "Forbidden: bot was blocked by the user",
             {}},
        Case{"send_400_chat_not_found.json",
             400,
             "sendMessage failed: HTTP 400: Bad Request: chat not found",
             -1,
             "Bad Request: chat not found",
             {}},
        Case{"send_400_migrated.json", 400,
             "sendMessage failed: HTTP 400: Bad Request: group chat was upgraded to a supergroup chat", -1,
             "Bad Request: group chat was upgraded to a supergroup chat", -1001234567890},
        Case{"send_400_too_long.json", 400, "sendMessage failed: HTTP 400: Bad Request: message is too long",
             -1, "Bad Request: message is too long", std::nullopt, false}}) {
    SCOPED_TRACE(c.file);
    testing::serve_published(server, "POST", path, "telegram/" + std::string(c.file), c.status);
    try {
      api.send_message(1, "x", "HTML");
      ADD_FAILURE() << "no error";
    } catch (const TelegramFloodError& e) {
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_EQ(e.retry_after(), c.retry_after);
    } catch (const TelegramRefusal& e) {
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_LT(c.retry_after, 0.0);
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.description(), c.description);
      EXPECT_EQ(e.migrate_to_chat_id(), c.migrate_to_chat_id);
      EXPECT_EQ(e.of_the_chat(), c.of_the_chat);
    }
  }
}

// Another getUpdates of the same bot (409) is a refusal of polling for good,
// handed to whoever says it: polling pauses and asks again; a flood refusal
// of getUpdates waits what it asks for.
TEST(TelegramContract, PollingWaitsAsTheRefusalsOfGetUpdatesAsk) {
  TelegramServer server;
  std::mutex mutex;
  std::condition_variable paused;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::pair<int, std::string>> refused;
  BotApiOptions o;
  o.base_url = server.base_url();
  o.retry_first = 20ms;
  o.pause = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(mutex);
    pauses.push_back(d);
    // After the conflict, the next poll is refused for flooding.
    if (pauses.size() == 1) server.fail_updates(1, 429, published_text("telegram/send_429.json"));
    paused.notify_all();
    return true;
  };
  HttpBotApi api(server.token(), o);
  api.on_polling_refused([&](const TelegramRefusal& r) {
    std::lock_guard lock(mutex);
    refused.emplace_back(r.status(), r.description());
  });
  server.fail_updates(1, 409, published_text("telegram/get_updates_409_conflict.json"));
  api.start_polling();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(paused.wait_for(lock, 10s, [&] { return pauses.size() == 2; }));
  }
  api.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{20ms, 35s}));
  EXPECT_EQ(
      refused,
      (std::vector<std::pair<int, std::string>>{
          {409, published("telegram/get_updates_409_conflict.json")["description"].get<std::string>()}}));
}

// The simulated chat service answers as Telegram does: its updates have the
// shape of the published ones, its refusals are the published ones.
TEST(TelegramContract, TheSimulatedChatAnswersInThePublishedShapes) {
  TelegramServer server;
  CurlHttpClient http;
  auto call = [&](const std::string& method, const json& body) {
    return http.send({"POST",
                      server.base_url() + "/bot" + server.token() + "/" + method,
                      {{"Content-Type", "application/json"}},
                      body.dump()});
  };

  server.push_message(218485655, "/status");
  server.push_message(sim::Sender{218485655, "Waffle", std::nullopt}, "/status");
  const HttpReply updates = call("getUpdates", {{"offset", 0}, {"timeout", 0}});
  ASSERT_EQ(updates.status, 200);
  const json got = json::parse(updates.body);
  ASSERT_EQ(got["result"].size(), 2u);
  for (const json& u : got["result"]) {
    EXPECT_EQ(testing::joined(testing::shape_outside(u, published("telegram/update_message.json"))), "")
        << u.dump();
    EXPECT_EQ(testing::joined(
                  testing::paths_differing(u, published("telegram/update_message.json"),
                                           {"update_id", "message.chat.id", "message.from.id",
                                            "message.from.first_name", "message.date", "message.text"})),
              "");
  }
  EXPECT_FALSE(got["result"][1]["message"]["from"].contains("username"));

  // What sendMessage and getMe answer holds the service's Message and User:
  // the published message and its sender, with what every Message and User
  // carries (the bridge reads "ok", and the bot's own name).
  const json message = published("telegram/update_message.json")["message"];
  struct Success {
    const char* method;
    json body;
    json reference;
    std::vector<std::string> paths;
  };
  for (const Success& c :
       {Success{
            "sendMessage",
            {{"chat_id", 218485655}, {"text", "<b>x</b>"}, {"parse_mode", "HTML"}},
            {{"ok", true}, {"result", message}},
            {"ok", "result.message_id", "result.date", "result.chat.id", "result.chat.type", "result.text"}},
        Success{"getMe",
                json::object(),
                {{"ok", true}, {"result", message["from"]}},
                {"ok", "result.id", "result.is_bot", "result.first_name", "result.username"}}}) {
    SCOPED_TRACE(c.method);
    const HttpReply answer = call(c.method, c.body);
    ASSERT_EQ(answer.status, 200);
    const json a = json::parse(answer.body);
    EXPECT_EQ(testing::joined(testing::shape_outside(a, c.reference)), "") << answer.body;
    EXPECT_EQ(testing::joined(testing::paths_differing(a, c.reference, c.paths)), "") << answer.body;
  }

  struct Case {
    std::function<void()> arm;
    const char* file;
    std::string text = "x";
  };
  // 4,096 characters as Telegram counts them (UTF-16 units), one more.
  std::string too_long = "&lt;";
  for (int i = 0; i < 2048; ++i) too_long += "\xF0\x9F\x92\xB6";
  for (const Case& c :
       {Case{[&] { server.flood_sends(1, 35); }, "send_429.json"},
        Case{[&] { server.fail_sends(1, 403); }, "send_403_blocked.json"},
        Case{[&] { server.fail_sends(1, 400); }, "send_400_chat_not_found.json"},
        Case{[&] { server.refuse_sends(sim::SendRefusal::upgraded_to_supergroup(-1001234567890)); },
             "send_400_migrated.json"},
        Case{[] {}, "send_400_too_long.json", too_long}}) {
    SCOPED_TRACE(c.file);
    c.arm();
    const HttpReply refused = call("sendMessage", {{"chat_id", 1}, {"text", c.text}, {"parse_mode", "HTML"}});
    EXPECT_EQ(refused.status, published("telegram/" + std::string(c.file))["error_code"].get<int>());
    EXPECT_EQ(testing::sorted(json::parse(refused.body)),
              testing::sorted(published("telegram/" + std::string(c.file))));
    server.refuse_no_sends();
  }
  EXPECT_EQ(
      call("sendMessage", {{"chat_id", 1}, {"text", too_long.substr(4)}, {"parse_mode", "HTML"}}).status,
      200);
  server.flood_updates(1, 35);
  const HttpReply flood = call("getUpdates", {{"offset", 0}, {"timeout", 0}});
  EXPECT_EQ(flood.status, 429);
  EXPECT_EQ(testing::sorted(json::parse(flood.body)), testing::sorted(published("telegram/send_429.json")));

  // A poll waiting on the service is ended by another program's poll with
  // the same token (and, on request, the next poll is refused so).
  const auto conflict = testing::sorted(published("telegram/get_updates_409_conflict.json"));
  std::optional<HttpReply> ended;
  const std::size_t polls = server.offsets().size();
  const std::int64_t past = server.next_update_id();  // nothing to answer at once
  std::thread waiting([&] { ended = call("getUpdates", {{"offset", past}, {"timeout", 30}}); });
  ASSERT_TRUE(server.wait_get_updates(polls + 1));
  EXPECT_EQ(call("getUpdates", {{"offset", 0}, {"timeout", 0}}).status, 200);
  waiting.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 409);
  EXPECT_EQ(testing::sorted(json::parse(ended->body)), conflict);
  server.conflict_updates(1);
  const HttpReply refused = call("getUpdates", {{"offset", 0}, {"timeout", 0}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(testing::sorted(json::parse(refused.body)), conflict);
}

}  // namespace
}  // namespace qz
