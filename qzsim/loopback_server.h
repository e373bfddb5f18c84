// An HTTP server on 127.0.0.1 that plays the price service, the exchange or
// the Telegram Bot API, for the simulated market and for tests. It listens on a free port from its
// construction on (background thread) and stops when it goes away. Every
// request is recorded; answers come from handlers or scripted lists per path.
//
//   qz::sim::LoopbackServer server;
//   server.answer("/data/histohour", {200, R"({"Response":"Success"})"});   // every call
//   server.script("/v1/order", {{500, "busy"}, {200, "{}"}});                // in turn; the last repeats
//   server.on("POST", "/bot/sendMessage", [](const RecordedRequest& r) {
//     return LoopbackAnswer{200, r.body};
//   });
//   call_the_code(server.base_url() + "/data/histohour?fsym=BTC");
//   EXPECT_EQ(server.requests()[0].param("fsym"), "BTC");
//
// Connections are kept alive between requests, as real services keep them.
// A path without an answer (and no prefix handler) gets 404 with an empty body. A delayed answer is
// held back that long (or until the server stops), for timeouts:
//   server.answer("/slow", LoopbackAnswer(200, "{}").delayed(std::chrono::seconds(10)));
//
// A request may also be answered without the socket, on the caller's thread
// (answer_in_process): the same handlers, scripts and records; the delay is
// left to the caller (testsupport/in_process_transport.h plays it on a
// simulated clock).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qz::sim {

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query, as sent (not decoded)
  std::string target;  // path and query exactly as sent
  // Query parameters in the order sent, names and values decoded.
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's end of the connection: requests on one kept-alive
  // connection share it.
  int remote_port = -1;

  // The first value of a query parameter, or "" when it is absent.
  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const;
  // The names of the query parameters in the order sent.
  std::vector<std::string> param_names() const;
  // A header's first value (name in any case), or "".
  std::string header(const std::string& name) const;
};

struct LoopbackAnswer {
  LoopbackAnswer(int status_code = 200, std::string body_text = {}, std::string type = "application/json")
      : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}
  // Chainable: LoopbackAnswer(302).header("Location", "/new")
  LoopbackAnswer& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  LoopbackAnswer& delayed(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }

  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
};

class LoopbackServer {
 public:
  using Handler = std::function<LoopbackAnswer(const RecordedRequest&)>;

  // On a free port, or on `port` (a server started again where one was).
  explicit LoopbackServer(int port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Handlers may be set or replaced while the server runs.
  void on(const std::string& method, const std::string& path, Handler handler);
  // The handler of every path that begins with `prefix` and has no handler
  // or answers of its own (the longest prefix wins): a path that names an
  // object ("/api/v1/orders/<id>").
  void on_prefix(const std::string& method, const std::string& prefix, Handler handler);
  // The same answer to every request for `path` (any method).
  void answer(const std::string& path, LoopbackAnswer a);
  // Answers to `path` in turn; the last one is repeated.
  void script(const std::string& path, std::vector<LoopbackAnswer> answers);

  // The answer the socket would give to `request` (method, target, headers
  // and body as sent; path and params are filled in here), recorded as the
  // socket records it, but on the caller's thread and without its delay:
  // the answer's `delay` is for the caller to play.
  LoopbackAnswer answer_in_process(RecordedRequest request);

  // Copies of what the server got so far, oldest first.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::sim
