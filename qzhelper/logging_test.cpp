#include "qzhelper/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qzhelper/localtime.h"
#include "qzhelper/strings.h"
#include "qzsim/clock.h"
#include "testsupport/tempdir.h"

namespace {

using ::testing::ElementsAre;

// The lines of a log file, each checked for the time stamp and cut after it.
std::vector<std::string> lines_after_stamp(const std::filesystem::path& file) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}  )");
  std::vector<std::string> out;
  for (const std::string& line : qz::split(qz::testing::TempDir::read(file), "\n")) {
    if (line.empty()) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << "no time stamp: " << line;
    out.push_back(m.empty() ? line : m.suffix().str());
  }
  return out;
}

class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override { qz::shutdown_logging(); }
  qz::testing::TempDir dir;
};

TEST_F(LoggingTest, ChannelsWriteTheFileFormatFilteredByLevel) {
  auto early = qz::logger("early");  // made before set-up: must still reach the file
  early->warn("before set-up: dropped");
  auto file = dir.path() / "bot.log";
  qz::setup_file_logging(file.string(), qz::LogLevel::info);

  early->debug("below the level");
  early->info("info line");
  qz::logger("late")->warn("warning line {0} {}");  // braces are text, not a format
  qz::logger("late")->error("error line");
  qz::shutdown_logging();
  early->error("after shut-down: dropped");

  EXPECT_THAT(lines_after_stamp(file),
              ElementsAre("INFO: info line", "WARNING: warning line {0} {}", "ERROR: error line"));
  EXPECT_EQ(qz::logger("early"), early);  // one channel per name
}

TEST_F(LoggingTest, DebugLevelAndAppendingToAnExistingFile) {
  auto file = dir.write("bot.log", "2024-01-01 00:00:00,000  INFO: old line\n");
  qz::setup_file_logging(file.string(), qz::LogLevel::debug);
  qz::logger("qzhelper")->debug("debug line");
  qz::shutdown_logging();
  EXPECT_THAT(lines_after_stamp(file), ElementsAre("INFO: old line", "DEBUG: debug line"));
}

// Log rotation by copy and truncation (logrotate's copytruncate, what
// docs/going-live.md sets up): the bot keeps writing to its open file, and the
// next line starts the emptied file, with no gap of zero bytes before it.
TEST_F(LoggingTest, ALogCopiedAndTruncatedGoesOnAtItsStart) {
  auto file = dir.path() / "bot.log";
  qz::setup_file_logging(file.string(), qz::LogLevel::info);
  qz::logger("qzbot")->info("before the rotation");
  std::filesystem::copy_file(file, dir.path() / "bot.log.1");
  std::filesystem::resize_file(file, 0);
  qz::logger("qzbot")->info("after the rotation");
  qz::shutdown_logging();
  EXPECT_THAT(lines_after_stamp(file), ElementsAre("INFO: after the rotation"));
  EXPECT_EQ(qz::testing::TempDir::read(file).find('\0'), std::string::npos);
  EXPECT_THAT(lines_after_stamp(dir.path() / "bot.log.1"), ElementsAre("INFO: before the rotation"));
}

// A watch sees every line the file gets, at the file's level, through a
// rotation and across a second set-up (the bot's restart), and nothing
// once it is gone.
TEST_F(LoggingTest, AWatchSeesTheLinesTheFileGetsWhateverBecomesOfTheFile) {
  std::vector<std::string> seen;
  auto file = dir.path() / "bot.log";
  {
    qz::LogWatch watch([&](qz::LogLevel level, std::string_view message) {
      seen.push_back((level == qz::LogLevel::info ? "INFO: " : "OTHER: ") + std::string(message));
    });
    qz::setup_file_logging(file.string(), qz::LogLevel::info);
    qz::logger("qzbot")->debug("below the level");
    qz::logger("qzbot")->info("before the rotation");
    std::filesystem::resize_file(file, 0);
    qz::logger("qzbot")->warn("after the rotation\nforged");
    qz::shutdown_logging();
    qz::logger("qzbot")->info("after shut-down: dropped");
    qz::setup_file_logging(file.string(), qz::LogLevel::info);
    qz::logger("qzbot")->info("after the restart");
  }
  qz::logger("qzbot")->info("after the watch");
  EXPECT_THAT(seen, ElementsAre("INFO: before the rotation", "OTHER: after the rotationforged",
                                "INFO: after the restart"));
}

