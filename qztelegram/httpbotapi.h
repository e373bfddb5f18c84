// The Bot API client over HTTPS (libcurl): long polling of getUpdates on one
// thread of its own, command dispatch, sendMessage.
//
//   qz::HttpBotApi api(token);                          // https://api.telegram.org
//   qz::HttpBotApi api(token, {.base_url = server.base_url()});   // tests
//
// Polling asks for updates after the last one seen (offset = last id + 1),
// waiting up to poll_timeout on the server; stop() aborts a waiting request
// within about a second. A malformed update is logged and skipped; a failed
// request is logged and retried after a pause that grows to retry_max; a
// refusal for flooding (HTTP 429) after the wait the service asks for in
// parameters.retry_after (at most flood_wait_max); a refusal for good (409
// while another program polls with the same token) goes to the handler of
// on_polling_refused, which says it, and is retried as a failure. A send the service
// refuses for good (HTTP 4xx with a description) is a TelegramRefusal with
// that description and, for a group that became a supergroup, the new chat
// id (parameters.migrate_to_chat_id); answers are read up to
// kMaxAnswerBytes. A
// command is a message whose text starts with "/word", optionally addressed
// "/word@botname" to this bot (its name comes from getMe). Handlers run on the
// polling thread one after the other; an error they throw is logged. With
// skip_backlog, the first request asks without waiting and its updates are the
// backlog, as are those of the next while each comes as a full page of
// kBacklogPage; then polling waits on the server as usual.
// Stepped (BotApiOptions::stepped), polling has no thread: each poll_once()
// runs one round of it on the caller's thread, handlers included.
// The token never appears in a log line or an error text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qzhelper/http.h"
#include "qztelegram/botapi.h"
#include "qztelegram/command.h"
#include "qztelegram/updates.h"

namespace qz {

struct BotApiOptions {
  std::string base_url = "https://api.telegram.org";
  std::chrono::seconds poll_timeout{10};
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds send_timeout{60'000};
  std::chrono::milliseconds retry_first{1'000};
  std::chrono::milliseconds retry_max{60'000};
  // A refusal for flooding is waited out as the service asks, at most this long.
  std::chrono::milliseconds flood_wait_max{600'000};
  // The polling thread's waits (after a failed request, a flood refusal):
  // empty for a wait that stop() ends early; tests pass their own, which
  // returns false to end polling.
  std::function<bool(std::chrono::milliseconds)> pause{};
  // How requests travel: empty for libcurl with the timeouts above (tests
  // pass a simulated service's in-process transport).
  std::shared_ptr<HttpClient> transport{};
  // No polling thread: start_polling only arms polling, and the caller runs
  // each round with poll_once (a simulation, at the moments it chooses). A
  // round never waits on the server (timeout 0) and takes no pause: after a
  // failure or a flood refusal the next poll_once is the retry.
  bool stepped = false;
};

// The logging channel of the client's own lines (polling and dispatch
// problems); a program sets its threshold, apart from the bridge's channel.
inline constexpr const char* kTelegramClientLogger = "telegram";

class HttpBotApi : public BotApi {
 public:
  // Throws TelegramError for a token that is not "<digits>:<letters, digits,
  // '_' or '-'>" (it goes into the request path) or a base address that is
  // not http(s), or http:// to a host other than this machine (the token would
  // travel in clear); the message never quotes the token.
  explicit HttpBotApi(std::string token, BotApiOptions options = {});
  ~HttpBotApi() override;

  void add_command(const std::string& word, CommandHandler handler) override;
  void skip_backlog(BacklogHandler on_skipped) override;
  void on_polling_refused(PollingRefusalHandler on_refused) override;

  // The page size of the backlog's requests: a full page may have more behind it.
  static constexpr std::size_t kBacklogPage = 100;
  void start_polling() override;
  void stop() override;
  void send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode) override;

  // Stepped: one round of polling on the caller's thread (getMe the first
  // time, one getUpdates, its handlers or the backlog's report). False when
  // polling is not armed or was stopped, or the round was cancelled.
  bool poll_once();

  // The next getUpdates offset (tests).
  std::int64_t next_offset() const { return offset_.load(); }

 private:
  std::string method_url(const std::string& method) const;
  // A successful call's answer body; TelegramError for any failure.
  std::string call(const std::string& method, const std::string& json_body, std::chrono::milliseconds total,
                   bool cancellable);
  void poll_loop();
  // One round of polling: the pause to take before the next, none when
  // polling ends (cancelled).
  std::optional<std::chrono::milliseconds> poll_round();
  // The pause after a failed round, and the longer one after the next.
  std::chrono::milliseconds next_retry();
  // The command of an update that a handler would take, if any.
  std::optional<CommandCall> command_of(const Update& update) const;
  void dispatch(const Update& update);
  // Waits `d` unless stop() comes first; false when stopping.
  bool pause(std::chrono::milliseconds d);

  std::string token_;
  BotApiOptions options_;
  // Shared by the polling thread and the senders; keeps the connections.
  std::shared_ptr<HttpClient> http_;
  std::map<std::string, CommandHandler> handlers_;
  bool skip_backlog_ = false;
  BacklogHandler on_backlog_;
  PollingRefusalHandler on_refused_;
  std::atomic<std::int64_t> offset_{0};
  // The polling's own, from one round to the next (its thread, or the
  // caller of poll_once, only).
  std::string bot_username_;
  bool know_name_ = false;
  // While the backlog is read, requests do not wait on the server: it ends
  // with the first answer that is no full page.
  bool reading_backlog_ = false;
  std::vector<Update> backlog_;
  std::chrono::milliseconds retry_{0};
  bool armed_ = false;  // stepped: start_polling came

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace qz
