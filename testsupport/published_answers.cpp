/*
 * Loads stored answers, serves them from a loopback server and compares JSON answers by shape
 * instead of by value. A recursive walk flattens an answer into a map from path to the types seen
 * there, and the comparisons work on two such maps. The recording transport passes requests on to
 * the real client and keeps the replies under a mutex, so a test can feed a raw body into the same
 * comparisons.
 */
#include "testsupport/published_answers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qz::testing {

namespace {

using json = nlohmann::ordered_json;

const char* type_of(const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    // The parser stores non-negative whole numbers as unsigned and negative ones as signed, so
    // both must read the same.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "float";
    case json::value_t::boolean:
      return "bool";
    default:
      return "null";
  }
}

// Elements that are objects or arrays share one path, so their types merge: {"bids":[["1","2"]]}
// gives "bids" and "bids[]" as array, "bids[][0]" and "bids[][1]" as string. An empty array adds
// only its own path.
void walk(const json& v, const std::string& path, JsonShape& shape) {
  shape[path].insert(type_of(v));
  const std::string prefix = path.empty() ? "" : path + ".";
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) walk(member, prefix + key, shape);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const json& e = v[i];
      const bool nested = e.is_object() || e.is_array();
      walk(e, path + (nested ? "[]" : "[" + std::to_string(i) + "]"), shape);
    }
  }
}

// The set is ordered, so equal sets give equal texts, which paths_differing relies on.
std::string types_text(const std::set<std::string>& types) {
  std::string out;
  for (const std::string& t : types) out += (out.empty() ? "" : "|") + t;
  return out;
}

}  // namespace

std::string published_text(const std::string& name) {
  const std::string path = std::string(QZ_EXCHANGE_ANSWERS) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no published answer " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json published(const std::string& name) { return json::parse(published_text(name)); }

void serve_published(sim::LoopbackServer& server, const std::string& method, const std::string& path,
                     const std::string& name, int status) {
  serve_text(server, method, path, published_text(name), status);
}

void serve_text(sim::LoopbackServer& server, const std::string& method, const std::string& path,
                const std::string& body, int status) {
  // Body and status are captured by value because the handler runs after this call has returned.
  server.on(method, path,
            [body, status](const sim::RecordedRequest&) { return sim::LoopbackAnswer(status, body); });
}

nlohmann::json sorted(const json& answer) { return nlohmann::json::parse(answer.dump()); }

JsonShape json_shape(const json& answer) {
  JsonShape shape;
  walk(answer, "", shape);
  return shape;
}

// Works one way only: fields the answer lacks go unreported. An empty array in the reference makes
// its elements in the answer "absent".
std::vector<std::string> shape_outside(const json& answer, const json& reference,
                                       const std::set<std::string>& nullable) {
  const JsonShape ref = json_shape(reference);
  std::vector<std::string> out;
  for (const auto& [path, types] : json_shape(answer)) {
    const std::string shown = path.empty() ? "(whole answer)" : path;
    auto it = ref.find(path);
    if (it == ref.end()) {
      out.push_back(shown + ": absent");
      continue;
    }
    for (const std::string& t : types) {
      // Nullable excuses the type only; the path must still exist in the reference.
      if (it->second.count(t) || (t == "null" && nullable.count(path))) continue;
      out.push_back(shown + ": " + t + ", not " + types_text(it->second));
    }
  }
  return out;
}

std::string type_at(const json& answer, const std::string& path) {
  const JsonShape shape = json_shape(answer);
  auto it = shape.find(path);
  return it == shape.end() ? "" : types_text(it->second);
}

// Stricter than shape_outside: the whole type sets must match, so "integer|null" differs from
// "integer".
std::vector<std::string> paths_differing(const json& answer, const json& reference,
                                         const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    const std::string want = type_at(reference, path);
    const std::string got = type_at(answer, path);
    // Without this, a misspelt path would be empty on both sides and pass as equal.
    if (want.empty()) {
      out.push_back(path + ": not in the published answer");
    } else if (got != want) {
      out.push_back(path + ": " + (got.empty() ? "absent" : got) + ", not " + want);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

HttpReply RecordingTransport::send(const HttpRequest& request) {
  HttpReply reply = inner_.send(request);
  // Locked only after the send, so parallel requests don't wait on each other; replies are kept in
  // the order they finish.
  std::lock_guard lock(mutex_);
  replies_.push_back(reply);
  return reply;
}

HttpReply RecordingTransport::last() const {
  std::lock_guard lock(mutex_);
  return replies_.empty() ? HttpReply{} : replies_.back();
}

json RecordingTransport::last_json() const {
  // With exceptions turned off, a body that isn't JSON comes back as discarded and is turned into
  // null.
  json answer = json::parse(last().body, nullptr, false);
  return answer.is_discarded() ? json() : answer;
}

std::vector<HttpReply> RecordingTransport::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

}  // namespace qz::testing