TEST_F(LoggingTest, WarningLevelDropsInformation) {
  auto file = dir.path() / "qzbacktest.log";
  qz::setup_file_logging(file.string(), qz::LogLevel::warning);
  qz::logger("qzstrat")->info("dropped");
  qz::logger("qzstrat")->warn("kept");
  qz::shutdown_logging();
  EXPECT_THAT(lines_after_stamp(file), ElementsAre("WARNING: kept"));
}

TEST_F(LoggingTest, ControlCharactersCannotSplitOrForgeLines) {
  auto file = dir.path() / "bot.log";
  qz::setup_file_logging(file.string(), qz::LogLevel::debug);
  qz::logger("qztelegram")->info("chat: hi\n2024-01-01 00:00:00,000  ERROR: forged\r\x1b[2J\t!");
  qz::shutdown_logging();
  EXPECT_THAT(lines_after_stamp(file),
              ElementsAre("INFO: chat: hi2024-01-01 00:00:00,000  ERROR: forged[2J!"));
}

TEST_F(LoggingTest, LinesFromSeveralThreadsStayWhole) {
  auto file = dir.path() / "bot.log";
  qz::setup_file_logging(file.string(), qz::LogLevel::debug);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      auto log = qz::logger("thread" + std::to_string(t));
      for (int i = 0; i < 200; ++i) log->info(std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  qz::shutdown_logging();
  auto lines = lines_after_stamp(file);
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines)
    EXPECT_THAT(line, ::testing::MatchesRegex("INFO: (a{50}|b{50}|c{50}|d{50})"));
}

TEST_F(LoggingTest, TimeStampIsLocalTimeWithMilliseconds) {
  auto file = dir.path() / "bot.log";
  // The lines are stamped from the system clock rounded to the millisecond;
  // std::time() may read a coarse clock that lags it by a few milliseconds
  // across a second's edge, and the rounding may reach the next second.
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  std::time_t before = now();
  qz::setup_file_logging(file.string(), qz::LogLevel::debug);
  qz::logger("qzhelper")->info("x");
  qz::shutdown_logging();
  std::time_t after = now();
  std::string content = qz::testing::TempDir::read(file);
  auto stamp = [](std::time_t t) {
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return std::string(buf);
  };
  std::string head = content.substr(0, 19);
  EXPECT_TRUE(head == stamp(before) || head == stamp(after) || head == stamp(after + 1)) << content;
  EXPECT_EQ(content[19], ',');
}

// A run on simulated time stamps its lines with that time, to the millisecond,
// as it moves on.
TEST_F(LoggingTest, GivenClockStampsTheLines) {
  auto file = dir.path() / "bot.log";
  qz::sim::ManualClock clock(1577836800.25);  // 2020-01-01 00:00:00 UTC
  qz::setup_file_logging(file.string(), qz::LogLevel::debug, &clock);
  qz::logger("qzbot")->info("first");
  clock.advance(3600.5);
  qz::logger("qzbot")->info("second");
  qz::shutdown_logging();
  const std::string expected =
      qz::format_localtime(std::int64_t{1577836800}, "%Y-%m-%d %H:%M:%S") + ",250  INFO: first\n" +
      qz::format_localtime(std::int64_t{1577840400}, "%Y-%m-%d %H:%M:%S") + ",750  INFO: second\n";
  EXPECT_EQ(qz::testing::TempDir::read(file), expected);
}

}  // namespace
