#include "qzhelper/filetail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qzhelper/bounded_file.h"
#include "qzhelper/pyformat.h"
#include "testsupport/capture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(FileTail, Table) {
  struct Case {
    const char* what;
    std::string content;
    std::int64_t linecount;
    Lines expected;
  };
  const Case cases[] = {
      {"short file, more lines than asked", "a\nb\nc\nd\n", 2, {"c\n", "d\n"}},
      {"short file, fewer lines than asked", "a\nb\n", 5, {"a\n", "b\n"}},
      {"no final line end", "a\nb", 5, {"a\n", "b"}},
      {"CR LF and lone CR end lines", "a\r\nb\rc\r\n", 5, {"a\n", "b\n", "c\n"}},
      {"empty lines count", "a\n\n\nb\n", 3, {"\n", "\n", "b\n"}},
      {"empty file", "", 3, {}},
      // linecount x 400 bytes exactly: read from the start.
      {"exactly the window", "A" + repeat('x', 398) + "\n", 1, {"A" + repeat('x', 398) + "\n"}},
      // One byte more: the first byte is outside the window, the cut line stays
      // since no more than linecount lines were read.
      {"one byte over the window", "A" + repeat('x', 399) + "\n", 1, {repeat('x', 399) + "\n"}},
      // The cut first line is dropped when the window holds more lines than asked.
      {"cut line dropped",
       "A" + repeat('x', 398) + "\n" + repeat('y', 399) + "\n" + "z\n",
       2,
       {repeat('y', 399) + "\n", "z\n"}},
      // Long lines: fewer lines than asked, the first one cut by the window.
      {"long lines",
       repeat('a', 499) + "\n" + repeat('b', 499) + "\n" + repeat('c', 499) + "\n",
       2,
       {repeat('b', 299) + "\n", repeat('c', 499) + "\n"}},
      // Window starting exactly at a line start: no cut line.
      {"window at a line start",
       repeat('a', 99) + "\n" + repeat('b', 399) + "\n",
       1,
       {repeat('b', 399) + "\n"}},
      // Window starting between CR and LF: the LF alone is an empty line.
      {"window between CR and LF",
       repeat('a', 9) + "\r\n" + repeat('b', 797) + "\r\n",
       2,
       {"\n", repeat('b', 797) + "\n"}},
      // A character cut by the window, and bytes that are no UTF-8, become U+FFFD.
      {"cut UTF-8 character",
       "\xC3\xA9" + repeat('x', 398) + "\n",
       1,
       {"\xEF\xBF\xBD" + repeat('x', 398) + "\n"}},
      {"invalid bytes", "caf\xE9\n", 1, {"caf\xEF\xBF\xBD\n"}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write("f.txt", c.content);
    Lines lines;
    testing::stdout_of([&] { lines = hlpr_loadlastlines(path.string(), c.linecount); });
    EXPECT_EQ(lines, c.expected) << c.what;
  }
}

TEST(FileTail, PrintsSizeAndLineCount) {
  testing::TempDir dir;
  const std::string path = dir.write("log.txt", "one\r\ntwo\r\nthree\r\n").string();
  EXPECT_EQ(testing::stdout_of([&] { hlpr_loadlastlines(path, 2); }),
            pyfmt("hlpr_loadlastlines: file '{}' hast size of 17 bytes\n", path) +
                "hlpr_loadlastlines: having now 2 lines\n");
}

TEST(FileTail, NoLinesAskedTouchesNoFile) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing.log").string();
  for (std::int64_t n : {0, -1}) {
    Lines lines{"x"};
    EXPECT_EQ(testing::stdout_of([&] { lines = hlpr_loadlastlines(missing, n); }), "");
    EXPECT_EQ(lines, Lines{});
  }
}

TEST(FileTail, WhatIsNoReadableRegularFileFailsBeforePrinting) {
  testing::TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir.path() / "missing.log").string(),
       "cannot open file '" + (dir.path() / "missing.log").string() + "': No such file or directory"},
      {dir.path().string(), "file '" + dir.path().string() + "' is not a regular file"},
      {fifo, "file '" + fifo + "' is not a regular file"},  // at once, without waiting for a writer
      {"/dev/zero", "file '/dev/zero' is not a regular file"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::string printed = testing::stdout_of([&] {
      try {
        hlpr_loadlastlines(c.path, 32);
      } catch (const InputError& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
}  // namespace qz
