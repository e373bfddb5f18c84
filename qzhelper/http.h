// A small HTTP interface of our own and its real implementation on libcurl.
//
//   qz::CurlHttpClient http;                      // 10 s connect, 60 s total, TLS verified
//   qz::HttpResponse r = http.get(url);           // throws qz::HttpError on transport failure
//                                                 // or a body past HttpOptions::max_body_bytes
//   if (r.status >= 400) ...                      // an HTTP error status is not a transport failure
//   qz::print(qz::redact_url(url));               // never print or log a URL that carries a key
//   url += "&fsym=" + qz::url_encode(coin);       // every value put into a query is encoded
//
// Tests point clients at a loopback server (testsupport/loopback_server.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The request did not complete: no connection, a timeout, a TLS failure, too
// many redirects, a body larger than allowed. The message never holds the request's query.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One GET of `url`; returns the final status and the whole body.
  virtual HttpResponse get(const std::string& url) = 0;
};

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  long max_redirects = 5;
  // A body past this size fails the request (HttpError) instead of filling
  // memory; far above any real answer.
  std::size_t max_body_bytes = 64 * 1024 * 1024;
};

// libcurl, one easy handle per request, so one client may serve several
// threads. TLS peer and host verification are always on.
class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpOptions options = {});
  HttpResponse get(const std::string& url) override;
  const HttpOptions& options() const { return options_; }

 private:
  HttpOptions options_;
};

// The URL with the value of every query key that names a secret (a key
// containing "key", "secret", "token" or "passphrase", in any case) replaced
// by "***": "https://h/p?fsym=BTC&api_key=abc" -> "https://h/p?fsym=BTC&api_key=***".
std::string redact_url(std::string_view url);

// Percent-encoding of a query or path value: everything but letters, digits
// and "-._~" becomes %XX (upper-case hex).
std::string url_encode(std::string_view text);
// The reverse; "+" stays "+" and a malformed escape is kept as written.
std::string url_decode(std::string_view text);

}  // namespace qz
