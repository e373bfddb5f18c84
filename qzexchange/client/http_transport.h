// The HTTP requests of the exchange clients: any method, headers both ways, a
// body. qzhelper's HttpClient serves GETs of public services; exchanges also
// need POST and DELETE, signed headers and the answer's headers (rate-limit
// weight, Retry-After).
//
//   qz::CurlTransport t;   // 10 s connect, 30 s total, TLS verified, 16 MiB body cap
//   qz::HttpReply r = t.send({"GET", url, {{"X-MBX-APIKEY", key}}, ""});
//   r.status, r.body, r.header("Retry-After")
// A request that does not complete throws qz::HttpError (qzhelper/http.h),
// whose message never holds the URL.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/http.h"

namespace qz {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;
  HttpHeaders headers;
  std::string body;
};

struct HttpReply {
  long status = 0;
  std::string body;
  HttpHeaders headers;
  // The first value of a header (name in any case), or "".
  std::string header(std::string_view name) const;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpReply send(const HttpRequest& request) = 0;
};

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::size_t max_body_bytes = 16u << 20;  // far above any answer the system asks for
};

// libcurl, one handle per request; no redirects (an exchange API never sends
// one that a client should follow with its signed headers).
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(TransportOptions options = {});
  HttpReply send(const HttpRequest& request) override;

 private:
  TransportOptions options_;
};

}  // namespace qz
