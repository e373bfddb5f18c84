/*
 * Serves getUpdates, sendMessage and getMe from handlers on a loopback server, while test code
 * steers the service and watches it through the public methods. Both sides meet in one State
 * behind one mutex and one condition variable. A pushed update wakes a waiting getUpdates, which
 * hands it out until a later offset confirms it. A sendMessage passes the asked-for faults, the
 * check of its body, the lasting refusals and the text rules in that order, and ends up in either
 * sent or refusals. The wait methods sleep on the same condition, so a change their predicates
 * read must be followed by notify_all.
 */
#include "qzsim/telegram_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "qzhelper/strings.h"
#include "qzsim/loopback_server.h"

namespace qz::sim {

namespace {

using nlohmann::json;

// Changes ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The decoded character of an entity ("&lt;", "&#x1F4B0;"), or nothing.
std::optional<std::string> entity(std::string_view e) {
  // Names match in this exact case: "lt" is decoded, while "LT" falls through to the '#' test and
  // yields nothing.
  if (e == "lt") return "<";
  if (e == "gt") return ">";
  if (e == "amp") return "&";
  if (e == "quot") return "\"";
  if (e.size() < 2 || e[0] != '#') return std::nullopt;
  const bool hex = e[1] == 'x' || e[1] == 'X';
  std::string_view digits = e.substr(hex ? 2 : 1);
  // Eight digits at most keep cp within 32 bits, since even FFFFFFFF fits. For "#x1F4B0" the
  // digits are "1F4B0" and cp ends as 0x1F4B0.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
  }
  // Zero, values past the last Unicode code point and the surrogate range are not characters that
  // UTF-8 can carry, so they are refused before append_utf8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  std::string out;
  append_utf8(out, cp);
  return out;
}

const std::set<std::string> kTags = {"b",    "strong", "i",          "em",      "u",          "ins",
                                     "s",    "strike", "del",        "span",    "tg-spoiler", "a",
                                     "code", "pre",    "blockquote", "tg-emoji"};

}  // namespace

// Reads the text once from left to right: tags add nothing to the visible text, entities add their
// decoded character, and other bytes are copied, a lone '>' among them.
HtmlParse parse_telegram_html(std::string_view html) {
  HtmlParse r;
  // The start tags not yet closed, innermost last. An end tag has to match the last one:
  // "<b><i>x</b>" fails at byte offset 7, because "i" is still open.
  std::vector<std::string> open;
  // The text read before the failure stays in the result, so a caller has to look at error before
  // it uses text.
  auto fail = [&](const std::string& what) {
    r.error = "Bad Request: can't parse entities: " + what;
    return r;
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      const std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) {
        return fail("unclosed start tag at byte offset " + std::to_string(i));
      }
      std::string inner(html.substr(i + 1, end - i - 1));
      if (!inner.empty() && inner[0] == '/') {
        const std::string name = lower(inner.substr(1));
        if (open.empty() || open.back() != name) {
          return fail("unmatched end tag at byte offset " + std::to_string(i) + ", found \"</" + name +
                      ">\"");
        }
        open.pop_back();
      } else {
        // The name ends at the first blank or slash, so a link's start tag with its href gives
        // "a". Without either, find_first_of returns npos and substr takes the whole tag.
        const std::string name = lower(inner.substr(0, inner.find_first_of(" \t\n/")));
        if (!kTags.count(name)) {
          return fail("unsupported start tag \"" + name + "\" at byte offset " + std::to_string(i));
        }
        open.push_back(name);
      }
      i = end + 1;
    } else if (c == '&') {
      const std::size_t semi = html.find(';', i);
      std::optional<std::string> decoded;
      // The longest entity that can be decoded is "#x" with eight digits, which puts the semicolon
      // 11 bytes after the ampersand. The bound therefore turns away none of those, and a
      // semicolon far off in the text is not taken for the entity's end.
      if (semi != std::string_view::npos && semi - i <= 12)
        decoded = entity(html.substr(i + 1, semi - i - 1));
      if (!decoded)
        return fail("character \"&\" is reserved and must be escaped at byte offset " + std::to_string(i));
      r.text += *decoded;
      i = semi + 1;
    } else {
      r.text += c;
      ++i;
    }
  }
  if (!open.empty()) return fail("can't find end tag corresponding to start tag \"" + open.back() + "\"");
  return r;
}

