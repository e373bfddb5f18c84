#include "qzbacktest/run_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "testsupport/tempdir.h"

namespace qz::backtest {
namespace {

namespace fs = std::filesystem;

TEST(RunLock, OneHolderAtATimeAndTheFileGoesWithIt) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "qzbacktest.lock").string();
  const std::string mine = std::to_string(::getpid()) + "\n";
  long holder = -1;
  {
    auto first = RunLock::take(path, &holder);
    ASSERT_TRUE(first);
    EXPECT_EQ(testing::TempDir::read(path), mine);
    // flock locks belong to the open file, so a second taker in this
    // process is refused as another process would be.
    EXPECT_FALSE(RunLock::take(path, &holder));
    EXPECT_EQ(holder, ::getpid());
    EXPECT_EQ(testing::TempDir::read(path), mine);
  }
  EXPECT_FALSE(fs::exists(path));

  // A file left by a killed run holds no lock: the next run takes it over.
  dir.write("qzbacktest.lock", "99999\n");
  auto again = RunLock::take(path, &holder);
  ASSERT_TRUE(again);
  EXPECT_EQ(testing::TempDir::read(path), mine);
  // Moved, the lock stays held until its last owner goes.
  RunLock moved = std::move(*again);
  again.reset();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(RunLock::take(path, &holder));
}

TEST(RunLock, ALockFileThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  long holder = 0;
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.lock");
  for (const fs::path& p : {dir.path() / "missing" / "x.lock", dir.path() / "link.lock"}) {
    try {
      RunLock::take(p.string(), &holder);
      ADD_FAILURE() << p;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot create the lock file '" + p.string() + "'"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace qz::backtest
