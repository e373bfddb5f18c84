// The one HTTP client of the system, on libcurl: the price service, the
// exchanges and the chat service all talk through it.
//
//   qz::CurlHttpClient http;                      // 10 s connect, 60 s total, TLS verified
//   qz::HttpReply r = http.get(url);              // throws qz::HttpError on transport failure
//                                                 // or a body past HttpOptions::max_body_bytes
//   if (r.status >= 400) ...                      // an HTTP error status is not a transport failure
//   qz::HttpReply o = http.send({"POST", url, {{"X-MBX-APIKEY", key}}, body});
//   o.header("Retry-After");
//   qz::print(qz::redact_url(url));               // never print or log a URL that carries a key
//   url += "&fsym=" + qz::url_encode(coin);       // every value put into a query is encoded
//
// A client keeps its connections to a host alive between requests (no new
// TCP and TLS handshake for each), and may serve several threads at once:
// each request takes a libcurl handle of its own from the client's pool, and
// the handle's connections go back with it.
//
// Tests point clients at a loopback server (qzsim/loopback_server.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "DELETE", ...
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent with a POST, or with any method when not empty
  // The client's total timeout when zero.
  std::chrono::milliseconds total_timeout{0};
  // When it becomes true the transfer is aborted (within some 20 ms) and
  // send() throws HttpCancelled.
  const std::atomic<bool>* cancel = nullptr;
  // libcurl sends a request again, on a new connection, when the kept-alive
  // connection it took turns out closed before any answer came. A request
  // other than GET or HEAD therefore goes out on a new connection of its own,
  // unless sending it twice does no harm (a read, a chat message).
  bool repeatable = false;
};

struct HttpReply {
  long status = 0;
  std::string body;
  HttpHeaders headers;  // of the final answer
  // The first value of a header (name in any case), or "".
  std::string header(std::string_view name) const;
};

// The request did not complete: no connection, a timeout, a TLS failure, too
// many redirects, a body larger than allowed. The message never holds the
// request's URL, nor any of HttpOptions::redact.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The transfer was aborted through HttpRequest::cancel. Not an error: it
// passes handlers of ordinary errors.
struct HttpCancelled {};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One request; returns the final status, the headers and the whole body.
  virtual HttpReply send(const HttpRequest& request) = 0;
  // One GET of `url`.
  HttpReply get(const std::string& url) { return send(HttpRequest{"GET", url, {}, {}}); }
};

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // 0: a redirect is answered as it came (an API whose requests carry signed
  // headers or a token in the path never follows one).
  long max_redirects = 5;
  // A body past this size fails the request (HttpError) instead of filling
  // memory; far above any real answer.
  std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
  // Texts (a token that is part of the URL) replaced by "***" in error messages.
  std::vector<std::string> redact{};
};

// libcurl with a pool of handles (see above). TLS peer and host verification
// are always on; only http:// and https:// are spoken.
class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpReply send(const HttpRequest& request) override;
  const HttpOptions& options() const { return options_; }

 private:
  struct Pool;
  HttpOptions options_;
  std::unique_ptr<Pool> pool_;
};

// The URL with the value of every query key that names a secret (a key
// containing "key", "secret", "token" or "passphrase", in any case) replaced
// by "***": "https://h/p?fsym=BTC&api_key=abc" -> "https://h/p?fsym=BTC&api_key=***".
std::string redact_url(std::string_view url);

// True for an http:// address whose host is not a loopback address
// (127.0.0.0/8, ::1, localhost): what is sent there travels in clear.
// https:// addresses and anything else are not its concern.
bool is_cleartext_remote(std::string_view url);
// The configuration's check of an address that `what` ("the API key") is sent
// to: ConfigError naming section, key and address when it is_cleartext_remote.
void require_private_address(std::string_view url, std::string_view section, std::string_view key,
                             std::string_view what);

// Percent-encoding of a query or path value: everything but letters, digits
// and "-._~" becomes %XX (upper-case hex).
std::string url_encode(std::string_view text);
// The reverse; "+" stays "+" and a malformed escape is kept as written.
std::string url_decode(std::string_view text);

}  // namespace qz
