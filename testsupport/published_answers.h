// The exchanges' and the chat service's own answers, kept in
// testsupport/exchange_answers/ (README.md there names the source of each),
// and the tools the contract tests compare answers with: the shape of a JSON
// answer (every field path with its JSON type), and a transport that keeps
// what the peer answered, so that a test sees the raw answer behind a call.
//
//   nlohmann::ordered_json cancel = qz::testing::published("binance/order_cancel.json");
//   qz::testing::serve_published(server, "DELETE", "/api/v3/order", "binance/order_cancel.json");
//   std::vector<std::string> odd = qz::testing::shape_outside(sim_answer, cancel);
//   EXPECT_TRUE(odd.empty()) << qz::testing::joined(odd);
//   EXPECT_TRUE(qz::testing::type_at(sim_answer, "origClientOrderId") == "string");
//
// A path names object members with "." and array elements with "[]" for an
// array of objects or arrays (every element merged) and "[i]" for an array of
// plain values (a tuple: a candle, a book level): "symbols[].filters[].filterType",
// "bids[][0]", "[][4]". Types are "object", "array", "string", "integer"
// (whole numbers), "float", "bool" and "null".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/http.h"
#include "qzsim/loopback_server.h"

namespace qz::testing {

// The text and the JSON of one published answer ("binance/order_cancel.json").
std::string published_text(const std::string& name);
nlohmann::ordered_json published(const std::string& name);

// `server` answers every `method` request of `path` with the published
// answer `name` (or the text `body`), with HTTP `status`.
void serve_published(sim::LoopbackServer& server, const std::string& method, const std::string& path,
                     const std::string& name, int status = 200);
void serve_text(sim::LoopbackServer& server, const std::string& method, const std::string& path,
                const std::string& body, int status = 200);

// The error `call` throws as "<kind>: <text>" ("" when it throws none), for
// the clients' errors that tell their kind.
template <typename Error, typename Call>
std::string error_of(Call&& call) {
  try {
    call();
  } catch (const Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "";
}

// `answer` with its members in name order, for comparing answers whatever
// order their members come in.
nlohmann::json sorted(const nlohmann::ordered_json& answer);

// Every path of `answer` with the types seen there.
using JsonShape = std::map<std::string, std::set<std::string>>;
JsonShape json_shape(const nlohmann::ordered_json& answer);

// The paths of `answer` that `reference` lacks or holds with another type
// ("time: absent", "orderId: string, not integer"). A type "null" in `answer`
// passes where `nullable` names the path (a value the peer may leave empty).
std::vector<std::string> shape_outside(const nlohmann::ordered_json& answer,
                                       const nlohmann::ordered_json& reference,
                                       const std::set<std::string>& nullable = {});
// The type of `path` in `answer` ("" when absent; several joined with "|").
std::string type_at(const nlohmann::ordered_json& answer, const std::string& path);
// Each of `paths` that `answer` lacks or holds with another type than
// `reference` holds it with; every one of them must be in `reference`.
std::vector<std::string> paths_differing(const nlohmann::ordered_json& answer,
                                         const nlohmann::ordered_json& reference,
                                         const std::vector<std::string>& paths);
std::string joined(const std::vector<std::string>& lines);

// An HTTP client over libcurl that keeps every reply it got, for the tests
// that look at a peer's raw answer behind a client's call.
class RecordingTransport : public HttpClient {
 public:
  HttpReply send(const HttpRequest& request) override;
  // The last reply, and its body as JSON (null when it is none).
  HttpReply last() const;
  nlohmann::ordered_json last_json() const;
  std::vector<HttpReply> replies() const;

 private:
  CurlHttpClient inner_;
  mutable std::mutex mutex_;
  std::vector<HttpReply> replies_;
};

}  // namespace qz::testing
