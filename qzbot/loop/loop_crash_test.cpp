// The bot killed hard at random moments and started again: the candle store
// stays sound and the equity file keeps every whole row.
//
// Each start is a child process (forked before any thread exists) that runs
// the whole loop against its own loopback fakes on a fast simulated clock,
// writing into one shared folder; it tells through a pipe when its loop has
// begun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"
#include "testsupport/loop_fixture.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using testing::LoopFixture;
using testing::TempDir;

struct Bot {
  pid_t pid = -1;
  int ready = -1;  // read end: one byte once the loop has begun its first wait
};

// Runs the bot in a child for `hours` simulated hours.
Bot start_bot(const TempDir& dir, int hours) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid != 0) {
    close(fds[1]);
    return {pid, fds[0]};
  }
  // The child: its own fakes, the shared files.
  close(fds[0]);
  int code = 1;
  {
    LoopFixture lf({{"common", "equity_csv", (dir.path() / "equity.csv").string()},
                    {"database", "dbfile", (dir.path() / "candles.db").string()}});
    lf.script().answer(lf.hour(1), "sell", {TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 100.0, 0)});
    lf.on_wake = [ready = fds[1]](double) mutable {
      if (ready < 0) return;
      const char byte = 1;
      [[maybe_unused]] const auto n = write(ready, &byte, 1);
      close(ready);
      ready = -1;
    };
    code = lf.run_until(static_cast<double>(lf.hour(hours)) + 30.0) == State::STOPPED ? 0 : 1;
  }
  _exit(code);
}

// Waits until the child's loop has begun (or the child ended).
void wait_ready(const Bot& bot) {
  char byte = 0;
  [[maybe_unused]] const auto n = read(bot.ready, &byte, 1);
}

bool row_parses(const std::string& line) {
  const auto cells = split(line, ",");
  if (cells.size() != 6) return false;
  try {
    to_float(cells[0]);
    to_float(cells[2]);
    to_float(cells[3]);
    to_int(cells[4]);
  } catch (...) {
    return false;
  }
  return true;
}

std::string integrity(const std::string& dbfile) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::string out;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* o, int, char** v, char**) {
        *static_cast<std::string*>(o) += v[0] ? v[0] : "NULL";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

TEST(LoopCrash, KilledAtRandomMomentsAndRestarted) {
  TempDir dir;
  std::mt19937 rng(11);
  const std::string csv = (dir.path() / "equity.csv").string();
  const std::string dbfile = (dir.path() / "candles.db").string();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const Bot bot = start_bot(dir, 100000);
    ASSERT_GT(bot.pid, 0);
    // Every third start is killed during its start-up (store opened, candles
    // loading); the others at a random moment of their loop, which runs some
    // hundred simulated hours a second.
    if (round % 3 != 0) wait_ready(bot);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    ASSERT_EQ(kill(bot.pid, SIGKILL), 0);
    close(bot.ready);
    int status = 0;
    ASSERT_EQ(waitpid(bot.pid, &status, 0), bot.pid);
    if (std::filesystem::exists(dbfile)) {
      EXPECT_EQ(integrity(dbfile), "ok");
    }
    if (!std::filesystem::exists(csv)) continue;
    // Whole rows but for a possibly torn last line; a torn line was ended by
    // the next start before its own row.
    const std::string text = TempDir::read(csv);
    const auto lines = split(text, "\r\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "time,date,equity,balance,coins,info");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_TRUE(row_parses(lines[i]) || i + 2 == lines.size()) << "line " << i << ": " << lines[i];
    }
  }
  // A last start that ends normally appends cleanly behind everything.
  const std::string before = std::filesystem::exists(csv) ? TempDir::read(csv) : std::string();
  const Bot bot = start_bot(dir, 2);
  ASSERT_GT(bot.pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(bot.pid, &status, 0), bot.pid);
  close(bot.ready);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(integrity(dbfile), "ok");
  const std::string after = TempDir::read(csv);
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  const auto added = split(after.substr(before.size()), "\r\n");
  for (const std::string& line : added) {
    if (!line.empty() && line.rfind("time,", 0) != 0) {
      EXPECT_TRUE(row_parses(line)) << line;
    }
  }
}

}  // namespace
}  // namespace qz
