#include "qzhelper/logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "qzhelper/clock.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
  }
  return spdlog::level::debug;
}

// The level names of the log file ("WARNING", not spdlog's "warning").
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      default:
        name = "CRITICAL";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

// The message without control characters: texts from outside (chat words,
// exchange answers) must not break a log line in two or forge another one.
class CleanMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string clean = strip_control(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(clean.data(), clean.data() + clean.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<CleanMessageFlag>();
  }
};

// Hands every line on with the time of the given clock in place of the time
// spdlog took when the line was logged.
class ClockStampSink : public spdlog::sinks::sink {
 public:
  ClockStampSink(std::shared_ptr<spdlog::sinks::sink> inner, const Clock& clock)
      : inner_(std::move(inner)), clock_(clock) {}
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::details::log_msg stamped(msg);
    const std::chrono::duration<double> since_epoch(clock_.now());
    // To the millisecond the line shows: a finer unit is beyond a double's
    // digits at today's epoch seconds.
    stamped.time =
        std::chrono::system_clock::time_point(std::chrono::round<std::chrono::milliseconds>(since_epoch));
    inner_->log(stamped);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override { inner_->set_formatter(std::move(f)); }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  const Clock& clock_;
};

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return LogLevel::debug;
    case spdlog::level::info:
      return LogLevel::info;
    case spdlog::level::warn:
      return LogLevel::warning;
    default:
      return LogLevel::error;
  }
}

// Hands each line's level and clean message to a LogWatch's watcher.
class WatchSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WatchSink(LogWatch::Watcher watcher) : watcher_(std::move(watcher)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    watcher_(from_spdlog(msg.level), strip_control(std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  LogWatch::Watcher watcher_;
};

// All channels write through one distributing sink; it holds the log file
// once setup_file_logging has run and nothing before, so early lines are
// dropped, and the sinks of the LogWatch objects that live.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> watches;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> channels;
  spdlog::level::level_enum level = spdlog::level::off;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string("\n"));
  f->add_flag<LevelNameFlag>('Q');
  f->add_flag<CleanMessageFlag>('V');
  // "2024-01-31 13:05:09,123  WARNING: text"
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e  %Q: %V");
  return f;
}

}  // namespace

void setup_file_logging(const std::string& path, LogLevel level, const Clock* clock) {
  // The file is appended to, so a restart keeps the old lines; a file that
  // cannot be opened throws spdlog::spdlog_ex naming it.
  auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
  file->set_formatter(make_formatter());
  std::shared_ptr<spdlog::sinks::sink> sink = file;
  if (clock != nullptr) sink = std::make_shared<ClockStampSink>(file, *clock);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks = {sink};
  sinks.insert(sinks.end(), r.watches.begin(), r.watches.end());
  r.sink->set_sinks(std::move(sinks));
  r.level = to_spdlog(level);
  for (auto& [name, channel] : r.channels) channel->set_level(r.level);
}

void shutdown_logging() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink->flush();
  r.sink->set_sinks(r.watches);
  r.level = spdlog::level::off;
  for (auto& [name, channel] : r.channels) channel->set_level(r.level);
}

std::shared_ptr<spdlog::logger> logger(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.channels.find(name);
  if (it != r.channels.end()) return it->second;
  auto channel = std::make_shared<spdlog::logger>(std::string(name), r.sink);
  channel->set_level(r.level);
  // Every line reaches the file at once, so a crash or a reader of the file
  // (the bot's "showlog") sees everything written so far.
  channel->flush_on(spdlog::level::trace);
  r.channels.emplace(std::string(name), channel);
  return channel;
}

LogWatch::LogWatch(Watcher watcher) : sink_(std::make_shared<WatchSink>(std::move(watcher))) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.watches.push_back(sink_);
  r.sink->add_sink(sink_);
}

LogWatch::~LogWatch() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink->remove_sink(sink_);
  std::erase(r.watches, sink_);
}

}  // namespace qz