// Takes each character's length from its lead byte. Four-byte sequences lie outside the basic
// plane and need a surrogate pair, so they count 2 and the others 1: an "a", a euro sign and an
// emoji are 8 bytes and 4 units.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    n += len == 4 ? 2 : 1;
    // A sequence cut off at the end of the input would carry i past the size; the minimum stops it
    // exactly there.
    i += std::min(len, utf8.size() - i);
  }
  return n;
}

// Derives from ChatState so that save and restore can copy that part in one assignment. What is
// declared here belongs to the running server and is left out of the copy.
struct TelegramServer::State : ChatState {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  // Last: it goes first, so no handler runs on the members above once they go.
  LoopbackServer server;

  LoopbackAnswer get_updates(const RecordedRequest& r) {
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
    // object, so the defaults below stand: no offset, no waiting, 100 updates.
    const json body = json::parse(r.body, nullptr, false);
    std::int64_t offset = -1;
    long timeout = 0;
    std::size_t limit = 100;
    if (body.is_object()) {
      if (body.contains("offset") && body["offset"].is_number_integer())
        offset = body["offset"].get<std::int64_t>();
      if (body.contains("timeout") && body["timeout"].is_number_integer())
        timeout = body["timeout"].get<long>();
      if (body.contains("limit") && body["limit"].is_number_integer())
        limit = body["limit"].get<std::size_t>();
    }
    std::unique_lock lock(mutex);
    // Recorded ahead of the fault check, so a call that is about to fail also counts for
    // wait_get_updates and wait_confirmed, although its offset removes nothing from the queue.
    offsets.push_back(offset);
    if (timeout > 0) listening = true;
    // Each call remembers its own number. Raising polls and notifying makes an older waiting call
    // find polls != poll and give way with a 409.
    const std::uint64_t poll = ++polls;
    changed.notify_all();
    if (fail_updates_left > 0) {
      --fail_updates_left;
      // The delay travels with the answer instead of being slept here, so the mutex is not held
      // while it passes.
      return LoopbackAnswer(fail_updates_status, fail_updates_body).delayed(fail_updates_delay);
    }
    // An offset confirms every update before it: Telegram forgets those.
    while (!queue.empty() && queue.front().first < offset) queue.pop_front();
    // A request that asks not to wait (a stepped client's) does not touch the
    // condition: what is queued now is the answer.
    if (timeout > 0) {
      // Waiting releases the mutex, which lets push_raw and newer polls in. The predicate is
      // tested first, so a filled queue is answered at once; when the time runs out the result is
      // an empty array.
      changed.wait_for(lock, std::chrono::seconds(timeout),
                       [&] { return stopping || !queue.empty() || polls != poll; });
      // Another getUpdates of the same bot came meanwhile: Telegram ends
      // this one and answers the newer.
      if (!stopping && polls != poll) return LoopbackAnswer(409, TelegramServer::conflict_refusal());
    }
    // The elements are joined as plain text, because push_raw may have queued something that is
    // not JSON. They stay in the queue, so a client that repeats its offset gets the same updates
    // again.
    std::string result = "[";
    std::size_t n = 0;
    for (const auto& [id, element] : queue) {
      if (n == limit) break;
      if (n++) result += ",";
      result += element;
    }
    result += "]";
    return LoopbackAnswer(200, R"({"ok":true,"result":)" + result + "}");
  }

