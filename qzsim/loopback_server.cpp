#include "qzsim/loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "qzhelper/http.h"
#include "qzhelper/strings.h"

namespace qz::sim {

std::string RecordedRequest::param(const std::string& name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

bool RecordedRequest::has_param(const std::string& name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return true;
  }
  return false;
}

std::vector<std::string> RecordedRequest::param_names() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : params) names.push_back(k);
  return names;
}

std::string RecordedRequest::header(const std::string& name) const {
  const std::string wanted = qz::to_lower(name);
  for (const auto& [k, v] : headers) {
    if (qz::to_lower(k) == wanted) return v;
  }
  return "";
}

namespace {

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> params;
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return params;
  for (const std::string& item : qz::split(std::string_view(target).substr(q + 1), "&")) {
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) {
      params.emplace_back(qz::url_decode(item), "");
    } else {
      params.emplace_back(qz::url_decode(item.substr(0, eq)), qz::url_decode(item.substr(eq + 1)));
    }
  }
  return params;
}

// Scripted answers for one path: handed out in turn, the last one repeated.
struct Script {
  std::vector<LoopbackAnswer> answers;
  std::size_t next = 0;
};

}  // namespace

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> finished{false};
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<RecordedRequest> recorded;
  std::map<std::pair<std::string, std::string>, Handler> handlers;  // (method, path)
  std::map<std::pair<std::string, std::string>, Handler> prefixed;  // (method, path prefix)
  std::map<std::string, Script> scripts;                            // path, any method

  // The answer to `r` (its path and parameters filled in from its target),
  // recorded first; the delay is the caller's to play.
  LoopbackAnswer answer_to(RecordedRequest r) {
    r.path = r.target.substr(0, r.target.find('?'));
    r.params = parse_query(r.target);
    LoopbackAnswer a(404, "", "text/plain");
    Handler handler;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(r);
      if (auto h = handlers.find({r.method, r.path}); h != handlers.end()) {
        handler = h->second;
      } else if (auto s = scripts.find(r.path); s != scripts.end() && !s->second.answers.empty()) {
        Script& script = s->second;
        a = script.answers[std::min(script.next, script.answers.size() - 1)];
        if (script.next < script.answers.size()) ++script.next;
      } else {
        std::size_t longest = 0;
        for (const auto& [key, h] : prefixed) {
          const auto& [method, prefix] = key;
          if (method == r.method && prefix.size() >= longest &&
              r.path.compare(0, prefix.size(), prefix) == 0) {
            longest = prefix.size();
            handler = h;
          }
        }
      }
    }
    // Outside the lock: a handler may take its time or look at the records.
    if (handler) a = handler(r);
    return a;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    r.remote_port = req.remote_port;
    const LoopbackAnswer a = answer_to(std::move(r));
    if (a.delay.count() > 0) {
      std::unique_lock lock(mutex);
      stopping_cv.wait_for(lock, a.delay, [this] { return stopping; });
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    res.set_content(a.body, a.content_type);
  }
};

LoopbackServer::LoopbackServer(int port) : impl_(std::make_unique<Impl>()) {
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
  impl_->server.Get(".*", serve);
  impl_->server.Post(".*", serve);
  impl_->server.Put(".*", serve);
  impl_->server.Delete(".*", serve);
  impl_->server.Patch(".*", serve);
  // A client keeps its connection for as many requests as it sends; one that
  // idles a second is closed, so that a client that outlives its server does
  // not hold the server's stop for long.
  impl_->server.set_keep_alive_max_count(1'000'000);
  impl_->server.set_keep_alive_timeout(1);
  // An answer goes out in several writes: without this, each waits for the
  // client's delayed acknowledgement of the one before (some 40 ms).
  impl_->server.set_tcp_nodelay(true);
  if (port > 0) {
    impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  }
  if (impl_->port <= 0) throw std::runtime_error("loopback server: cannot bind a port on 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->finished = true;
  });
  // A stop() before the accept loop runs would be lost and the destructor
  // would wait for ever: return only once the server runs.
  while (!impl_->server.is_running() && !impl_->finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

LoopbackAnswer LoopbackServer::answer_in_process(RecordedRequest request) {
  return impl_->answer_to(std::move(request));
}

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{method, path}] = std::move(handler);
}

void LoopbackServer::on_prefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->prefixed[{method, prefix}] = std::move(handler);
}

void LoopbackServer::answer(const std::string& path, LoopbackAnswer a) { script(path, {std::move(a)}); }

void LoopbackServer::script(const std::string& path, std::vector<LoopbackAnswer> answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path] = Script{std::move(answers), 0};
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> LoopbackServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

void LoopbackServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace qz::sim
