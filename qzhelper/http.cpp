#include "qzhelper/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <mutex>

#include "qzhelper/config_error.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpError("libcurl could not be initialised");
  });
}

// What one transfer collects; libcurl's callbacks write into it.
struct Transfer {
  HttpReply* reply;
  std::size_t limit;
  bool too_large = false;
};

// Returning less than was offered makes libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* t = static_cast<Transfer*>(target);
  const std::size_t n = size * count;
  if (n > t->limit - t->reply->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->reply->body.append(data, n);
  return n;
}

// Header lines of every answer pass here, redirects and "100 Continue"
// included: a status line starts the list afresh, so the final answer's remain.
std::size_t append_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* headers = &static_cast<Transfer*>(target)->reply->headers;
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (starts_with(line, "HTTP/")) {
    headers->clear();
  } else if (headers->size() < 200) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      headers->emplace_back(strip(line.substr(0, colon)), strip(line.substr(colon + 1)));
  }
  return n;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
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

std::string HttpReply::header(std::string_view name) const {
  const std::string wanted = to_lower(name);
  for (const auto& [k, v] : headers) {
    if (to_lower(k) == wanted) return v;
  }
  return "";
}

// Idle handles, each an easy handle with a multi handle of its own that
// holds its connections (and its DNS and TLS session caches), so a request
// that takes a handle finds the connections of the requests before it. One
// handle serves one request at a time: threads never share one.
struct CurlHttpClient::Pool {
  struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  // More idle handles than threads that send at once serve no one.
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex;
  std::vector<Handle> idle;

  static void close(Handle h) {
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
  }
  Handle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        const Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handle h{curl_multi_init(), curl_easy_init()};
    if (!h.multi || !h.easy) {
      close(h);
      throw HttpError("libcurl could not create a request");
    }
    return h;
  }
  // The handle forgets the last request's options at once: they point into
  // that request's stack (error text, header list, sinks).
  void give_back(Handle h) {
    curl_easy_reset(h.easy);
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    close(h);
  }
  ~Pool() {
    for (Handle h : idle) close(h);
  }
};

namespace {

// Runs the transfer of `easy` on `multi`. With a cancel flag the wait for the
// network is cut into slices of 20 ms, so that the flag ends a waiting request
// (a long poll) at once.
CURLcode perform(CURLM* multi, CURL* easy, const std::atomic<bool>* cancel) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw HttpError("libcurl could not start a request");
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) result = m->data.result;
      }
      break;
    }
    if (cancel && cancel->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, cancel ? 20 : 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // A transfer taken off unfinished closes its connection.
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

CurlHttpClient::CurlHttpClient(HttpOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  init_curl_once();
}

CurlHttpClient::~CurlHttpClient() = default;

HttpReply CurlHttpClient::send(const HttpRequest& request) {
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [k, v] : request.headers) {
    curl_slist* next = curl_slist_append(list.get(), (k + ": " + v).c_str());
    if (!next) throw HttpError("libcurl could not add a header");
    // next heads the same list, which the old pointer is part of: hand it
    // over without freeing it.
    static_cast<void>(list.release());
    list.reset(next);
  }

  HttpReply reply;
  Transfer transfer{&reply, options_.max_body_bytes};
  char error[CURL_ERROR_SIZE] = {0};
  const Pool::Handle handle = pool_->take();
  struct GiveBack {
    Pool* pool;
    Pool::Handle handle;
    ~GiveBack() { pool->give_back(handle); }
  } give_back{pool_.get(), handle};
  CURL* c = handle.easy;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  const bool safe_method = request.method == "GET" || request.method == "HEAD";
  if (!safe_method && !request.repeatable) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Signals would make timeouts unsafe in a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const auto total = request.total_timeout.count() > 0 ? request.total_timeout : options_.total_timeout;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects);
  // A redirect never leaves TLS once a request started on it.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   starts_with(to_lower(request.url), "https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = perform(handle.multi, c, request.cancel);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpCancelled{};
  if (transfer.too_large) {
    throw HttpError("the answer's body is larger than the limit of " +
                    std::to_string(options_.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    for (const std::string& secret : options_.redact) {
      if (!secret.empty()) text = replace_all(text, secret, "***");
    }
    throw HttpError(strip_control(text) + " (curl error " + std::to_string(static_cast<int>(rc)) + ")");
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

bool is_cleartext_remote(std::string_view url) {
  if (!starts_with(to_lower(url.substr(0, 7)), "http://")) return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string host;
  if (starts_with(authority, "[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return true;
    host = std::string(authority.substr(1, close - 1));
  } else {
    host = to_lower(authority.substr(0, authority.find(':')));
  }
  if (host == "localhost") return false;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return !IN6_IS_ADDR_LOOPBACK(&v6);
  return true;
}

void require_private_address(std::string_view url, std::string_view section, std::string_view key,
                             std::string_view what) {
  if (!is_cleartext_remote(url)) return;
  throw ConfigError(
      "configuration: key '" + std::string(key) + "' in section [" + std::string(section) + "] is '" +
      strip_control(redact_url(url)) + "': " + std::string(what) +
      " would travel in clear; use https:// (http:// only for this machine: 127.0.0.1, ::1, localhost)");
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
