#include "qztelegram/httpbotapi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qztelegram/command.h"
#include "qztelegram/internal/bounded_json.h"
#include "qztelegram/updates.h"

namespace qz {

namespace {

using nlohmann::json;

// The client whose polling thread this is, if any: a handler's answer sent
// from there is aborted by stop() like the poll itself, so that stop() never
// waits for a slow send.
thread_local const HttpBotApi* polling_client = nullptr;

bool valid_token(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    const bool digit = c >= '0' && c <= '9';
    const bool word = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (i < colon ? !digit : (i > colon && !word)) return false;
  }
  return true;
}

// What a refusal's answer says: the service's description, cleaned for a
// log line, and the new id of a group that became a supergroup.
struct Refusal {
  std::string description;
  std::optional<std::int64_t> migrate_to_chat_id;
};

Refusal read_refusal(const std::string& body) {
  Refusal r;
  try {
    const json answer = telegram_internal::parse_bounded(body, "error answer", std::size_t{64} * 1024, 8);
    if (auto d = answer.find("description"); d != answer.end() && d->is_string())
      r.description = d->get<std::string>();
    if (auto p = answer.find("parameters"); p != answer.end() && p->is_object()) {
      if (auto m = p->find("migrate_to_chat_id"); m != p->end() && m->is_number_integer())
        r.migrate_to_chat_id = m->get<std::int64_t>();
    }
  } catch (const TelegramError&) {
  }
  if (r.description.size() > 300) r.description.resize(300);
  r.description = strip_control(valid_utf8(r.description));
  return r;
}

std::string describe(long status, const Refusal& refusal) {
  return pyfmt("HTTP {}{}", status, refusal.description.empty() ? "" : ": " + refusal.description);
}

// A flood refusal that does not say how long to wait: this long.
constexpr double kDefaultFloodWait = 5.0;

}  // namespace

HttpBotApi::HttpBotApi(std::string token, BotApiOptions options)
    : token_(std::move(token)), options_(std::move(options)) {
  if (!valid_token(token_)) throw TelegramError("the bot token is malformed (expected <digits>:<key>)");
  const std::string base = to_lower(options_.base_url);
  if (!starts_with(base, "https://") && !starts_with(base, "http://")) {
    throw TelegramError("the Bot API address must start with https:// or http://");
  }
  if (is_cleartext_remote(options_.base_url)) {
    throw TelegramError("the Bot API address '" + strip_control(redact_url(options_.base_url)) +
                        "' is http:// to a host that is not this machine: the token would travel in clear");
  }
  while (ends_with(options_.base_url, "/")) options_.base_url.pop_back();
  // No redirects: one would carry the token in the path elsewhere.
  HttpOptions http;
  http.connect_timeout = options_.connect_timeout;
  http.total_timeout = options_.send_timeout;
  http.max_redirects = 0;
  http.max_body_bytes = kMaxAnswerBytes;
  http.redact = {token_};
  if (options_.transport) {
    http_ = options_.transport;
  } else {
    http_ = std::make_shared<CurlHttpClient>(std::move(http));
  }
  retry_ = options_.retry_first;
}

HttpBotApi::~HttpBotApi() { stop(); }

std::string HttpBotApi::method_url(const std::string& method) const {
  return options_.base_url + "/bot" + token_ + "/" + method;
}

