// The qzbacktest program end to end, as a process of its own in a copy of the
// sample: stop signals in the middle of a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "qzbacktest/run_files.h"
#include "qzhelper/strings.h"
#include "testsupport/child_process.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProgram = QZBACKTEST_PROGRAM;
const fs::path kSample = fs::path(QZ_SOURCE_DIR) / "sample";

// A copy of sample/ (candles and the QuadReg and rebalancing configurations),
// with `threads` set in both.
struct SampleFolder {
  explicit SampleFolder(const std::string& threads) {
    fs::copy(kSample / "data", dir.path() / "data", fs::copy_options::recursive);
    for (const char* ini : {"qzbacktest.ini", "qzbacktest_rebal.ini"}) {
      const std::string text = testing::TempDir::read(kSample / ini);
      dir.write(ini, replace_all(text, "[test]\n", "[test]\nthreads = " + threads + "\n"));
    }
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir;
};

bool temporary_archive_in(const SampleFolder& f) {
  for (const auto& name : f.files())
    if (name.starts_with("qzbacktest.zip.")) return true;
  return false;
}

// SIGINT and SIGTERM while a run of interval b writes its protocols, and
// while interval a's protocols go into the archive: the program ends with
// 128 + the signal, says what it kept, and leaves neither a temporary archive
// nor a protocol cut short.
TEST(Program, AStopSignalLeavesNoDebris) {
  const struct {
    int signum;
    const char* moment;  // the console line after which the signal is sent
  } cases[] = {
      {SIGINT, "Run B-0001 of"},
      {SIGTERM, "Run B-0001 of"},
      {SIGINT, "Moving 24 files to zip archive"},
      {SIGTERM, "Moving 24 files to zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.moment) + " " + std::to_string(c.signum));
    // One thread: a run's first console line comes while it runs.
    SampleFolder f("1");
    ChildProcess run({kProgram}, f.dir.path());
    ASSERT_TRUE(run.read_until(c.moment)) << run.output();
    // The archive's temporary file appears once libzip writes it: the signal
    // then comes in the middle of the writing.
    if (std::string(c.moment).starts_with("Moving")) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!temporary_archive_in(f) && !fs::exists(f.dir.path() / "qzbacktest.zip")) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no archive written";
      }
    }
    run.signal(c.signum);
    EXPECT_EQ(run.finish(), 128 + c.signum) << run.output();
    EXPECT_THAT(run.output(), HasSubstr(std::string("\nInterrupted by ") +
                                        (c.signum == SIGINT ? "SIGINT" : "SIGTERM") + ": no further run"));
    EXPECT_THAT(run.output(), HasSubstr("\nKept on disk: qzbacktest_a_in.csv, qzbacktest_a_out.csv"));
    EXPECT_FALSE(temporary_archive_in(f));
    for (const auto& name : f.files()) {
      EXPECT_NE(name, "qzbacktest.lock");
      // A protocol on disk is a finished run's: its log ends with the coin
      // results, and its CSV is there beside it.
      if (name.starts_with("qzbacktest__") && name.ends_with(".log")) {
        EXPECT_THAT(testing::TempDir::read(f.dir.path() / name), HasSubstr("\nCoin Results:\n")) << name;
        EXPECT_TRUE(fs::exists(f.dir.path() / replace_all(name, ".log", ".csv"))) << name;
      }
    }
    if (fs::exists(f.dir.path() / "qzbacktest.zip")) {
      EXPECT_NO_THROW(zip_entry_names((f.dir.path() / "qzbacktest.zip").string()));
    }
  }
}

}  // namespace
}  // namespace qz
