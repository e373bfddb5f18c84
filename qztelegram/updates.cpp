/*
 * Turns the raw body of a getUpdates answer into an UpdateBatch. parse_updates first checks the
 * envelope, where a fault throws TelegramError and ends the call, and then reads the elements one
 * at a time. The field readers report a bad element by throwing Malformed, which the loop turns
 * into a line in `skipped`, so one bad element does not cost the others. flood_wait_of shares just
 * the bounded parser and gives no value where parse_updates would throw.
 */
#include "qztelegram/updates.h"

#include "qzhelper/pyformat.h"
#include "qztelegram/internal/bounded_json.h"

namespace qz {

namespace {

using nlohmann::json;

// A malformed element: the reason, for the log line.
struct Malformed {
  std::string reason;
};

std::int64_t int64_field(const json& obj, const char* key, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Malformed{pyfmt("{} without \"{}\"", where, key)};
  // Integers beyond 64 bits arrive as unsigned or float and are refused.
  if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
    throw Malformed{pyfmt("\"{}\" of the {} is no 64-bit integer", key, where)};
  }
  return it->get<std::int64_t>();
}

// An absent key and a null are treated alike. With `required` set the result holds a value
// whenever the call returns, which read_message relies on when it dereferences first_name.
std::optional<std::string> text_field(const json& obj, const char* key, const char* where, bool required) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) throw Malformed{pyfmt("{} without \"{}\"", where, key)};
    return std::nullopt;
  }
  if (!it->is_string()) throw Malformed{pyfmt("\"{}\" of the {} is no text", key, where)};
  const auto& s = it->get_ref<const std::string&>();
  // Counts UTF-8 bytes, not characters; a text of exactly kMaxTextBytes still passes.
  if (s.size() > kMaxTextBytes)
    throw Malformed{pyfmt("\"{}\" of the {} is longer than {} bytes", key, where, kMaxTextBytes)};
  return s;
}

// The reference points into the parsed document and is valid only while that lives.
const json& object_field(const json& obj, const char* key, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) throw Malformed{pyfmt("{} without an object \"{}\"", where, key)};
  return *it;
}

TelegramMessage read_message(const json& m) {
  TelegramMessage msg;
  msg.chat_id = int64_field(object_field(m, "chat", "message"), "id", "chat");
  // A message without a sender is accepted and leaves `from` empty, but a null sender is refused,
  // unlike a null text.
  if (auto it = m.find("from"); it != m.end()) {
    if (!it->is_object()) throw Malformed{"\"from\" of the message is no object"};
    TelegramUser user;
    user.id = int64_field(*it, "id", "sender");
    user.first_name = *text_field(*it, "first_name", "sender", true);
    user.username = text_field(*it, "username", "sender", false);
    msg.from = std::move(user);
  }
  msg.text = text_field(m, "text", "message", false);
  if (m.contains("date")) msg.date = int64_field(m, "date", "message");
  // The Bot API marks a forwarded message with forward_origin (older
  // versions with forward_from, forward_from_chat, forward_sender_name or
  // forward_date).
  for (const char* key :
       {"forward_origin", "forward_from", "forward_from_chat", "forward_sender_name", "forward_date"})
    if (m.contains(key)) msg.forwarded = true;
  return msg;
}

}  // namespace

UpdateBatch parse_updates(std::string_view body) {
  const json answer = telegram_internal::parse_bounded(body, "getUpdates answer", kMaxAnswerBytes, kMaxDepth);
  if (!answer.is_object()) throw TelegramError("getUpdates answer is no JSON object");
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) {
    throw TelegramError("getUpdates answer is not \"ok\"");
  }
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_array())
    throw TelegramError("getUpdates answer without a \"result\" list");

  UpdateBatch batch;
  std::size_t index = 0;
  for (const json& element : *result) {
    try {
      if (!element.is_object()) throw Malformed{"no JSON object"};
      Update u;
      u.update_id = int64_field(element, "update_id", "update");
      // Done before the message is read, so an update that fails below still counts. Taking the
      // maximum keeps 9 when ids arrive as 9, then 6.
      if (!batch.last_update_id || u.update_id > *batch.last_update_id) batch.last_update_id = u.update_id;
      if (auto m = element.find("message"); m != element.end()) {
        if (!m->is_object()) throw Malformed{pyfmt("update {}: \"message\" is no object", u.update_id)};
        try {
          u.message = read_message(*m);
        } catch (const Malformed& e) {
          // Adds the update id here, where it is known; the outer handler then puts the element's
          // position in front.
          throw Malformed{pyfmt("update {}: {}", u.update_id, e.reason)};
        }
      }
      batch.updates.push_back(std::move(u));
    } catch (const Malformed& e) {
      batch.skipped.push_back(pyfmt("element {} of getUpdates: {}", index, e.reason));
    } catch (const json::exception& e) {
      batch.skipped.push_back(pyfmt("element {} of getUpdates: {}", index, e.what()));
    }
    // Outside the try, so skipped elements advance the position too.
    ++index;
  }
  return batch;
}

std::optional<double> flood_wait_of(std::string_view body) {
  try {
    const json answer = telegram_internal::parse_bounded(body, "error answer", std::size_t{64} * 1024, 8);
    if (!answer.is_object()) return std::nullopt;
    const auto p = answer.find("parameters");
    if (p == answer.end() || !p->is_object()) return std::nullopt;
    const auto r = p->find("retry_after");
    if (r == p->end() || !r->is_number_integer()) return std::nullopt;
    // The unsigned case is tested first because its value may not fit the signed type; zero is
    // accepted and gives 0.0.
    if (r->is_number_unsigned() ? r->get<std::uint64_t>() > INT64_MAX : r->get<std::int64_t>() < 0)
      return std::nullopt;
    return static_cast<double>(r->get<std::int64_t>());
  } catch (const TelegramError&) {
    return std::nullopt;
  }
}

}  // namespace qz
