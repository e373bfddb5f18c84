// The qzbacktest program end to end, as a process of its own in a copy of the
// sample: two runs in one folder, and stop signals in the middle of a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qzbacktest/optimizer/zip_archive.h"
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
// with `threads` set in both and the QuadReg run drawing `sets` sets.
struct SampleFolder {
  SampleFolder(const std::string& threads, const std::string& sets) {
    fs::copy(kSample / "data", dir.path() / "data", fs::copy_options::recursive);
    for (const char* ini : {"qzbacktest.ini", "qzbacktest_rebal.ini"}) {
      std::string text = testing::TempDir::read(kSample / ini);
      text = replace_all(text, "[test]\n", "[test]\nthreads = " + threads + "\n");
      dir.write(ini, replace_all(text, "max_combinations = 12\n", "max_combinations = " + sets + "\n"));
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

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

bool temporary_archive_in(const SampleFolder& f) {
  for (const auto& name : f.files())
    if (name.starts_with("qzbacktest.zip.")) return true;
  return false;
}

// The sample's QuadReg run and its rebalancing run started in one folder: the
// second is refused at once and writes nothing, the first ends as it would
// alone. Runs with another output name (the pieces of a split -r run) go on
// beside it.
TEST(Program, ASecondRunInTheFolderIsRefusedWhilePiecesRunBeside) {
  SampleFolder f("2", "12");
  // The first run prints more than its pipe holds: until the test reads on,
  // it waits in a print and keeps its lock.
  ChildProcess first({kProgram}, f.dir.path(), 4096);
  ASSERT_TRUE(first.read_until("Backtest for Corvane")) << first.output();
  const std::string pid = std::to_string(first.pid());
  EXPECT_EQ(testing::TempDir::read(f.dir.path() / "qzbacktest.lock"), pid + "\n");

  const auto second = testing::run_child({kProgram, "-c", "qzbacktest_rebal.ini"}, f.dir.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.output,
              HasSubstr("\nError - another qzbacktest run (pid " + pid + ") is using this folder"));
  EXPECT_THAT(second.output, Not(HasSubstr("Loading backtest config")));
  EXPECT_EQ(testing::TempDir::read(f.dir.path() / "qzbacktest.lock"), pid + "\n");

  const auto generate = testing::run_child({kProgram, "-g", "4", "-s", "2", "-o", "piece"}, f.dir.path());
  ASSERT_EQ(generate.status, 0) << generate.output;
  const auto piece = testing::run_child({kProgram, "-r", "piece_0001_a_in.csv", "-nof"}, f.dir.path());
  EXPECT_EQ(piece.status, 0) << piece.output;

  EXPECT_EQ(first.finish(), 0) << first.output();
  EXPECT_THAT(first.output(), HasSubstr("\nWhole test duration was "));
  EXPECT_THAT(f.files(),
              ::testing::ElementsAre("data", "piece_0000_a_in.csv", "piece_0001.zip",
                                     "piece_0001_end_out.csv", "qzbacktest.ini", "qzbacktest.log",
                                     "qzbacktest.zip", "qzbacktest_end_out.csv", "qzbacktest_rebal.ini"));
  // 12 sets' protocols in a, 9 in b, the parameter and result files, the
  // configuration and the final result.
  EXPECT_EQ(zip_entry_names((f.dir.path() / "qzbacktest.zip").string()).size(), 24u + 18u + 5u);
}

// SIGINT, SIGTERM and SIGHUP while a run of interval b writes its protocols, and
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
      {SIGINT, "Moving 12 files to zip archive"},
      {SIGTERM, "Moving 12 files to zip archive"},
      // A dropped ssh session.
      {SIGHUP, "Run B-0001 of"},
      {SIGHUP, "Moving 12 files to zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.moment) + " " + std::to_string(c.signum));
    // One thread: a run's first console line comes while it runs.
    SampleFolder f("1", "6");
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
    EXPECT_THAT(run.output(),
                HasSubstr(std::string("\nInterrupted by SIG") + sigabbrev_np(c.signum) + ": no further run"));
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

// A run started under nohup (SIGHUP ignored) is meant to outlive the session
// it was started from: the session's SIGHUP leaves it running to its end.
TEST(Program, AnIgnoredHangUpLeavesTheRunGoing) {
  SampleFolder f("1", "6");
  ChildProcess run({kProgram}, f.dir.path(),
                   {.pipe_bytes = 0, .held_by_file_modes = false, .limits = {}, .ignored_signals = {SIGHUP}});
  ASSERT_TRUE(run.read_until("Run A-0001 of")) << run.output();
  run.signal(SIGHUP);
  EXPECT_EQ(run.finish(), 0) << run.output();
  EXPECT_THAT(run.output(), Not(HasSubstr("Interrupted by")));
  EXPECT_THAT(run.output(), HasSubstr("\nWhole test duration was "));
  EXPECT_TRUE(fs::exists(f.dir.path() / "qzbacktest_end_out.csv"));
}

// Ctrl-C pressed again and again while the run stops: one clean stop, exit
// status 130, no lock left (once the handlers were put back before the lock
// was released, and a later signal killed the process with the lock on disk).
TEST(Program, RepeatedStopSignalsEndTheRunOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SampleFolder f("2", "6");
    ChildProcess run({kProgram}, f.dir.path());
    ASSERT_TRUE(run.read_until("Run A-0001 of")) << run.output();
    std::atomic<bool> ended{false};
    std::thread signals([&] {
      while (!ended) {
        run.signal(SIGINT);
        std::this_thread::yield();
      }
    });
    // Signals until the child has closed its output on its way out; it is
    // reaped only after the last one.
    EXPECT_FALSE(run.read_until("\nno such line\n"));
    ended = true;
    signals.join();
    const int status = run.finish();
    EXPECT_EQ(status, 130) << run.output();
    EXPECT_EQ(count_of(run.output(), "\nInterrupted by SIGINT"), 1u) << run.output();
    EXPECT_FALSE(fs::exists(f.dir.path() / "qzbacktest.lock"));
  }
}

// Address space the sanitizers reserve for themselves: a memory limit that
// the program's threads can run into would stop such a build at its start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QZ_SANITIZED 1
#endif
#endif

// A file-size limit (ulimit -f) that a protocol reaches: the write fails with
// its reason as any failed write does (status 1, what was kept named, the
// cut protocol removed), instead of SIGXFSZ killing the run mid-write.
TEST(Program, AFileSizeLimitIsAFailedWrite) {
  SampleFolder f("1", "4");
  const auto run = testing::run_child({kProgram}, f.dir.path(),
                                      {.pipe_bytes = 0,
                                       .held_by_file_modes = false,
                                       .limits = {{RLIMIT_FSIZE, 65536}},
                                       .ignored_signals = {}});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("' failed: File too large\n"));
  EXPECT_THAT(run.output, HasSubstr("\nThe run failed: its unfinished files were removed.\nKept on disk: "
                                    "qzbacktest_a_in.csv\n"));
  EXPECT_THAT(f.files(), ::testing::ElementsAre("data", "qzbacktest.ini", "qzbacktest.log",
                                                "qzbacktest_a_in.csv", "qzbacktest_rebal.ini"));
}

// Four threads under a memory limit that has room for one: the runs go on
// the threads the memory plan leaves room for (here the program's own), say
// so and give the results four threads give (once the second thread could
// not start and ended the run with "cannot start thread 2 of the 4 threads",
// after every set was drawn). Each thread's stack is 2 GiB (the stack limit)
// in 3.5 GiB of address space.
TEST(Program, ThreadsTheMemoryCannotHoldAreNotStartedAndTheRunGoesThrough) {
#ifdef QZ_SANITIZED
  GTEST_SKIP() << "the sanitizers' own address space does not fit the limit";
#else
  constexpr rlim_t kGiB = rlim_t{1} << 30;
  SampleFolder f("4", "8");
  const auto run = testing::run_child({kProgram}, f.dir.path(),
                                      {.pipe_bytes = 0,
                                       .held_by_file_modes = false,
                                       .limits = {{RLIMIT_STACK, 2 * kGiB}, {RLIMIT_AS, 7 * kGiB / 2}},
                                       .ignored_signals = {}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("\nWarning - 4 threads would take about 8448 MB beside the planned memory "
                        "(each a stack and memory of its own, about 2112 MB), more than the half "
                        "of the 3584 MB this process may use leaves: the runs go on 1 thread"));
  EXPECT_THAT(run.output, Not(HasSubstr("cannot start thread")));
  EXPECT_THAT(run.output, HasSubstr("\nbest: idx 7, rank_all 0.622 "));
#endif
}

// A candle folder that is a file, or one (or a candle file) the user may not
// read, is named with the system's reason, never as a missing file ("not
// found", "is not in <folder>"): the user would look for files that are
// there. Nothing is written. The child is held by the file modes (tests run
// as root).
TEST(Program, ACandleFolderThatCannotBeReadIsNamedWithTheSystemsReason) {
  const struct {
    const char* label;
    std::function<void(const testing::TempDir&)> spoil;
    const char* error;
  } cases[] = {
      {"data is a file",
       [](const testing::TempDir& d) {
         fs::remove_all(d.path() / "data");
         d.write("data", "");
       },
       "qzbacktest: error: candle file 'data/usdt_btc_1h.csv' cannot be read: 'data' is not a folder (Not a "
       "directory)\n"},
      {"data may not be read",
       [](const testing::TempDir& d) { fs::permissions(d.path() / "data", fs::perms::none); },
       "qzbacktest: error: candle file 'data/usdt_btc_1h.csv' cannot be read: Permission denied\n"},
      {"a file may not be read",
       [](const testing::TempDir& d) { fs::permissions(d.path() / "data/usdt_btc_1h.csv", fs::perms::none); },
       "qzbacktest: error: candle file 'data/usdt_btc_1h.csv' cannot be opened: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SampleFolder f("2", "2");
    c.spoil(f.dir);
    const auto before = f.files();
    const auto run = testing::run_child(
        {kProgram}, f.dir.path(),
        {.pipe_bytes = 0, .held_by_file_modes = true, .limits = {}, .ignored_signals = {}});
    std::error_code ec;
    fs::permissions(f.dir.path() / "data", fs::perms::owner_all, ec);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.error));
    EXPECT_THAT(run.output, Not(HasSubstr("not found")));
    std::vector<std::string> after = f.files();
    after.erase(std::remove(after.begin(), after.end(), "qzbacktest.log"), after.end());
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace qz
