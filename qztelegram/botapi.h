// The Telegram Bot API as the bridge uses it: command handlers fed by long
// polling on the client's own thread, and sending text messages.
//
//   std::unique_ptr<qz::BotApi> api = std::make_unique<qz::HttpBotApi>(token);
//   api->add_command("status", [](const qz::Update& u, const std::vector<std::string>& args) { ... });
//   api->skip_backlog([](const std::vector<qz::Update>& skipped) { ... });
//   api->on_polling_refused([](const qz::TelegramRefusal& r) { ... });   // 409: another program polls
//   api->start_polling();                 // returns at once
//   api->send_message(chat_id, "<b>hi</b>", "HTML");   // throws TelegramError on failure
//   api->stop();                          // ends polling; sending still works
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qz {

struct TelegramUser {
  std::int64_t id = 0;  // 64-bit, as Telegram's user ids
  std::string first_name;
  std::optional<std::string> username;
};

struct TelegramMessage {
  std::int64_t chat_id = 0;
  std::optional<TelegramUser> from;  // absent for channel posts
  std::optional<std::string> text;
  std::int64_t date = 0;  // when it was sent, epoch seconds (0 when the update gave none)
  // Forwarded: someone's earlier message passed on, not typed by its sender now.
  bool forwarded = false;
};

struct Update {
  std::int64_t update_id = 0;
  std::optional<TelegramMessage> message;  // other kinds of update carry none
};

// A failed Telegram call: transport, HTTP status or the service's refusal.
// The message never holds the bot token.
class TelegramError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service refused a call for flooding (HTTP 429) and asks to wait
// `retry_after` seconds (its parameters.retry_after) before the next.
class TelegramFloodError : public TelegramError {
 public:
  TelegramFloodError(const std::string& message, double retry_after)
      : TelegramError(message), retry_after_(retry_after) {}
  double retry_after() const { return retry_after_; }

 private:
  double retry_after_;
};

// The service refused a call for good (an HTTP 4xx answer with its
// description, other than a flood refusal): the same message gets the same
// answer until the message, the chat or the settings change.
// `migrate_to_chat_id` is the new id of a group that became a supergroup
// (its parameters.migrate_to_chat_id).
class TelegramRefusal : public TelegramError {
 public:
  TelegramRefusal(const std::string& message, int status, std::string description,
                  std::optional<std::int64_t> migrate_to_chat_id = std::nullopt)
      : TelegramError(message),
        status_(status),
        description_(std::move(description)),
        migrate_to_chat_id_(migrate_to_chat_id) {}
  int status() const { return status_; }
  const std::string& description() const { return description_; }
  std::optional<std::int64_t> migrate_to_chat_id() const { return migrate_to_chat_id_; }
  // The refusal is of the chat, which takes no message of the bot (the bot
  // blocked or not let in, the chat not found or moved, the token refused),
  // not of this one message (mark-up that does not parse, a text too long).
  bool of_the_chat() const {
    return status_ != 400 || migrate_to_chat_id_.has_value() ||
           description_.find("chat") != std::string::npos;
  }

 private:
  int status_;
  std::string description_;
  std::optional<std::int64_t> migrate_to_chat_id_;
};

// Called with the update and the words after the command (empty when none).
using CommandHandler = std::function<void(const Update&, const std::vector<std::string>&)>;
// Called once with the commands of the backlog that were skipped, in order.
using BacklogHandler = std::function<void(const std::vector<Update>&)>;
// Called with the service's refusal of a poll for good.
using PollingRefusalHandler = std::function<void(const TelegramRefusal&)>;

class BotApi {
 public:
  virtual ~BotApi() = default;
  // Registers the handler of a command word (without the slash, lower case).
  // Only before start_polling.
  virtual void add_command(const std::string& word, CommandHandler handler) = 0;
  // The chat service keeps what was sent while the program was down: what
  // the first update request after the start answers (and the pages after
  // it while they come full) is that backlog, whatever the message dates say
  // (this computer's clock and the service's differ). It is confirmed unrun,
  // and `on_skipped` is called once (on the client's thread) with the
  // commands among it, when there were any. Only before start_polling.
  virtual void skip_backlog(BacklogHandler on_skipped) = 0;
  // The service may refuse polling for good: getUpdates answered with a
  // refusal (409 "Conflict: terminated by other getUpdates request" while
  // another program polls with this bot's token, 401 for a revoked token).
  // Polling goes on after a growing pause; `on_refused` is called (on the
  // client's thread) at every such refusal. Only before start_polling.
  virtual void on_polling_refused(PollingRefusalHandler on_refused) = 0;
  // Starts fetching updates and calling handlers on the client's thread.
  virtual void start_polling() = 0;
  // Ends polling and joins the thread, promptly; may be called again.
  virtual void stop() = 0;
  // Sends `text` to `chat_id`; any thread, also after stop(). A refusal for
  // flooding is a TelegramFloodError that tells how long to wait; one for
  // good a TelegramRefusal with the service's description.
  virtual void send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode) = 0;
};

}  // namespace qz
