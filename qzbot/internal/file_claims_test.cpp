#include "qzbot/internal/file_claims.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz::bot {
namespace {

// What a claim refuses with, or nothing when it is granted.
template <class Fn>
std::optional<std::string> refusal(Fn&& fn) {
  try {
    fn();
  } catch (const ClaimRefused& r) {
    return r.text;
  }
  return std::nullopt;
}

// One bot per store: a second lock, even in the same process, is refused
// with the first one's process id and the store's folder; once the first
// is gone the store is free again. The lock file names the locking process.
TEST(StoreLock, ASecondBotOnOneStoreIsRefusedWithTheFirstOnesProcessAndFolder) {
  testing::TempDir dir;
  testing::ScopedWorkingDir cwd(dir.path());
  const std::string folder = std::filesystem::current_path().string();
  const std::string pid = std::to_string(::getpid());
  {
    StoreLock first("candles.db");
    EXPECT_EQ(testing::TempDir::read(dir.path() / "candles.db.lock"), pid + "\n");
    const auto text = refusal([] { StoreLock second("candles.db"); });
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "\nError - another bot (process " + pid + ") runs on the store 'candles.db' in the folder '" +
                  folder +
                  "': one store serves one bot. Stop that bot first, or give this one a store of its own "
                  "(key dbfile of section [database])");
    // Another store in the same folder is another bot's.
    EXPECT_FALSE(refusal([] { StoreLock other("other.db"); }));
  }
  EXPECT_FALSE(refusal([] { StoreLock again("candles.db"); }));
  EXPECT_FALSE(refusal([&] { StoreLock absolute((dir.path() / "candles.db").string()); }));
}

// The lock belongs to the store file itself: a second bot that reaches it
// by a symbolic link, a hard link or another spelling of its path is
// refused as one that names it alike; the refusal names the store the link
// leads to, and the first bot's process where its lock file tells it.
TEST(StoreLock, TheLockBelongsToTheStoreWhateverPathReachesIt) {
  testing::TempDir dir;
  testing::ScopedWorkingDir cwd(dir.path());
  const std::string folder = std::filesystem::current_path().string();
  const std::string pid = std::to_string(::getpid());
  dir.write("candles.db", "");
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_symlink(dir.path() / "candles.db", dir.path() / "sub" / "link.db");
  std::filesystem::create_hard_link(dir.path() / "candles.db", dir.path() / "hard.db");
  const std::string tail =
      "': one store serves one bot. Stop that bot first, or give this one a store of its own (key dbfile of "
      "section [database])";
  struct Case {
    std::string first, second, text;
  };
  const Case cases[] = {
      {"candles.db", "sub/link.db",
       "\nError - another bot (process " + pid + ") runs on the store 'candles.db' in the folder '" + folder +
           tail},
      {"sub/link.db", "candles.db",
       "\nError - another bot (process " + pid + ") runs on the store 'candles.db' in the folder '" + folder +
           tail},
      {"candles.db", "sub/../hard.db",
       "\nError - another bot runs on the store 'hard.db' in the folder '" + folder + tail},
      {"hard.db", "./candles.db",
       "\nError - another bot runs on the store 'candles.db' in the folder '" + folder + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    StoreLock first(c.first);
    EXPECT_EQ(refusal([&] { StoreLock second(c.second); }), c.text);
  }
}

// A folder where the bot keeps a file is named as such: the store's lock
// file, or the store itself.
TEST(StoreLock, AFolderInPlaceOfTheStoreOrItsLockFileIsNamed) {
  testing::TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directory(dir.path() / "candles.db.lock");
  std::filesystem::create_directory(dir.path() / "folder.db");
  EXPECT_EQ(refusal([&] { StoreLock lock(d + "/candles.db"); }),
            "\nError - '" + d +
                "/candles.db.lock' is a folder, not a file: the bot keeps the lock of its store '" + d +
                "/candles.db' (key dbfile of section [database]) there. Remove the folder, or name another "
                "file in the configuration");
  EXPECT_EQ(refusal([&] { StoreLock lock(d + "/folder.db"); }),
            "\nError - '" + d + "/folder.db' is a folder, not a file: the bot keeps its store '" + d +
                "/folder.db' (key dbfile of section [database]) and the store's lock there. Remove the "
                "folder, or name another file in the configuration");
}

// The words for a file the bot cannot write name what is in the way: a
// folder that does not exist, a file that cannot be written, else its folder.
TEST(FileClaims, AnUnwritableFileIsNamedByWhatIsInTheWay) {
  testing::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("qzbot.log", "");
  const std::string role = "its log 'x' (key botlog of section [common])";
  struct Case {
    std::string file;
    int err;
    std::string text;
  };
  const Case cases[] = {
      {d + "/missing/qzbot.log", ENOENT,
       "\nError - the folder '" + d + "/missing' does not exist: the bot keeps " + role +
           " there. Create it, or name another file in the configuration"},
      {d + "/qzbot.log", EACCES,
       "\nError - the file '" + d + "/qzbot.log' cannot be written (Permission denied): the bot keeps " +
           role + " there. Let the bot's user write it, or name another file in the configuration"},
      {d + "/new.log", EROFS,
       "\nError - the folder '" + d + "' cannot be written (Read-only file system): the bot keeps " + role +
           " there. Start the bot in a folder it may write, or name another file in the configuration"},
  };
  for (const Case& c : cases) EXPECT_EQ(unwritable_text(c.file, c.err, role), c.text);
  EXPECT_EQ(
      refusal([&] { claim_log_file(d + "/missing/qzbot.log"); }),
      "\nError - the folder '" + d + "/missing' does not exist: the bot keeps its log '" + d +
          "/missing/qzbot.log' (key botlog of section [common]) there. Create it, or name another file in "
          "the configuration");
  EXPECT_FALSE(refusal([&] { claim_log_file(d + "/qzbot.log"); }));
}

}  // namespace
}  // namespace qz::bot
