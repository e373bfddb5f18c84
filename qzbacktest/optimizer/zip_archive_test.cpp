#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/interrupt.h"
#include "qzbacktest/optimizer/zip_archive.h"
#include "testsupport/capture.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Reads one entry back and reports its compression method.
std::string entry_text(const std::string& archive, const std::string& name, int* method = nullptr) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return "<no archive>";
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out = "<no entry>";
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    if (method) *method = st.comp_method;
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    out.assign(st.size, '\0');
    zip_fread(f, out.data(), st.size);
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

// What the archive's central directory says of an entry, and its bytes.
struct EntryFacts {
  std::string name;
  int method;
  std::uint32_t crc;
  std::uint64_t comp_size;
  std::time_t mtime;
  std::string text;
  bool operator==(const EntryFacts&) const = default;
};

std::vector<EntryFacts> entry_facts(const std::string& archive) {
  std::vector<EntryFacts> facts;
  for (const auto& name : zip_entry_names(archive)) {
    int method = -1;
    std::string text = entry_text(archive, name, &method);
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat(z, name.c_str(), 0, &st);
    zip_close(z);
    facts.push_back({name, method, st.crc, st.comp_size, st.mtime, std::move(text)});
  }
  return facts;
}

std::vector<std::string> files_here() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Text that deflates to something much shorter, as a protocol does.
std::string protocol_text(char seed, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += std::string(1, seed) + ";2020-03-15 " + std::to_string(i % 24) + ":00;" +
            std::to_string(i * 7 % 1000) + ";0.0312\r\n";
  return text;
}

// Runs with the temporary folder as working directory, as the program does.
class RunFiles : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedWorkingDir cwd_{dir_.path()};
};

TEST(CreateOutfileName, Patterns) {
  using backtest::create_outfile_name;
  EXPECT_EQ(create_outfile_name("qzbacktest__[t]_[i]", 17, "c"), "qzbacktest__c_0017");
  EXPECT_EQ(create_outfile_name("qzbacktest__[t]_[i]", 12345, "a"), "qzbacktest__a_12345");
  EXPECT_EQ(create_outfile_name("[t]/x_[t]_[i]", -3, "b"), "b/x_b_-003");
  EXPECT_EQ(create_outfile_name("plain", 7, "a"), "plain");
}

TEST_F(RunFiles, MoveThenCopyDeletesOnlyWhatEachMoveAdded) {
  dir_.write("one.csv", "1,2\r\n");
  dir_.write("two.log", "log text");
  dir_.write("keep.ini", "[test]\n");
  testing::CapturedStdout out;
  move_files_to_zip("run.zip", {"one.csv", "./two.log"}, 1);
  EXPECT_EQ(out.take(),
            "\nMoving 2 files to zip archive 'run.zip' ...\nDeleted 2 archived files from harddisk.\n\n");
  EXPECT_FALSE(fs::exists("one.csv"));
  EXPECT_FALSE(fs::exists("two.log"));
  int method = -1;
  EXPECT_EQ(entry_text("run.zip", "two.log", &method), "log text");
  EXPECT_EQ(method, ZIP_CM_DEFLATE);

  move_files_to_zip("run.zip", {"keep.ini"}, 0);
  EXPECT_EQ(out.take(), "\nCopying 1 files to zip archive 'run.zip' ...\n");
  EXPECT_TRUE(fs::exists("keep.ini"));

  // A later move deletes its own file and leaves the copied one alone.
  dir_.write("three.csv", "3");
  move_files_to_zip("run.zip", {"three.csv"}, 1);
  EXPECT_EQ(out.take(),
            "\nMoving 1 files to zip archive 'run.zip' ...\nDeleted 1 archived files from harddisk.\n\n");
  EXPECT_TRUE(fs::exists("keep.ini"));
  EXPECT_THAT(zip_entry_names("run.zip"), ElementsAre("one.csv", "two.log", "keep.ini", "three.csv"));
}

TEST_F(RunFiles, EmptyListAbsolutePathsAndFailures) {
  testing::CapturedStdout out;
  move_files_to_zip("empty.zip", {}, 1);
  EXPECT_TRUE(fs::exists("empty.zip"));
  EXPECT_TRUE(zip_entry_names("empty.zip").empty());
  EXPECT_EQ(out.take(),
            "\nMoving 0 files to zip archive 'empty.zip' ...\nDeleted 0 archived files from harddisk.\n\n");

  const auto abs = dir_.write("sub/abs.csv", "abs").string();
  move_files_to_zip("abs.zip", {abs}, 0);
  EXPECT_THAT(zip_entry_names("abs.zip"), ElementsAre(abs.substr(1)));

  EXPECT_THROW(move_files_to_zip("bad.zip", {"missing.csv"}, 1), std::runtime_error);
  dir_.write("dup.csv", "x");
  move_files_to_zip("dup.zip", {"dup.csv"}, 0);
  EXPECT_THROW(move_files_to_zip("dup.zip", {"dup.csv"}, 1), std::runtime_error);
  EXPECT_TRUE(fs::exists("dup.csv")) << "a failed call deletes nothing";
}

TEST_F(RunFiles, ConfigCopyHidesThePriceServiceKey) {
  const std::string text =
      "[test]\r\nstrategy = quadreg\r\nCryptoCompare_Key = abc123secret\r\n# cryptocompare_key = old\r\n"
      "[common]\npairslist = eth/btc\n";
  testing::CapturedStdout out;
  copy_config_to_zip("run.zip", "qzbacktest.ini", text);
  EXPECT_EQ(out.take(), "\nCopying 1 files to zip archive 'run.zip' ...\n");
  const std::string copy = entry_text("run.zip", "qzbacktest.ini");
  EXPECT_EQ(copy,
            "[test]\r\nstrategy = quadreg\r\nCryptoCompare_Key = ***\r\n# cryptocompare_key = old\r\n"
            "[common]\npairslist = eth/btc\n");
  EXPECT_EQ(copy.find("abc123secret"), std::string::npos);
}

