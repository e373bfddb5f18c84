// An HttpClient that hands each request to the simulated server its address
// names, on the caller's thread, with no socket: the deterministic world of
// the simulations, where one seed gives one run.
//
//   qz::sim::ManualClock clock(1'700'000'000.0);
//   qz::sim::Binance ex(clock);
//   auto http = std::make_shared<qz::sim::InProcessTransport>(clock, qz::HttpOptions{});
//   http->route(ex.server());            // requests to ex.base_url() go to it
//   settings.transport = http;           // as the exchange client's transport
//
// A request goes to the server whose base URL begins its URL (the longest
// such); the server answers it as its socket would (same handlers, scripts
// and records, `answer_in_process`). An answer delayed by d against the
// request's total timeout T (its own, else the options'): d < T moves the
// clock by d and the answer comes; d >= T moves the clock by T and the
// request fails as libcurl reports a timeout (HttpError, "Operation timed
// out after T milliseconds with 0 bytes received (curl error 28)"). A raised
// cancel flag is HttpCancelled before the server sees the request; a body
// past max_body_bytes, an address no server answers on, fail as
// CurlHttpClient fails them (HttpError). Redirects are answered as they come
// (the bot's clients follow none). Nothing here sleeps or starts a thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "qzhelper/http.h"
#include "qzsim/clock.h"
#include "qzsim/loopback_server.h"

namespace qz::sim {

class InProcessTransport : public HttpClient {
 public:
  InProcessTransport(ManualClock& clock, HttpOptions options = {});

  // Requests to server.base_url() go to `server`, which must outlive the
  // routes to it (a later route for the same address replaces it).
  void route(LoopbackServer& server);
  void unroute(const LoopbackServer& server);

  HttpReply send(const HttpRequest& request) override;
  const HttpOptions& options() const { return options_; }

 private:
  ManualClock& clock_;
  HttpOptions options_;
  std::mutex mutex_;
  std::map<std::string, LoopbackServer*> servers_;  // by base URL
};

// libcurl's words for a transfer that took its whole total timeout without
// an answer, as CurlHttpClient throws them.
std::string curl_timeout_text(long milliseconds);

}  // namespace qz::sim
