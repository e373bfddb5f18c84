/*
 * Checks read_regular_file against real files, links, a FIFO and a device made in a temporary
 * folder. Failures are compared by their full message through error_of, so a change of wording in
 * the reader breaks these tests.
 */
#include "qzhelper/bounded_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testsupport/tempdir.h"

namespace qz {
namespace {

using testing::TempDir;

std::string error_of(const std::string& path, std::size_t max_bytes = kMaxInputFileBytes) {
  try {
    read_regular_file(path, "secrets file 's.ini'", max_bytes);
  } catch (const InputError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ReadRegularFile, ReadsAFileOrALinkToOneUpToTheLimit) {
  TempDir dir;
  // The explicit length of 4 keeps the NUL and what follows it; the content is then exactly 4
  // bytes, so a limit of 4 passes and a limit of 3 is refused.
  const auto file = dir.write("a.ini", std::string("x\0y\n", 4));
  EXPECT_EQ(read_regular_file(file, "f", 4), std::string("x\0y\n", 4));
  std::filesystem::create_symlink(file, dir.path() / "link.ini");
  EXPECT_EQ(read_regular_file(dir.path() / "link.ini", "f"), std::string("x\0y\n", 4));
  EXPECT_EQ(read_regular_file(dir.write("empty", ""), "f"), "");
  EXPECT_EQ(error_of(file, 3), "secrets file 's.ini' is larger than the limit of 3 bytes");
}

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path() / "fifo";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "endless");
  EXPECT_EQ(error_of(dir.path()), "secrets file 's.ini' is not a regular file");
  EXPECT_EQ(error_of(fifo), "secrets file 's.ini' is not a regular file");  // and does not block
  EXPECT_EQ(error_of(dir.path() / "endless"), "secrets file 's.ini' is not a regular file");
  EXPECT_EQ(error_of(dir.path() / "missing"), "cannot open secrets file 's.ini': No such file or directory");
}

}  // namespace
}  // namespace qz