  // `bot` is the bot as a User; `clock` dates what it sends.
  LoopbackAnswer send_message(const RecordedRequest& r, const Clock& clock, const json& bot) {
    // Takes the mutex itself, and std::mutex is not recursive: it must be called with the lock
    // released. That is why the faults are copied out in the block below before they are acted on.
    auto refuse = [&](int status, const std::string& description,
                      std::optional<std::int64_t> migrate_to_chat_id = std::nullopt) {
      std::lock_guard lock(mutex);
      refusals.push_back(description);
      changed.notify_all();
      json answer = {{"ok", false}, {"error_code", status}, {"description", description}};
      if (migrate_to_chat_id) answer["parameters"] = {{"migrate_to_chat_id", *migrate_to_chat_id}};
      return LoopbackAnswer(status, answer.dump());
    };
    int fail_status = 0;
    int wait = 0;
    std::vector<SendRefusal> lasting;
    {
      std::unique_lock lock(mutex);
      if (send_delay.count() > 0) {
        ++sends_delayed;
        changed.notify_all();
        // Ends early when delay_sends sets 0 or the server stops. The faults are read after this
        // wait, so a fail_sends made meanwhile still hits this message.
        changed.wait_for(lock, send_delay, [&] { return stopping || send_delay.count() == 0; });
      }
      if (fail_sends_left > 0) {
        --fail_sends_left;
        fail_status = fail_sends_status;
        wait = flood_wait;
      }
      lasting = lasting_refusals;
    }
    // Answered apart from refuse, whose answer has no retry_after. The description is read back
    // from the refusal so that the record holds the same words the client gets.
    if (fail_status == 429) {
      const std::string refusal = flood_refusal(wait);
      std::lock_guard lock(mutex);
      refusals.push_back(json::parse(refusal)["description"].get<std::string>());
      changed.notify_all();
      return LoopbackAnswer(429, refusal);
    }
    // Comes before the body is read, so a malformed request uses up one of the planned failures
    // too.
    if (fail_status != 0) {
      return refuse(fail_status, fail_status == 400   ? "Bad Request: chat not found"
                                 : fail_status == 403 ? "Forbidden: bot was blocked by the user"
                                                      : "Internal Server Error");
    }
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("chat_id") || !body["chat_id"].is_number_integer()) {
      return refuse(400, "Bad Request: chat_id is empty");
    }
    SentMessage m;
    m.chat_id = body["chat_id"].get<std::int64_t>();
    // A missing text, or one that is not a string, leaves m.text empty; unless a lasting refusal
    // matches first, it is refused below as empty.
    if (body.contains("text") && body["text"].is_string()) m.text = body["text"].get<std::string>();
    if (body.contains("parse_mode") && body["parse_mode"].is_string())
      m.parse_mode = body["parse_mode"].get<std::string>();
    for (const SendRefusal& l : lasting) {
      // The supergroup a group became takes messages under its new id.
      if (l.migrate_to_chat_id && m.chat_id == *l.migrate_to_chat_id) continue;
      // Searches the text as sent, mark-up included. An empty containing is found at position 0
      // and so matches every message; the first match in the order of refuse_sends decides.
      if (m.text.find(l.containing) != std::string::npos)
        return refuse(l.status, l.description, l.migrate_to_chat_id);
    }
    std::string visible = m.text;
    if (m.parse_mode == "HTML") {
      HtmlParse p = parse_telegram_html(m.text);
      if (!p.error.empty()) return refuse(400, p.error);
      visible = p.text;
    }
    // Tested on the visible text, so "<b> </b>" is refused as empty.
    if (visible.find_first_not_of(" \t\r\n") == std::string::npos)
      return refuse(400, "Bad Request: message text is empty");
    // Tags and entities do not count: 4096 visible units pass, 4097 are refused.
    if (utf16_length(visible) > 4096) return refuse(400, "Bad Request: message is too long");
    // Taken only now, because the refusals above lock for themselves, and held until the return,
    // because next_message_id is shared as well.
    std::lock_guard lock(mutex);
    // Keeps the text with its mark-up, whereas the answer below carries the visible text.
    sent.push_back(m);
    changed.notify_all();
    // The Message sent, with what every Message holds: its id, sender, date
    // and chat (a positive id is a user's own chat; -100... a supergroup).
    const char* chat_type = m.chat_id > 0                     ? "private"
                            : m.chat_id <= -1'000'000'000'000 ? "supergroup"
                                                              : "group";
    const json answer = {{"ok", true},
                         {"result",
                          {{"message_id", next_message_id++},
                           {"from", bot},
                           {"chat", {{"id", m.chat_id}, {"type", chat_type}}},
                           {"date", static_cast<std::int64_t>(std::floor(clock.now()))},
                           {"text", visible}}}};
    return LoopbackAnswer(200, answer.dump());
  }
};

