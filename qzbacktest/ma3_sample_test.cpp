// The backtester end to end with the MA3 strategy, on the project's sample
// candles (sample/data: two months of real hourly candles of BTC/USDT and
// three coins): candle preparation, the optimizer's draws, the engine with
// the strategy's checks and simulated fills, result files and archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qzbacktest/driver.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz {
namespace {

using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Ma3Backtest, SampleCandlesEndToEnd) {
  setenv("TZ", "UTC", 1);
  testing::TempDir dir;
  // The shipped sample: two intervals over the sample's span, a small grid over the MA3 keys.
  const std::filesystem::path sample = std::filesystem::path(QZ_SOURCE_DIR) / "sample";
  std::filesystem::copy(sample / "data", dir.path() / "data");
  std::filesystem::copy(sample / "qzbacktest_ma3.ini", dir.path() / "qzbacktest.ini");
  testing::ScopedWorkingDir cwd(dir.path());
  testing::RecordingSleeper sleeper;
  ScopedDefaultSleeper guard(&sleeper);

  int status = -1;
  const std::string out = testing::stdout_of([&] { status = qzbacktest_main({"qzbacktest"}); });
  ASSERT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("Backtesting MovingAverages3 with 1h candles"));

  // Every drawn set ran over both intervals and has a ranked result row.
  const std::string result = read_file(dir.path() / "qzbacktest_end_out.csv");
  std::size_t rows = 0;
  for (char ch : result) rows += ch == '\n' ? 1 : 0;
  EXPECT_EQ(rows, 1u + 4u) << result;

  // The runs traded: every run closes trades (a coin bought, later sold).
  EXPECT_THAT(out, ::testing::ContainsRegex("Run A-0000 of 0004[^\n]*\n[^\n]*\n- win: +[1-9][0-9]* trades"));
  EXPECT_THAT(
      out, ::testing::ContainsRegex("Run B-0003 of 0004[^\n]*\n[^\n]*\n[^\n]*\n- loss: +[1-9][0-9]* trades"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "qzbacktest.zip"));
}

}  // namespace
}  // namespace qz