std::string HttpBotApi::call(const std::string& method, const std::string& json_body,
                             std::chrono::milliseconds total, bool cancellable) {
  HttpRequest request{"POST", method_url(method), {{"Content-Type", "application/json"}}, json_body};
  request.total_timeout = total;
  if (cancellable) request.cancel = &stopping_;
  // Every method the bot calls is a read or a chat message: the one sent
  // twice, should the service drop a kept-alive connection after taking it,
  // does no harm.
  request.repeatable = true;
  HttpReply a;
  try {
    a = http_->send(request);
  } catch (const HttpError& e) {
    throw TelegramError(e.what());
  }
  if (a.status != 200) {
    const Refusal refusal = read_refusal(a.body);
    const std::string what = pyfmt("{} failed: {}", method, describe(a.status, refusal));
    if (a.status == 429) throw TelegramFloodError(what, flood_wait_of(a.body).value_or(kDefaultFloodWait));
    // The service's own answer to this request: sending it again is refused
    // again. A server's failure (5xx) or an answer without a description
    // (a proxy in between) may pass.
    if (a.status >= 400 && a.status < 500 && !refusal.description.empty())
      throw TelegramRefusal(what, static_cast<int>(a.status), refusal.description,
                            refusal.migrate_to_chat_id);
    throw TelegramError(what);
  }
  return std::move(a.body);
}

void HttpBotApi::add_command(const std::string& word, CommandHandler handler) {
  handlers_[to_lower(word)] = std::move(handler);
}

void HttpBotApi::skip_backlog(BacklogHandler on_skipped) {
  skip_backlog_ = true;
  on_backlog_ = std::move(on_skipped);
}

void HttpBotApi::on_polling_refused(PollingRefusalHandler on_refused) { on_refused_ = std::move(on_refused); }

void HttpBotApi::start_polling() {
  if (thread_.joinable() || (armed_ && !stopping_)) return;
  stopping_ = false;
  reading_backlog_ = skip_backlog_;
  if (options_.stepped) {
    armed_ = true;
  } else {
    thread_ = std::thread([this] { poll_loop(); });
  }
}

bool HttpBotApi::poll_once() {
  if (!armed_ || stopping_) return false;
  return poll_round().has_value();
}

void HttpBotApi::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool HttpBotApi::pause(std::chrono::milliseconds d) {
  if (options_.pause) return options_.pause(d) && !stopping_;
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void HttpBotApi::send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode) {
  json body = {{"chat_id", chat_id}, {"text", text}};
  if (!parse_mode.empty()) body["parse_mode"] = parse_mode;
  // Texts are the bot's own; a byte sequence that is no UTF-8 is sent replaced.
  std::string answer;
  try {
    answer = call("sendMessage", body.dump(-1, ' ', false, json::error_handler_t::replace),
                  options_.send_timeout, polling_client == this);
  } catch (const HttpCancelled&) {
    throw TelegramError("sendMessage aborted: the client is stopping");
  }
  const json parsed =
      telegram_internal::parse_bounded(answer, "sendMessage answer", kMaxAnswerBytes, kMaxDepth);
  if (!parsed.is_object() || !parsed.value("ok", false))
    throw TelegramError("sendMessage failed: answer is not \"ok\"");
}

void HttpBotApi::poll_loop() {
  polling_client = this;
  while (!stopping_) {
    const std::optional<std::chrono::milliseconds> wait = poll_round();
    if (!wait || (wait->count() > 0 && !pause(*wait))) break;
  }
}