TelegramServer::TelegramServer(std::string token, const Clock* clock)
    : token_(std::move(token)), clock_(clock ? clock : &system_clock_), state_(std::make_unique<State>()) {
  // The token is part of the path, so a request made with another token finds no handler here.
  const std::string prefix = "/bot" + token_ + "/";
  State* s = state_.get();
  s->server.on("POST", prefix + "getUpdates", [s](const RecordedRequest& r) { return s->get_updates(r); });
  const json bot = {
      {"id", 123456789}, {"is_bot", true}, {"first_name", "Corvane"}, {"username", bot_username_}};
  // The clock is captured as a pointer and read at each send, so a clock given by the caller has
  // to outlive this server.
  s->server.on("POST", prefix + "sendMessage", [s, clock = clock_, bot](const RecordedRequest& r) {
    return s->send_message(r, *clock, bot);
  });
  const std::string me = json{{"ok", true}, {"result", bot}}.dump();
  s->server.on("POST", prefix + "getMe", [me](const RecordedRequest&) { return LoopbackAnswer(200, me); });
}

// Sets the flag under the mutex so that a handler between testing its predicate and falling asleep
// cannot miss it. Held polls and sends then return instead of sitting out their time.
TelegramServer::~TelegramServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
}

ChatState TelegramServer::save() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<const ChatState&>(*state_);
}

void TelegramServer::restore(const ChatState& saved) {
  {
    std::lock_guard lock(state_->mutex);
    // The count of polls stays this server's: a poll waiting here is no
    // older than one restored.
    const std::uint64_t polls = state_->polls;
    // Assigns the ChatState part only; the mutex held here, the condition and the listening server
    // stay as they are.
    static_cast<ChatState&>(*state_) = saved;
    state_->polls = polls;
  }
  // The restored queue may hold updates for a poll that is waiting, and the restored records may
  // satisfy a wait method.
  state_->changed.notify_all();
}

IniSection TelegramServer::section() const {
  return IniSection{{"use_telegram", "1"},
                    {"name_telegram", "Corvane"},
                    {"telegram.bottoken", token_},
                    {"telegram.chatid", std::to_string(kChatId)},
                    {"telegram.adminid", std::to_string(kAdminId)},
                    {"remotecontrol", "1"},
                    {"use_uc_symbols", "no"},
                    {"telegram.apiurl", base_url()}};
}

std::string TelegramServer::base_url() const { return state_->server.base_url(); }

LoopbackServer& TelegramServer::server() { return state_->server; }

std::int64_t TelegramServer::push_message(const Sender& from, const std::string& text,
                                          std::optional<std::int64_t> chat_id,
                                          std::optional<std::int64_t> date) {
  std::int64_t id;
  {
    std::lock_guard lock(state_->mutex);
    // Reserves the id in a lock of its own, since push_raw below locks the same mutex. Two threads
    // pushing at once still get different ids.
    id = state_->next_id++;
  }
  json user = {{"id", from.id}, {"is_bot", false}, {"first_name", from.first_name}};
  if (from.username) user["username"] = *from.username;
  const json update = {{"update_id", id},
                       {"message",
                        {{"message_id", id},
                         {"from", user},
                         {"chat", {{"id", chat_id.value_or(from.id)}, {"type", "private"}}},
                         {"date", date ? *date : static_cast<std::int64_t>(std::floor(clock_->now()))},
                         {"text", text}}}};
  push_raw(id, update.dump());
  return id;
}

std::int64_t TelegramServer::push_message(std::int64_t from_id, const std::string& text) {
  return push_message(Sender{from_id}, text);
}

void TelegramServer::push_raw(std::int64_t id, const std::string& element) {
  std::lock_guard lock(state_->mutex);
  state_->queue.emplace_back(id, element);
  // Keeps generated ids above those given by hand: after a raw id of 5000 the next message gets
  // 5001, while a raw id of 7 changes nothing when next_id is 1000.
  state_->next_id = std::max(state_->next_id, id + 1);
  state_->changed.notify_all();
}

