#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <zip.h>

#include "qzbacktest/driver.h"
#include "qzbacktest/optimizer/run_pool.h"
#include "qzbacktest/optimizer/zip_archive.h"
#include "qzhelper/console.h"
#include "qzhelper/ini.h"
#include "qzhelper/strings.h"
#include "qzstrat_quadreg/trend_cache.h"
#include "testsupport/capture.h"
#include "testsupport/driver_folder.h"
#include "testsupport/fakes.h"

namespace qz {
namespace {

// Entry names and contents of an archive, in archive order (the entries'
// time stamps are the files' own and differ from run to run).
std::vector<std::pair<std::string, std::string>> archive_content(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  zip_close(z);
  return out;
}

struct Outputs {
  int status;
  std::string console;
  std::string end_file;
  std::vector<std::pair<std::string, std::string>> archive;
};

Outputs run_with_threads(const std::string& threads,
                         std::size_t shared_fits_budget = DriverHooks::kSharedFitsBudget) {
  testing::DriverFolder f;
  f.write_ini({{"test", "threads", threads}, {"test", "max_combinations", "8"}});
  sim::ManualClock clock(1700000000.0);
  ScopedDefaultClock clock_guard(&clock);
  testing::RecordingSleeper sleeper;
  ScopedDefaultSleeper sleeper_guard(&sleeper);
  Outputs o;
  DriverHooks hooks;
  hooks.shared_fits_budget = shared_fits_budget;
  o.console = testing::stdout_of([&] { o.status = qzbacktest_main({"qzbacktest"}, hooks); });
  o.end_file = f.read("qzbacktest_end_out.csv");
  o.archive = archive_content((f.dir.path() / "qzbacktest.zip").string());
  return o;
}

// Without [test] threads (or with 0) the workers are as many as the CPUs the
// process may use: under `taskset -c 0` one, not one per core of the machine.
TEST(RunPool, TheDefaultThreadCountIsTheCpusTheProcessMayUse) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  for (const char* ini : {"[test]\n", "[test]\nthreads = 0\n"}) {
    BacktestConfigValues cfg;
    cfg.config = read_ini_string(ini);
    EXPECT_EQ(driver_internal::configured_threads(cfg), 1) << ini;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(RunPool, FourThreadsWriteWhatOneThreadWrites) {
  const Outputs one = run_with_threads("1");
  const Outputs four = run_with_threads("4");
  ASSERT_EQ(one.status, 0) << one.console;
  ASSERT_EQ(four.status, 0) << four.console;
  EXPECT_EQ(one.console, four.console);
  EXPECT_EQ(one.end_file, four.end_file);
  ASSERT_EQ(one.archive.size(), four.archive.size());
  EXPECT_GT(one.archive.size(), 20u);
  for (std::size_t k = 0; k < one.archive.size(); ++k) {
    EXPECT_EQ(one.archive[k].first, four.archive[k].first);
    // The configurations differ in their threads setting only.
    if (one.archive[k].first == "qzbacktest.ini")
      EXPECT_EQ(replace_all(one.archive[k].second, "threads = 1", "threads = 4"), four.archive[k].second);
    else
      EXPECT_TRUE(one.archive[k].second == four.archive[k].second) << one.archive[k].first;
  }
}

// The sets of an interval share their trend searches (shared_fits.h): with
// sharing off, with a store too small for an interval's results, at one
// thread and at four, every output and the searches' counters are the same.
TEST(RunPool, SharedTrendSearchesChangeNoOutput) {
  auto counted = [] { return quadreg::get_cache_stats(); };
  auto before = counted();
  const Outputs plain = run_with_threads("1", 0);
  ASSERT_EQ(plain.status, 0) << plain.console;
  const auto plain_counts = std::pair{counted().first - before.first, counted().second - before.second};
  EXPECT_GT(plain_counts.first, 0);
  const struct {
    const char* threads;
    std::size_t budget;
  } cases[] = {{"1", DriverHooks::kSharedFitsBudget},
               {"4", DriverHooks::kSharedFitsBudget},
               {"1", 20000},
               {"4", 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " threads, budget " + std::to_string(c.budget));
    before = counted();
    const Outputs shared = run_with_threads(c.threads, c.budget);
    EXPECT_EQ(counted().first - before.first, plain_counts.first);
    EXPECT_EQ(counted().second - before.second, plain_counts.second);
    // The memory plan counts the store the sets share: its line differs.
    const auto without_plan = [](const std::string& console) {
      const std::size_t at = console.find("\nParameter sets: ");
      return at == std::string::npos ? console
                                     : console.substr(0, at) + console.substr(console.find('\n', at + 1));
    };
    EXPECT_EQ(without_plan(shared.console), without_plan(plain.console));
    EXPECT_NE(shared.console.find("\nParameter sets: "), std::string::npos);
    EXPECT_EQ(shared.end_file, plain.end_file);
    ASSERT_EQ(shared.archive.size(), plain.archive.size());
    for (std::size_t k = 0; k < plain.archive.size(); ++k) {
      EXPECT_EQ(shared.archive[k].first, plain.archive[k].first);
      // The configurations differ in their threads setting only.
      const std::string text = replace_all(shared.archive[k].second, "threads = 4", "threads = 1");
      EXPECT_TRUE(text == plain.archive[k].second) << plain.archive[k].first;
    }
  }
}

TEST(RunPool, PrintCaptureIsPerThread) {
  std::string mine;
  std::string printed = testing::stdout_of([&] {
    ScopedPrintCapture capture(mine);
    print("captured");
    print_raw("kept lines\n");
    std::thread([] {
      print("other thread");
      print_raw("raw\n");
    }).join();
  });
  EXPECT_EQ(mine, "captured\nkept lines\n");
  EXPECT_EQ(printed, "other thread\nraw\n");
}

}  // namespace
}  // namespace qz
