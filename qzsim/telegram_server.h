// A simulated Telegram Bot API server on 127.0.0.1, on the loopback server:
// the paper demo's chat and the tests' chat service.
// It answers getMe, getUpdates (long polling: it holds the request until an
// update is queued or the asked timeout passes) and sendMessage, which it
// records. Like Telegram it refuses a sendMessage whose HTML does not parse
// or whose text, once tags and entities are parsed, is longer than 4,096
// characters (UTF-16 code units, as Telegram counts); on request it refuses
// sends for good as Telegram does (a bot blocked, a group that became a
// supergroup: refuse_sends). A getUpdates that waits on the server is
// answered 409 "Conflict: terminated by other getUpdates request" as soon as
// another one comes (a second program polling with the same token), as
// Telegram ends the older of two polls; conflict_updates plays it on request.
//
//   qz::sim::TelegramServer tg;                             // token tg.token(), dates from the system clock
//   qz::sim::TelegramServer tg(token, &chat_clock);         // dates from a clock of its own
//   options.base_url = tg.base_url();
//   auto id = tg.push_message(4711, "/status");             // from user 4711 in chat 4711
//   ASSERT_TRUE(tg.wait_confirmed(id));                     // the client asked past it
//   ASSERT_TRUE(tg.wait_listening());                       // a long poll waits: what comes now is no
//   backlog ASSERT_TRUE(tg.wait_sent(1)); EXPECT_EQ(tg.sent()[0].text, "..."); tg.fail_sends(1, 500); // the
//   next send fails
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzhelper/clock.h"
#include "qzhelper/ordered_map.h"

namespace qz::sim {

class LoopbackServer;

struct SentMessage {
  std::int64_t chat_id = 0;
  std::string text;
  std::string parse_mode;
};

struct Sender {
  std::int64_t id = 0;
  std::string first_name = "Ann";
  std::optional<std::string> username = "ann";
};

// Telegram's reading of an HTML message: the visible text, or an error text
// ("Bad Request: can't parse entities: ...") when the mark-up does not parse.
struct HtmlParse {
  std::string text;
  std::string error;
};
HtmlParse parse_telegram_html(std::string_view html);
// Length as Telegram counts it: UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

// A lasting refusal of sendMessage, answered as Telegram answers it: every
// send whose text holds `containing` (every send when empty) is refused
// with this status and description, and for a group that became a
// supergroup parameters.migrate_to_chat_id (a send to that new id is taken).
struct SendRefusal {
  std::string containing;
  int status = 400;
  std::string description;
  std::optional<std::int64_t> migrate_to_chat_id;
  static SendRefusal upgraded_to_supergroup(std::int64_t new_chat_id) {
    return {"", 400, "Bad Request: group chat was upgraded to a supergroup chat", new_chat_id};
  }
  static SendRefusal blocked_by_the_user() { return {"", 403, "Forbidden: bot was blocked by the user", {}}; }
};

// What the chat service holds, the messages sent and waiting and the faults
// asked for: what TelegramServer::save() copies whole.
struct ChatState {
  std::deque<std::pair<std::int64_t, std::string>> queue;  // (update id, element)
  std::int64_t next_id = 1000;
  std::vector<std::int64_t> offsets;
  bool listening = false;  // a getUpdates asked to wait on the server
  std::vector<SentMessage> sent;
  std::vector<std::string> refusals;
  int fail_updates_left = 0;
  int fail_updates_status = 500;
  std::string fail_updates_body;
  std::chrono::milliseconds fail_updates_delay{0};
  int fail_sends_left = 0;
  int fail_sends_status = 500;
  int flood_wait = 5;  // retry_after of a send refused for flooding
  std::vector<SendRefusal> lasting_refusals;
  std::chrono::milliseconds send_delay{0};
  int sends_delayed = 0;
  std::int64_t next_message_id = 1;
  std::uint64_t polls = 0;  // getUpdates calls so far: a newer one ends a waiting one
};

class TelegramServer {
 public:
  static constexpr const char* kToken = "123456789:TEST-token_Abc";
  // `clock` dates the messages (the system clock when null); it may be off
  // from the bot's, as the real service's clock is off from any computer's.
  explicit TelegramServer(std::string token = kToken, const Clock* clock = nullptr);
  ~TelegramServer();
  TelegramServer(const TelegramServer&) = delete;
  TelegramServer& operator=(const TelegramServer&) = delete;