// Replaces what an earlier call planned instead of adding to it. A poll already waiting is not
// affected, as it passed the fault check before it began to wait.
void TelegramServer::fail_updates(int count, int status, const std::string& body,
                                  std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->fail_updates_left = count;
  state_->fail_updates_status = status;
  state_->fail_updates_body = body;
  state_->fail_updates_delay = delay;
}

void TelegramServer::fail_sends(int count, int status) {
  std::lock_guard lock(state_->mutex);
  state_->fail_sends_left = count;
  state_->fail_sends_status = status;
  // Resets the wait an earlier flood_sends may have left, since both methods share the same
  // counter, status and wait.
  state_->flood_wait = 5;
}

void TelegramServer::flood_sends(int count, int retry_after) {
  std::lock_guard lock(state_->mutex);
  state_->fail_sends_left = count;
  state_->fail_sends_status = 429;
  state_->flood_wait = retry_after;
}

void TelegramServer::flood_updates(int count, int retry_after) {
  fail_updates(count, 429, flood_refusal(retry_after));
}

void TelegramServer::conflict_updates(int count) { fail_updates(count, 409, conflict_refusal()); }

std::string TelegramServer::conflict_refusal() {
  return json{{"ok", false},
              {"error_code", 409},
              {"description",
               "Conflict: terminated by other getUpdates request; make sure that only one bot instance is "
               "running"}}
      .dump();
}

void TelegramServer::refuse_sends(const SendRefusal& r) {
  std::lock_guard lock(state_->mutex);
  state_->lasting_refusals.push_back(r);
}

void TelegramServer::refuse_no_sends() {
  std::lock_guard lock(state_->mutex);
  state_->lasting_refusals.clear();
}

std::string TelegramServer::flood_refusal(int retry_after) {
  return json{{"ok", false},
              {"error_code", 429},
              {"description", "Too Many Requests: retry after " + std::to_string(retry_after)},
              {"parameters", {{"retry_after", retry_after}}}}
      .dump();
}

void TelegramServer::delay_sends(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->send_delay = delay;
  // Wakes the sends being held so that they test the delay again. Only 0 lets them go; another
  // value applies to later sends, and those waiting keep the time they started with.
  state_->changed.notify_all();
}

bool TelegramServer::wait_send_delayed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // The count does not go down when a send is let go, so a send delayed earlier satisfies this at
  // once.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->sends_delayed > 0; });
}

bool TelegramServer::wait_confirmed(std::int64_t update_id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    // An offset confirms the ids below it, so update 1000 needs an offset of 1001 or more. The
    // whole record is searched, because a later call may have come without an offset and recorded
    // -1.
    return std::any_of(state_->offsets.begin(), state_->offsets.end(),
                       [&](std::int64_t o) { return o > update_id; });
  });
}

bool TelegramServer::wait_sent(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Counts the messages accepted in total, not since this call; refused ones are not among them.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->sent.size() >= count; });
}

bool TelegramServer::wait_get_updates(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Counts the offsets still recorded, so forget_offsets lowers what this compares with count.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->offsets.size() >= count; });
}

bool TelegramServer::wait_listening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Once set, listening stays set when the poll ends, so this tells that a poll has waited, not
  // that one is waiting now.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->listening; });
}

std::vector<SentMessage> TelegramServer::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::vector<std::string> TelegramServer::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

std::vector<std::int64_t> TelegramServer::offsets() const {
  std::lock_guard lock(state_->mutex);
  return state_->offsets;
}

void TelegramServer::forget_offsets() {
  std::lock_guard lock(state_->mutex);
  // The newest offset stays so that wait_confirmed can still see how far the client got. The size
  // test also keeps end() - 1 from being formed on an empty vector.
  if (state_->offsets.size() > 1) state_->offsets.erase(state_->offsets.begin(), state_->offsets.end() - 1);
}

std::int64_t TelegramServer::next_update_id() const {
  std::lock_guard lock(state_->mutex);
  return state_->next_id;
}

std::vector<std::string> TelegramServer::paths() const {
  std::vector<std::string> out;
  for (const auto& r : state_->server.requests()) {
    std::string p = r.path;
    if (auto at = p.find(token_); at != std::string::npos) p.replace(at, token_.size(), "<token>");
    out.push_back(p);
  }
  return out;
}

}  // namespace qz::sim