// A stop signal while the archive is written cancels it: the archive keeps
// what it held, libzip's temporary file is gone and every file stays on disk.
TEST_F(RunFiles, AStopSignalCancelsTheArchiveAndKeepsTheFiles) {
  testing::CapturedStdout out;
  dir_.write("first.csv", "1");
  move_files_to_zip("run.zip", {"first.csv"}, 1);
  // Some megabytes that do not compress, so libzip asks more than once.
  std::string noise(4 << 20, '\0');
  std::uint64_t x = 42;
  for (char& c : noise)
    c = static_cast<char>((x = x * 6364136223846793005ULL + 1442695040888963407ULL) >> 56);
  dir_.write("big.csv", noise);
  dir_.write("small.log", "log");
  for (const bool new_archive : {false, true}) {
    SCOPED_TRACE(new_archive ? "new archive" : "existing archive");
    const std::string archive = new_archive ? "new.zip" : "run.zip";
    backtest::request_interrupt(SIGTERM);
    try {
      move_files_to_zip(archive, {"big.csv", "small.log"}, 1);
      ADD_FAILURE() << "not cancelled";
    } catch (const backtest::Interrupted& e) {
      EXPECT_EQ(e.signum, SIGTERM);
    }
    backtest::clear_interrupt();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("big.csv", "run.zip", "small.log"));
    EXPECT_THAT(zip_entry_names("run.zip"), ElementsAre("first.csv"));
  }
}

// Files compressed ahead on other threads go into the archive as if it had
// compressed them itself: the same entries in the order of the call (not of
// the runs that compressed them), the same console lines, and no temporary
// zip once they are gone.
TEST_F(RunFiles, PrecompressedFilesGoInAsTheArchiveWouldCompressThem) {
  const std::vector<std::string> files = {"x_a_0001.csv", "x_a_0001.log", "x_a_0002.csv", "x_a_0002.log"};
  for (std::size_t k = 0; k < files.size(); ++k)
    dir_.write(files[k], protocol_text(static_cast<char>('A' + k), 400 + 100 * static_cast<int>(k)));
  testing::CapturedStdout out;
  move_files_to_zip("plain.zip", files, 0);
  out.take();
  {
    std::vector<PrecompressedFiles> ready(2);
    std::thread second([&] { ready[1] = PrecompressedFiles("run.zip.part1.tmp", {files[2], files[3]}); });
    second.join();
    ready[0] = PrecompressedFiles("run.zip.part0.tmp", {files[0], files[1]});
    EXPECT_EQ(ready[1].entries().size(), 2u);
    move_files_to_zip("run.zip", files, 1, {&ready[1], &ready[0]});
    EXPECT_EQ(out.take(),
              "\nMoving 4 files to zip archive 'run.zip' ...\nDeleted 4 archived files from harddisk.\n\n");
  }
  EXPECT_EQ(entry_facts("run.zip"), entry_facts("plain.zip"));
  EXPECT_THAT(files_here(), ElementsAre("plain.zip", "run.zip"));
}

// The archive copies the bytes compressed ahead and does not read the file
// again, unless the file changed since (its size or its time).
TEST_F(RunFiles, PrecompressedBytesAreTakenUnlessTheFileChanged) {
  struct Case {
    const char* what;
    std::string rewritten;
    bool keep_time;
    std::string archived;
  };
  const Case cases[] = {
      {"unchanged size and time", "after!", true, "before"},
      {"new size", "after, longer", true, "after, longer"},
      {"new time", "after!", false, "after!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("p.csv", "before");
    const auto time = fs::last_write_time("p.csv") - std::chrono::seconds(10);
    fs::last_write_time("p.csv", time);
    {
      PrecompressedFiles ready("run.zip.part0.tmp", {"p.csv", "missing.log"});
      ASSERT_EQ(ready.entries().size(), 1u) << "a file that is not there is left to the archive";
      dir_.write("p.csv", c.rewritten);
      fs::last_write_time("p.csv", c.keep_time ? time : time + std::chrono::seconds(4));
      testing::CapturedStdout out;
      move_files_to_zip("run.zip", {"p.csv"}, 1, {&ready});
    }
    EXPECT_EQ(entry_text("run.zip", "p.csv"), c.archived);
    EXPECT_THAT(files_here(), ElementsAre("run.zip"));
    fs::remove("run.zip");
  }
}

// A stop signal while files compressed ahead go into the archive: the
// archive keeps what it held, the files stay on disk, and once the runs'
// zips are gone nothing else is left beside it.
TEST_F(RunFiles, AStopWhileTakingPrecompressedFilesLeavesNoTemporaryFile) {
  testing::CapturedStdout out;
  dir_.write("first.csv", "1");
  move_files_to_zip("run.zip", {"first.csv"}, 1);
  dir_.write("p.csv", protocol_text('P', 20000));
  dir_.write("p.log", "log");
  {
    PrecompressedFiles ready("run.zip.part0.tmp", {"p.csv", "p.log"});
    backtest::request_interrupt(SIGINT);
    EXPECT_THROW(move_files_to_zip("run.zip", {"p.csv", "p.log"}, 1, {&ready}), backtest::Interrupted);
    backtest::clear_interrupt();
  }
  EXPECT_THAT(files_here(), ElementsAre("p.csv", "p.log", "run.zip"));
  EXPECT_THAT(zip_entry_names("run.zip"), ElementsAre("first.csv"));
}

}  // namespace
}  // namespace qz