  // The bot's "telegram" section for this server: Telegram and remote control
  // on, symbols off, chat (and first user) kChatId, second user kAdminId.
  static constexpr std::int64_t kChatId = 4711;
  static constexpr std::int64_t kAdminId = 4712;
  IniSection section() const;

  std::string base_url() const;
  // The server it answers on (its records; answers in process).
  LoopbackServer& server();
  const std::string& token() const { return token_; }
  const std::string& bot_username() const { return bot_username_; }

  // Queues a text message; the chat is the sender's private chat unless given,
  // the date (epoch seconds) the server clock's now unless given (as the
  // service dates a message sent now). Returns the update id.
  std::int64_t push_message(const Sender& from, const std::string& text,
                            std::optional<std::int64_t> chat_id = std::nullopt,
                            std::optional<std::int64_t> date = std::nullopt);
  std::int64_t push_message(std::int64_t from_id, const std::string& text);
  // Queues one element of getUpdates' "result" exactly as written (any JSON,
  // or none); `id` is what wait_confirmed waits for.
  void push_raw(std::int64_t id, const std::string& element);
  // The next `count` getUpdates calls get this status and body instead,
  // after `delay` (one longer than the client waits plays a timeout).
  void fail_updates(int count, int status, const std::string& body,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // The next `count` sendMessage calls fail with this status, answered as
  // Telegram answers: 500 "Internal Server Error", 400 "Bad Request: chat not
  // found", 403 "Forbidden: bot was blocked by the user", 429 the flood
  // refusal (as flood_sends, a wait of 5 s).
  void fail_sends(int count, int status = 500);
  // The next `count` sendMessage (getUpdates) calls are refused for flooding:
  // HTTP 429, "Too Many Requests: retry after N" and parameters.retry_after N.
  void flood_sends(int count, int retry_after);
  void flood_updates(int count, int retry_after);
  // The next `count` getUpdates calls are refused as Telegram refuses the
  // poll another program's poll ended: 409, conflict_refusal().
  void conflict_updates(int count);
  static std::string conflict_refusal();
  // From now on the sends `r` names are refused (until refuse_no_sends).
  void refuse_sends(const SendRefusal& r);
  void refuse_no_sends();
  // Telegram's answer to a call refused for flooding.
  static std::string flood_refusal(int retry_after);
  // Every later sendMessage is answered only after this delay (a slow service);
  // a delay of 0 also answers the sends waiting at once.
  void delay_sends(std::chrono::milliseconds delay);
  // The waits below end as soon as what they wait for happened; their limit
  // only ends a test that would otherwise hang, so it is generous: a loaded
  // machine (a CI runner, a parallel build) can take seconds to start a bot.
  static constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

  // Waits until a sendMessage is held back by the delay.
  bool wait_send_delayed(std::chrono::milliseconds timeout = kWaitLimit);

  // Waits until a getUpdates asked for an offset past `update_id`: the client
  // has taken (and, dispatching in order, handled) that update.
  bool wait_confirmed(std::int64_t update_id, std::chrono::milliseconds timeout = kWaitLimit);
  bool wait_sent(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit);
  bool wait_get_updates(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit);
  // Waits until a getUpdates asks to wait on the server (a timeout above 0):
  // the client has read what was waiting at its start and listens.
  bool wait_listening(std::chrono::milliseconds timeout = kWaitLimit);

  std::vector<SentMessage> sent() const;
  // The sendMessage calls refused, with Telegram's description.
  std::vector<std::string> refusals() const;
  // The offset of every getUpdates call so far (-1 when none was sent).
  std::vector<std::int64_t> offsets() const;
  // Keeps only the newest of them: a simulation of weeks polls the chat at
  // every wake, and its record would only grow.
  void forget_offsets();
  // The update id the next message typed gets.
  std::int64_t next_update_id() const;
  // Every request's path, in order (the token in it is masked as "<token>").
  std::vector<std::string> paths() const;

  // The service as it is now, and the service put back as it was saved (in
  // this server or another, on another port): a test keeps the world at a
  // moment and later goes on from there. The requests recorded stay as they are.
  ChatState save() const;
  void restore(const ChatState& saved);

 private:
  struct State;
  std::string token_;
  SystemClock system_clock_;
  const Clock* clock_;
  std::string bot_username_ = "corvane_test_bot";
  std::unique_ptr<State> state_;
};

}  // namespace qz::sim
