// What the libraries log during a test, messages only.
//   qz::testing::LoggedLines log;  ...;  EXPECT_THAT(log.take(), Contains("INFO: ..."));
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qzhelper/logging.h"
#include "testsupport/tempdir.h"

namespace qz::testing {

// Collects what the libraries log from construction to take(), messages only
// (date and level cut off: "INFO: " and "WARNING: " stay as a prefix).
class LoggedLines {
 public:
  LoggedLines() { setup_file_logging((dir_.path() / "test.log").string(), LogLevel::debug); }
  ~LoggedLines() { shutdown_logging(); }
  LoggedLines(const LoggedLines&) = delete;
  LoggedLines& operator=(const LoggedLines&) = delete;

  std::vector<std::string> take() {
    shutdown_logging();
    std::vector<std::string> lines;
    const std::string text = TempDir::read(dir_.path() / "test.log");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // "YYYY-MM-DD HH:MM:SS,mmm  LEVEL: message"
      if (line.size() > 25) line = line.substr(25);
      lines.push_back(line);
      start = end + 1;
    }
    std::filesystem::remove(dir_.path() / "test.log");
    setup_file_logging((dir_.path() / "test.log").string(), LogLevel::debug);
    return lines;
  }

 private:
  TempDir dir_;
};

}  // namespace qz::testing
