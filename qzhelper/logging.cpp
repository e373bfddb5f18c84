// PLACEHOLDER: being written.
#include "qzhelper/logging.h"

#include <spdlog/sinks/null_sink.h>

namespace qz {
void setup_file_logging(const std::string&, LogLevel) {}
void shutdown_logging() {}
std::shared_ptr<spdlog::logger> logger(std::string_view name) {
  return std::make_shared<spdlog::logger>(std::string(name), std::make_shared<spdlog::sinks::null_sink_mt>());
}
}  // namespace qz
