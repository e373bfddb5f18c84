// Logging into the program's one log file, in the format
//   "YYYY-MM-DD HH:MM:SS,mmm  LEVEL: message"  (levels DEBUG, INFO, WARNING, ERROR).
// Each library logs through its own named channel; until the program calls
// setup_file_logging the channels drop everything.
//   qz::setup_file_logging("qzbot.log", qz::LogLevel::debug);
//   qz::logger("qzhelper")->warn("Error - ...");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace qz {

class Clock;

enum class LogLevel { debug, info, warning, error };

// Lines are stamped with the wall clock; a program on simulated time (the
// paper demo) passes its clock, which must outlive the logging, so its log
// speaks of the same hours as its chat.
void setup_file_logging(const std::string& path, LogLevel level, const Clock* clock = nullptr);
// Drops the file sink again (tests; program end).
void shutdown_logging();
// The named channel; created on first use and shared afterwards.
std::shared_ptr<spdlog::logger> logger(std::string_view name);

// While it lives, also hands every line the channels write to the log file
// to `watcher`: its level and its message as the file shows it (without
// stamp and level). Kept across setup_file_logging and shutdown_logging.
// What a program learns this way stays true whatever becomes of the file (a
// log rotation with copytruncate empties it).
//   qz::LogWatch watch([&](qz::LogLevel, std::string_view message) { ... });
class LogWatch {
 public:
  using Watcher = std::function<void(LogLevel level, std::string_view message)>;
  explicit LogWatch(Watcher watcher);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace qz
