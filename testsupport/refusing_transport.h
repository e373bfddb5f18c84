// The bot's way to its exchange with one kind of request refused while a
// test says so: the exchange's candle service down for some hours, the rest
// of the exchange answering. Every other request goes out over libcurl.
//
//   auto outage = std::make_shared<qz::testing::RefusingTransport>("/api/v3/klines");
//   qz::testing::LoopFixture lf({{"common", "trademode", "real"}}, outage);
//   lf.on_wake = [&](double now) { outage->refused = now >= lf.hour(1); };
// Header-only.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "qzhelper/http.h"

namespace qz::testing {

class RefusingTransport : public HttpClient {
 public:
  // Requests whose URL holds `url_part` are refused with HTTP 503.
  explicit RefusingTransport(std::string url_part) : url_part_(std::move(url_part)) {}
  HttpReply send(const HttpRequest& request) override {
    if (refused && request.url.find(url_part_) != std::string::npos) {
      return HttpReply{503, R"({"code":-1003,"msg":"service unavailable"})", {}};
    }
    return inner_.send(request);
  }
  std::atomic<bool> refused{false};

 private:
  std::string url_part_;
  CurlHttpClient inner_;
};

}  // namespace qz::testing