std::optional<std::chrono::milliseconds> HttpBotApi::poll_round() {
  auto log = logger(kTelegramClientLogger);
  const auto poll_timeout = options_.stepped ? std::chrono::seconds(0) : options_.poll_timeout;
  const auto poll_total = std::chrono::duration_cast<std::chrono::milliseconds>(poll_timeout) +
                          options_.connect_timeout + std::chrono::milliseconds(10'000);
  try {
    if (!know_name_) {
      const json me = telegram_internal::parse_bounded(call("getMe", "{}", options_.send_timeout, true),
                                                       "getMe answer", std::size_t{64} * 1024, 8);
      if (me.contains("result") && me["result"].is_object() && me["result"].contains("username") &&
          me["result"]["username"].is_string()) {
        bot_username_ = me["result"]["username"].get<std::string>();
      }
      know_name_ = true;
    }
    // The message dates play no part in telling the backlog: they are the
    // service's clock, not this computer's.
    json request = {{"offset", offset_.load()},
                    {"timeout", reading_backlog_ ? 0 : poll_timeout.count()},
                    {"allowed_updates", json::array({"message"})}};
    if (reading_backlog_) request["limit"] = kBacklogPage;
    const UpdateBatch batch = parse_updates(call("getUpdates", request.dump(), poll_total, true));
    for (const std::string& problem : batch.skipped)
      log->warn("skipping a malformed telegram update: " + problem);
    if (batch.last_update_id) offset_ = *batch.last_update_id + 1;
    if (reading_backlog_) {
      for (const Update& u : batch.updates) {
        if (const auto c = command_of(u)) {
          log->info(pyfmt("telegram command '/{}' sent before the start skipped", c->word));
          backlog_.push_back(u);
        }
      }
      if (batch.updates.size() + batch.skipped.size() < kBacklogPage && !stopping_) {
        reading_backlog_ = false;
        if (!backlog_.empty() && on_backlog_) {
          try {
            on_backlog_(backlog_);
          } catch (const std::exception& e) {
            log->error(pyfmt("reporting the skipped telegram commands failed: {}", e.what()));
          }
        }
        backlog_.clear();
      }
    } else {
      for (const Update& u : batch.updates) {
        if (stopping_) break;
        dispatch(u);
      }
    }
    retry_ = options_.retry_first;
    return std::chrono::milliseconds(0);
  } catch (const HttpCancelled&) {
    return std::nullopt;
  } catch (const TelegramFloodError& e) {
    // The service says how long to wait: that long (bounded), not the
    // growing pause of a failure.
    const auto wait =
        std::min(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(e.retry_after() * 1000.0))),
                 options_.flood_wait_max);
    log->warn(pyfmt("telegram polling: {}; waiting {} ms as the service asks",
                    replace_all(e.what(), token_, "***"), wait.count()));
    return wait;
  } catch (const TelegramRefusal& e) {
    // Refused for good, as long as the cause lasts (another program polls
    // with this token): the handler says it, this client's log only notes
    // each try, and the pause grows as after any failure.
    const std::string line = pyfmt("telegram polling: {}; retrying in {} ms",
                                   replace_all(e.what(), token_, "***"), retry_.count());
    if (on_refused_) {
      log->debug(line);
      try {
        on_refused_(e);
      } catch (const std::exception& told) {
        log->error(pyfmt("reporting the refusal of telegram polling failed: {}", told.what()));
      }
    } else {
      log->warn(line);
    }
    return next_retry();
  } catch (const std::exception& e) {
    log->warn(pyfmt("telegram polling: {}; retrying in {} ms", replace_all(e.what(), token_, "***"),
                    retry_.count()));
    return next_retry();
  }
}

std::chrono::milliseconds HttpBotApi::next_retry() {
  const auto wait = retry_;
  retry_ = std::min(retry_ * 2, options_.retry_max);
  return wait;
}

std::optional<CommandCall> HttpBotApi::command_of(const Update& update) const {
  if (!update.message || !update.message->text) return std::nullopt;
  std::optional<CommandCall> call = split_command(*update.message->text);
  if (!call) return std::nullopt;
  if (!call->addressee.empty() && to_lower(call->addressee) != to_lower(bot_username_)) return std::nullopt;
  if (handlers_.find(call->word) == handlers_.end()) return std::nullopt;
  return call;
}

void HttpBotApi::dispatch(const Update& update) {
  const std::optional<CommandCall> call = command_of(update);
  if (!call) return;
  auto log = logger(kTelegramClientLogger);
  if (!update.message->from) {
    log->warn(pyfmt("telegram command '/{}' without a sender ignored", call->word));
    return;
  }
  try {
    handlers_.at(call->word)(update, call->args);
  } catch (const std::exception& e) {
    log->error(pyfmt("telegram command '/{}' failed: {}", call->word, e.what()));
  } catch (...) {
    log->error(pyfmt("telegram command '/{}' failed", call->word));
  }
}

}  // namespace qz
