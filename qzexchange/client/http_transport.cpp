#include "qzexchange/client/http_transport.h"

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

struct Sink {
  std::string* body;
  std::size_t cap;
  bool too_big = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const std::size_t n = size * count;
  if (sink->body->size() + n > sink->cap) {
    sink->too_big = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, n);
  return n;
}

std::size_t append_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* headers = static_cast<HttpHeaders*>(target);
  const std::size_t n = size * count;
  if (headers->size() < 200) {
    std::string_view line(data, n);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) headers->emplace_back(strip(line.substr(0, colon)), strip(line.substr(colon + 1)));
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  const std::string wanted = to_lower(name);
  for (const auto& [k, v] : headers) {
    if (to_lower(k) == wanted) return v;
  }
  return "";
}

CurlTransport::CurlTransport(TransportOptions options) : options_(options) { init_curl_once(); }

HttpReply CurlTransport::send(const HttpRequest& request) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("libcurl could not create a request");
  CURL* c = curl.get();
  HttpReply reply;
  Sink sink{&reply.body, options_.max_body_bytes};
  char error[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [k, v] : request.headers) {
    curl_slist* next = curl_slist_append(list.get(), (k + ": " + v).c_str());
    if (!next) throw HttpError("libcurl could not add a header");
    list.release();
    list.reset(next);
  }

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);

  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_big) {
    throw HttpError("answer larger than " + std::to_string(options_.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    throw HttpError(strip_control(text) + " (curl error " + std::to_string(static_cast<int>(rc)) + ")");
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace qz
