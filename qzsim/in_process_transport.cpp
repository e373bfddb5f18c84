/*
 * Answers HTTP requests by calling simulated servers directly, with no socket, while time passes
 * only on a manual clock. Servers are registered under their base URLs; a send picks the one with
 * the longest matching base, hands it a request shaped as the socket would deliver it, and turns
 * the answer into a reply or an error. An answer's delay advances the clock instead of sleeping.
 * The mutex covers only the routing table, which holds bare pointers, so a server must stay alive
 * until sends to it return.
 */
#include "qzsim/in_process_transport.h"

#include <utility>

#include "qzhelper/strings.h"

namespace qz::sim {

std::string curl_timeout_text(long milliseconds) {
  return "Operation timed out after " + std::to_string(milliseconds) +
         " milliseconds with 0 bytes received (curl error 28)";
}

InProcessTransport::InProcessTransport(ManualClock& clock, HttpOptions options)
    : clock_(clock), options_(std::move(options)) {}

void InProcessTransport::route(LoopbackServer& server) {
  std::lock_guard lock(mutex_);
  servers_[server.base_url()] = &server;
}

void InProcessTransport::unroute(const LoopbackServer& server) {
  std::lock_guard lock(mutex_);
  // Another server may have been routed under the same URL since; its entry stays.
  if (auto it = servers_.find(server.base_url()); it != servers_.end() && it->second == &server)
    servers_.erase(it);
}

HttpReply InProcessTransport::send(const HttpRequest& request) {
  if (request.cancel && request.cancel->load()) throw HttpCancelled{};
  LoopbackServer* server = nullptr;
  std::string target;
  std::size_t longest = 0;  // the server's base URL's length
  {
    std::lock_guard lock(mutex_);
    for (const auto& [base, s] : servers_) {
      if (base.size() < longest || !starts_with(request.url, base)) continue;
      const std::string rest = request.url.substr(base.size());
      if (!rest.empty() && rest[0] != '/' && rest[0] != '?') continue;
      longest = base.size();
      server = s;
      target = rest.empty() || rest[0] == '?' ? "/" + rest : rest;
    }
  }
  const std::size_t host = request.url.find("://") == std::string::npos ? 0 : request.url.find("://") + 3;
  if (!server) {
    // The host only: a path may carry a token.
    const std::string authority = request.url.substr(host, request.url.find_first_of("/?#", host) - host);
    throw HttpError("Failed to connect to " + strip_control(authority) +
                    ": no simulated server answers there (curl error 7)");
  }

  // What libcurl adds to every request, so that the records read as the
  // socket's do.
  RecordedRequest r;
  r.method = request.method;
  r.target = target;
  r.headers = request.headers;
  r.headers.emplace_back("Host", request.url.substr(host, longest - host));
  r.headers.emplace_back("Accept", "*/*");
  if (request.method == "POST" || !request.body.empty()) {
    r.body = request.body;
    r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
    bool typed = false;
    for (const auto& [k, v] : request.headers) typed = typed || to_lower(k) == "content-type";
    if (!typed) r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  r.remote_port = 0;  // one connection, kept
  // The server handles the request before the delay is weighed, so a send that times out below may
  // still have placed an order.
  const LoopbackAnswer a = server->answer_in_process(std::move(r));

  const auto total = request.total_timeout.count() > 0 ? request.total_timeout : options_.total_timeout;
  // A delay equal to the limit already times out. The clock moves by the limit, not the delay:
  // 5000 ms against a 9000 ms delay advances 5 s.
  if (a.delay >= total) {
    clock_.advance(static_cast<double>(total.count()) / 1000.0);
    throw HttpError(curl_timeout_text(static_cast<long>(total.count())));
  }
  if (a.delay.count() > 0) clock_.advance(static_cast<double>(a.delay.count()) / 1000.0);
  if (a.body.size() > options_.max_body_bytes) {
    throw HttpError("the answer's body is larger than the limit of " +
                    std::to_string(options_.max_body_bytes) + " bytes");
  }
  HttpReply reply;
  reply.status = a.status;
  reply.body = a.body;
  reply.headers = a.headers;
  if (!a.content_type.empty()) reply.headers.emplace_back("Content-Type", a.content_type);
  reply.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
  return reply;
}

}  // namespace qz::sim
