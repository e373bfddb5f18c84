#include "qzhelper/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "qzhelper/strings.h"

namespace qz {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl could not be initialised");
  });
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool too_large = false;
};

// Returning less than was offered makes libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body->size()) {
    sink->too_large = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

bool is_secret_key(std::string_view key) {
  const std::string k = to_lower(url_decode(key));
  for (std::string_view word : {"key", "secret", "token", "passphrase"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CurlHttpClient::CurlHttpClient(HttpOptions options) : options_(options) { init_curl_once(); }

HttpResponse CurlHttpClient::get(const std::string& url) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("libcurl could not create a request");
  CURL* c = curl.get();
  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Signals would make timeouts unsafe in a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects);
  // A redirect never leaves TLS once a request started on it.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, starts_with(to_lower(url), "https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  BodySink sink{&response.body, options_.max_body_bytes};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(c);
  if (sink.too_large)
    throw HttpError("the answer's body is larger than the limit of " +
                    std::to_string(options_.max_body_bytes) + " bytes");
  if (rc != CURLE_OK) {
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    throw HttpError(strip_control(text) + " (curl error " + std::to_string(static_cast<int>(rc)) + ")");
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string redact_url(std::string_view url) {
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::size_t end = url.find('#', q);
  if (end == std::string_view::npos) end = url.size();

  std::string out(url.substr(0, q + 1));
  std::string_view query = url.substr(q + 1, end - q - 1);
  bool first = true;
  for (const std::string& item : split(query, "&")) {
    if (!first) out += '&';
    first = false;
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos && is_secret_key(std::string_view(item).substr(0, eq))) {
      out += item.substr(0, eq + 1);
      out += "***";
    } else {
      out += item;
    }
  }
  out += url.substr(end);
  return out;
}

std::string url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '.' || u == '_' || u == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0x0f];
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace qz
