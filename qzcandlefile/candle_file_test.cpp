#include "qzcandlefile/candle_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "qzcandlefile/debug.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzpairs/qzpair.h"

#include "testsupport/capture.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz::backtest {
namespace {

using testing::stdout_of;

constexpr const char* kHeader = "timestamp,open,high,low,close,weightedAverage,volume,date";

// A candle file of `n` hourly candles from `first`, lines ended by `eol`.
std::string candles(std::int64_t first, int n, const std::string& eol = "\r\n",
                    const std::string& header = kHeader) {
  std::string s = header + eol;
  for (int i = 0; i < n; ++i) {
    s += std::to_string(first + i * 3600LL) + ",0.07,0.071,0.069,0.0705,0.07025,1234.5,date" + eol;
  }
  return s;
}

class CandleFileTest : public ::testing::Test {
 protected:
  void TearDown() override { dbg_module.set(0); }

  LoadedCandles load(const std::string& name, double from, double to) {
    LoadedCandles r;
    printed = stdout_of([&] { r = qz_loadcandledata(name, from, to); });
    return r;
  }

  testing::TempDir dir;
  testing::ScopedWorkingDir cwd{dir.path()};
  std::string printed;
};

TEST_F(CandleFileTest, HeaderAndAtMostOneCandleNeedADownloadSilently) {
  dbg_module.set(4);
  for (int n : {0, 1}) {
    dir.write("data/btc_eth_1h.csv", candles(7200, n));
    auto r = load("data/btc_eth_1h.csv", 7200, 7200);
    EXPECT_EQ(r.flg_download, 1);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(printed, "  looking for file 'data/btc_eth_1h.csv'\n");
  }
  auto r = load("data/btc_xrp_1h.csv", 0, 0);
  EXPECT_EQ(r.flg_download, 1);
  EXPECT_EQ(printed, "  looking for file 'data/btc_xrp_1h.csv'\n  file 'data/btc_xrp_1h.csv' not found\n");
}

TEST_F(CandleFileTest, CoverageBoundsAreInclusiveToTheSecond) {
  const std::int64_t first = 7200, last = 7200 + 9 * 3600;
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    dir.write("data/btc_eth_1h.csv", candles(first, 10, eol));
    const struct {
      double from, to;
      int flg;
    } cases[] = {{first, last, 0}, {first + 1, last - 1, 0}, {first - 1, last, 1}, {first, last + 1, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.flg ? "short " : "covered ") + std::to_string(c.from) + " eol " +
                   std::to_string(eol[0] + eol[1]));
      auto r = load("DATA/BTC_ETH_1H.CSV", c.from, c.to);
      EXPECT_EQ(r.flg_download, c.flg);
      ASSERT_EQ(r.data.size(), 10u);
      EXPECT_EQ(r.data[9], (CandleFileRow{std::to_string(last), "0.07", "0.071", "0.069", "0.0705", "0.07025",
                                          "1234.5", "date"}));
      std::string want = "  loaded 10 prices data from 'data/btc_eth_1h.csv'\n";
      if (c.flg) want += "  file 'data/btc_eth_1h.csv' has too few candles (10)\n";
      EXPECT_EQ(printed, want);
    }
  }
}

TEST_F(CandleFileTest, EmptyLinesAreSkippedButCountInTheTooFewLine) {
  dir.write("data/usdt_btc_1h.csv", candles(0, 40, "\n") + "\n\n");
  auto r = load("data/usdt_btc_1h.csv", 0, 1e9);
  EXPECT_EQ(r.data.size(), 40u);
  EXPECT_EQ(r.data.front()[0], "0");
  EXPECT_EQ(printed,
            "  loaded 40 prices data from 'data/usdt_btc_1h.csv'\n"
            "  file 'data/usdt_btc_1h.csv' has too few candles (42)\n");
  // Only empty lines after the header: nothing to test, a download is needed.
  dir.write("data/usdt_btc_1h.csv", std::string(kHeader) + "\n\n\n\n");
  r = load("data/usdt_btc_1h.csv", 0, 0);
  EXPECT_EQ(r.flg_download, 1);
  EXPECT_TRUE(r.data.empty());
}

TEST_F(CandleFileTest, UnreadableFilesAreErrorsNamingTheFileAndValue) {
  const struct {
    std::string content;
    const char* message;
  } cases[] = {
      {candles(0, 2) + "7200.0,1,1,1,1,1,1,d\r\n", "the time stamp '7200.0' is not a whole number"},
      {std::string(kHeader) + "\nabc,1,1,1,1,1,1,d\n3600,1,1,1,1,1,1,d\n",
       "the time stamp 'abc' is not a whole number"},
      {std::string(kHeader) + "\n1,\"open\n", "a quoted field is not closed"},
      {std::string(kHeader) + "\n1," + std::string(300, '9') + "\n2\n", "longer than 256 characters"},
      {std::string(kHeader) + "\n" + std::string(70, ',') + "\n2\n", "more than 64 fields"},
  };
  for (const auto& c : cases) {
    dir.write("data/btc_eth_1h.csv", c.content);
    try {
      load("data/btc_eth_1h.csv", 0, 1e9);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const CandleFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("data/btc_eth_1h.csv"), std::string::npos) << e.what();
    }
  }
}

// A name that cannot be looked up is no missing file: the reason is the
// system's (a download would fail on it too, and the user looks for files
// that are there). A folder in a file's place, and a "data" that is a file.
TEST_F(CandleFileTest, ANameThatCannotBeLookedUpSaysWhy) {
  std::filesystem::create_directories(dir.path() / "data/btc_dir_1h.csv");
  dir.write("file/btc_eth_1h.csv.d", "");
  std::filesystem::rename(dir.path() / "file/btc_eth_1h.csv.d", dir.path() / "data.csv");
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"data/btc_dir_1h.csv", "candle file 'data/btc_dir_1h.csv' cannot be read: Is a directory"},
      {"data.csv/btc_eth_1h.csv",
       "candle file 'data.csv/btc_eth_1h.csv' cannot be read: 'data.csv' is not a folder (Not a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load(c.name, 0, 0);
      ADD_FAILURE() << "no error";
    } catch (const CandleFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST_F(CandleFileTest, QuotedFieldsReadAsTheirText) {
  dir.write("data/btc_eth_1h.csv",
            std::string(kHeader) +
                "\r\n\"0\",\"1,5\",\"a\"\"b\",3,4,5,6,d\r\n3600,2,\"x\r\ny\",3,4,5,6,d\r\n\r\n"
                "7200,3,4,5,6,7,8,d\r\n");
  auto r = load("data/btc_eth_1h.csv", 0, 3600);
  EXPECT_EQ(r.flg_download, 0);
  EXPECT_EQ(r.data[0], (CandleFileRow{"0", "1,5", "a\"b", "3", "4", "5", "6", "d"}));
  // Each row's line as an editor counts them: the break inside quotes and
  // the empty line count.
  EXPECT_EQ(r.where, (RowLines{"data/btc_eth_1h.csv", {2, 3, 6}}));
}

// What a file read through either reader gives for a span: the error, or
// the lines printed (the program reads straight into numbers; the two steps
// must agree with it).
struct ReadOutcome {
  std::string error, printed;
  int flg = -1;
  bool operator==(const ReadOutcome&) const = default;
};
ReadOutcome read_both_ways(const std::string& text, double from, double to, std::int64_t period,
                           ReadOutcome* two_steps) {
  const auto outcome = [](auto&& read) {
    ReadOutcome o;
    try {
      o.printed = stdout_of([&] { o.flg = read(); });
    } catch (const CandleFileError& e) {
      o.error = e.what();
      o.flg = -1;
    }
    return o;
  };
  const std::string name = "data/btc_eth_1h.csv";
  *two_steps = outcome([&] {
    LoadedCandles l = load_candle_text(text, name, from, to, period);
    if (l.flg_download == 0) qz_convertcandles(l.data, from, to, &l.where);
    return l.flg_download;
  });
  return outcome([&] { return load_candle_numbers(text, name, from, to, period).flg_download; });
}

// A row whose number of fields differs from the header's would be read
// shifted (a decimal comma in its low makes nine fields and its close the
// low's decimals): it is refused wherever it stands. Every error of a row
// names the file and the line as an editor counts them (the header is
// line 1), whichever reader reads the file.
TEST(CandleFileRows, ErrorsNameTheFileAndTheLine) {
  const std::string h = std::string(kHeader) + "\r\n";
  const auto row = [](std::int64_t t) {
    return std::to_string(t) + ",0.07,0.071,0.069,0.0705,0.07025,1234.5,d\r\n";
  };
  const std::string rows = row(0) + row(3600) + row(7200) + row(10800);
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {h + row(0) + row(3600) + "7200,2.3e-05,2.4e-05,2,305e-05,2.305e-05,2.3e-05,99.5,d\r\n" + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 4: 9 fields where the header "
       "timestamp,open,high,low,close,weightedAverage,volume,date has 8"},
      {h + row(0) + "\r\n" + "3600,0.07,0.071,0.069,0.0705,0.07025,1234.5\r\n" + row(7200) + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 4: 7 fields where the header "
       "timestamp,open,high,low,close,weightedAverage,volume,date has 8"},
      {h + "0,0.07,0.071,0.069,0.0705,0.07025,1234.5,\"2 lines\r\nof date\"\r\n" + row(3600) + row(7200) +
           "10800,1,2,3,4,5,6,d,\r\n",
       "candle file 'data/btc_eth_1h.csv', line 6: 9 fields where the header "
       "timestamp,open,high,low,close,weightedAverage,volume,date has 8"},
      {h + "0,1,2,3,4,5,6\r\n",
       "candle file 'data/btc_eth_1h.csv', line 2: 7 fields where the header "
       "timestamp,open,high,low,close,weightedAverage,volume,date has 8"},
      {h + rows + "\r\nx,1,2,3,4,5,6,d\r\n",
       "candle file 'data/btc_eth_1h.csv', line 7: the time stamp 'x' is not a whole number"},
      {h + row(0) + "3600,1,2,3,x,5,6,d\r\n" + row(7200) + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 3: the close 'x' is not a number"},
      // A row out of order (a typo five weeks ahead, a time in milliseconds)
      // is named by its line; kept, it left every good row after it out.
      {h + row(0) + row(3600 + 5 * 7 * 86400) + row(7200) + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 3: the time stamp 3027600 lies after the next rows' (7200 on "
       "the next) - a row out of order (a typo, or a time in milliseconds?): correct or remove it"},
      {h + row(0) + row(3600000) + row(7200) + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 3: the time stamp 3600000 lies after the next rows' (7200 on "
       "the next) - a row out of order (a typo, or a time in milliseconds?): correct or remove it"},
      // What the field holds, escaped: a NUL inside a price is not dropped from the quote.
      {h + row(0) +
           std::string("3600,1,2,3,0.03\0"
                       "72,5,6,d\r\n",
                       26) +
           row(7200) + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 3: the close '0.03\\x0072' is not a number"},
      {h + row(0) + "\r\n3600,1,2,3,4,5,nan,d\r\n" + row(7200) + row(10800),
       "candle file 'data/btc_eth_1h.csv', line 4: the volume 'nan' is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadOutcome two_steps;
    const ReadOutcome got = read_both_ways(c.text, 0, 7200, 3600, &two_steps);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got, two_steps);
  }
}

// Line 1 of a candle file is its header: the columns are read by their
// place, so a first line that names other columns, or these in another
// order, is refused naming the header the file needs (a spreadsheet's
// byte-order mark and quotes around the names are no other names). A first
// line that reads as a candle is a file without header: it is not used, as
// any first line, and a warning says so. Both readers agree on every case.
TEST(CandleFileRows, TheFirstLineIsTheHeaderOrACandleThatIsSaidToBeLeftOut) {
  const auto row = [](std::int64_t t) {
    return std::to_string(t) + ",0.07,0.071,0.069,0.0705,0.07025,1234.5,d\r\n";
  };
  const std::string rows = row(3600) + row(7200) + row(10800);
  const std::string refused =
      ", not the header timestamp,open,high,low,close,weightedAverage,volume,date: the columns of a "
      "candle file are read by their place, under this header and in this order";
  const std::string no_header =
      "  Warning - candle file 'data/btc_eth_1h.csv' has no header: its first line, a candle at 0, was "
      "not used (line 1 of a candle file is its header "
      "timestamp,open,high,low,close,weightedAverage,volume,date)\n";
  const struct {
    const char* label;
    std::string text;
    std::string error;         // empty: read
    std::string printed = "";  // when read
  } cases[] = {
      {"reordered", "timestamp,close,high,low,open,weightedAverage,volume,date\r\n" + rows,
       "candle file 'data/btc_eth_1h.csv': line 1 is "
       "'timestamp,close,high,low,open,weightedAverage,volume,date'" +
           refused},
      {"an exchange's export",
       "Open time,Open,High,Low,Close,Volume,Close time,Quote asset volume,Number of trades,Taker buy base "
       "asset volume,Taker buy quote asset volume,Ignore\r\n3600000,1,2,0.5,1.5,10,3659999,15,7,5,7.5,0\r\n",
       "candle file 'data/btc_eth_1h.csv': line 1 is 'Open time,Open,High,Low,Close,Volume,Close time,Quote "
       "asset "
       "volume,Number of trades,Taker buy base asset volume,Taker buy quote asset volume,Ignore'" +
           refused},
      {"six columns",
       "timestamp,open,high,low,close,volume\r\n3600,1,2,0.5,1.5,10\r\n7200,1,2,0.5,1.5,10\r\n",
       "candle file 'data/btc_eth_1h.csv': line 1 is 'timestamp,open,high,low,close,volume'" + refused},
      {"an empty first line", "\r\n" + rows, "candle file 'data/btc_eth_1h.csv': line 1 is empty" + refused},
      {"no header, six columns", "0,1,2,0.5,1.5,10\r\n3600,1,2,0.5,1.5,10\r\n7200,1,2,0.5,1.5,10\r\n",
       "candle file 'data/btc_eth_1h.csv', line 2: 6 fields where the header "
       "timestamp,open,high,low,close,weightedAverage,volume,date has 8"},
      {"no header", row(0) + rows, "", no_header + "  loaded 3 prices data from 'data/btc_eth_1h.csv'\n"},
      {"a byte-order mark", "\xEF\xBB\xBF" + std::string(kHeader) + "\r\n" + rows, "",
       "  loaded 3 prices data from 'data/btc_eth_1h.csv'\n"},
      {"quoted names",
       "\"timestamp\",\"open\",\"high\",\"low\",\"close\",\"weightedAverage\",\"volume\",\"date\"\r\n" + rows,
       "", "  loaded 3 prices data from 'data/btc_eth_1h.csv'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadOutcome two_steps;
    const ReadOutcome got = read_both_ways(c.text, 3600, 10800, 3600, &two_steps);
    EXPECT_EQ(got.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got.flg, 0);
      EXPECT_EQ(got.printed, c.printed);
    }
    EXPECT_EQ(got, two_steps);
  }
}

// A file that does not cover the span because of its own rows says what is
// wrong with them instead of "too few candles", and is refused before a
// download builds on it: rows going back in time (a file sorted newest
// first), time stamps that are no seconds (milliseconds) or not on the grid
// of the candle length. Files whose rows are only short of the span, with
// gaps, a late start or a row repeated exactly, read as before.
TEST(CandleFileRows, AFileShortOfTheSpanBecauseOfItsRowsSaysWhy) {
  const std::string h = std::string(kHeader) + "\r\n";
  constexpr std::int64_t t0 = 1577836800;  // 2020-01-01 00:00 UTC
  const auto row = [](std::int64_t t) {
    return std::to_string(t) + ",0.07,0.071,0.069,0.0705,0.07025,1234.5,d\r\n";
  };
  std::string newest_first, millis, late_with_gaps;
  for (int i = 5; i >= 0; --i) newest_first += row(t0 + i * 3600LL);
  for (int i = 0; i < 6; ++i) millis += row((t0 + i * 3600LL) * 1000);
  for (int i : {2, 3, 5, 6, 9}) late_with_gaps += row(t0 + i * 3600LL);
  const std::string too_few = "  file 'data/btc_eth_1h.csv' has too few candles (";
  const struct {
    std::string text;
    std::int64_t period;
    std::string error;  // empty: read as before, with the too-few line
  } cases[] = {
      {h + newest_first, 3600,
       "candle file 'data/btc_eth_1h.csv', line 3: the rows go back in time from this line (1577851200 after "
       "1577854800 on line 2): a candle file lists its candles oldest first"},
      {h + millis, 3600,
       "candle file 'data/btc_eth_1h.csv', line 2: the time stamp 1577836800000 is no time in seconds from "
       "1970 to "
       "9999 (milliseconds?): a candle file holds the candles' start times in seconds"},
      {h + row(t0 + 1800) + row(t0 + 5400) + row(t0 + 9000), 3600,
       "candle file 'data/btc_eth_1h.csv', line 2: the time stamp 1577838600 is not on the grid of "
       "3600-second "
       "candles (a whole multiple of 3600 seconds): a candle file holds the candles' start times in seconds"},
      {h + row(t0) + row(t0 + 7200) + row(t0 + 3600) + row(t0 + 10800), 3600,
       "candle file 'data/btc_eth_1h.csv', line 4: the rows go back in time from this line (1577840400 after "
       "1577844000 on line 3): a candle file lists its candles oldest first"},
      {h + row(t0 + 1800) + row(t0 + 5400) + row(t0 + 9000), 0, ""},  // the candle length not known
      {h + late_with_gaps, 3600, ""},
      {h + row(t0) + row(t0 + 3600) + row(t0 + 3600) + row(t0 + 7200), 3600, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadOutcome two_steps;
    const ReadOutcome got = read_both_ways(c.text, t0, t0 + 10 * 3600LL, c.period, &two_steps);
    EXPECT_EQ(got.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got.flg, 1);
      EXPECT_NE(got.printed.find(too_few), std::string::npos) << got.printed;
    }
    EXPECT_EQ(got, two_steps);
  }
  // A file that covers the span is held to the same order.
  ReadOutcome two_steps;
  const std::string covering = h + row(t0) + row(t0 + 7200) + row(t0 + 3600) + row(t0 + 10800);
  const ReadOutcome got = read_both_ways(covering, t0, t0 + 10800, 3600, &two_steps);
  EXPECT_EQ(got.error,
            "candle file 'data/btc_eth_1h.csv', line 4: the rows go back in time from this line (1577840400 "
            "after 1577844000 on line 3): a candle file lists its candles oldest first");
  EXPECT_EQ(got, two_steps);
}

// Every row of a file comes after the row before it, in the span or not,
// whether the file covers the span or not: a row whose time is not after the
// one before is refused naming its line, what it holds and the line before
// (once an hour written twice or two swapped hours were dropped without an
// error, and a file that counted local time ran an hour off BTC). A row that
// repeats the row before exactly is the same candle: it is skipped with a
// warning naming its line. Both readers agree.
TEST(CandleFileRows, ARowNotAfterTheRowBeforeIsRefusedAndAnExactRepeatSkipped) {
  const std::string h = std::string(kHeader) + "\r\n";
  constexpr std::int64_t t0 = 1603584000;  // 2020-10-25 00:00 UTC
  const auto row = [](std::int64_t t, const char* close = "0.0705") {
    return std::to_string(t) + ",0.07,0.08,0.069," + close + ",0.07025,1234.5,d\r\n";
  };
  const auto hours = [&](int from, int to) {
    std::string rows;
    for (int i = from; i < to; ++i) rows += row(t0 + i * 3600LL);
    return rows;
  };
  const std::string place = "candle file 'data/btc_eth_1h.csv', line ";
  const struct {
    const char* label;
    std::string text;
    double to;           // the span's end (it starts at t0 + 3600)
    std::string result;  // the error, or the warning printed
  } cases[] = {
      {"two neighbouring hours swapped",
       hours(0, 2) + row(t0 + 3 * 3600LL) + row(t0 + 2 * 3600LL) + hours(4, 8), t0 + 6 * 3600LL,
       place + "5: the rows go back in time from this line (1603591200 after 1603594800 on line 4): a candle "
               "file lists its candles oldest first"},
      {"an hour written twice, the second 5 % higher",
       hours(0, 3) + row(t0 + 2 * 3600LL, "0.074025") + hours(3, 8), t0 + 6 * 3600LL,
       place +
           "5: the time stamp 1603591200 (25-10-2020 02:00) is that of line 4 again, with other values: a "
           "candle file holds each candle once (a file written in local time repeats an hour where the "
           "clocks go back) - correct or remove one of them"},
      {"a file that counted local time: 01:00 twice", hours(0, 2) + row(t0 + 3600, "0.0706") + hours(2, 7),
       t0 + 6 * 3600LL,
       place +
           "4: the time stamp 1603587600 (25-10-2020 01:00) is that of line 3 again, with other values: a "
           "candle file holds each candle once (a file written in local time repeats an hour where the "
           "clocks go back) - correct or remove one of them"},
      {"a day pasted at the end, past the span", hours(0, 30) + hours(5, 29), t0 + 6 * 3600LL,
       place + "32: the rows go back in time from this line (1603602000 after 1603688400 on line 31): a "
               "candle file lists its candles oldest first"},
      {"a day pasted at the end, short of the span", hours(0, 30) + hours(5, 29), t0 + 40 * 3600LL,
       place + "32: the rows go back in time from this line (1603602000 after 1603688400 on line 31): a "
               "candle file lists its candles oldest first"},
      {"swapped before the span", row(t0 + 3600 - 7200) + row(t0 - 7200) + hours(0, 8), t0 + 6 * 3600LL,
       place + "3: the rows go back in time from this line (1603576800 after 1603580400 on line 2): a candle "
               "file lists its candles oldest first"},
      {"an exact repeat", hours(0, 3) + row(t0 + 2 * 3600LL) + hours(3, 8), t0 + 6 * 3600LL,
       "  Warning - candle file 'data/btc_eth_1h.csv', line 5 repeats line 4 exactly: skipped\n"},
      {"exact repeats, three",
       hours(0, 3) + row(t0 + 2 * 3600LL) + row(t0 + 2 * 3600LL) + hours(3, 7) + row(t0 + 6 * 3600LL) +
           hours(7, 8),
       t0 + 6 * 3600LL,
       "  Warning - candle file 'data/btc_eth_1h.csv', line 5 repeats line 4 exactly: skipped (and 2 more "
       "exact repeats of the line before)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReadOutcome two_steps;
    const ReadOutcome got = read_both_ways(h + c.text, t0 + 3600, c.to, 3600, &two_steps);
    if (c.result.rfind("  Warning", 0) == 0) {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.flg, 0);
      EXPECT_THAT(got.printed, ::testing::HasSubstr(c.result));
    } else {
      EXPECT_EQ(got.error, c.result);
    }
    EXPECT_EQ(got, two_steps);
  }
  // The rows of an exact repeat are those of the file without it.
  const std::string once = h + hours(0, 8);
  const std::string twice = h + hours(0, 3) + row(t0 + 2 * 3600LL) + hours(3, 8);
  LoadedCandleNumbers a, b;
  stdout_of([&] { a = load_candle_numbers(once, "f.csv", t0 + 3600, t0 + 6 * 3600LL, 3600); });
  stdout_of([&] { b = load_candle_numbers(twice, "f.csv", t0 + 3600, t0 + 6 * 3600LL, 3600); });
  EXPECT_EQ(b.converted.data_btc, a.converted.data_btc);
  EXPECT_EQ(b.converted.close_before, a.converted.close_before);
  EXPECT_EQ(b.converted.last_row, (ConvertedCandles::Bound{t0 + 7 * 3600.0, 10}));
}

TEST(CandleConvertTest, KeepsTheSpanAndStopsAtTheFirstLaterRow) {
  CandleFileRows rows;
  for (const char* t : {"50", "100", "150", "200", "250", "120"})
    rows.push_back({t, "1", "2", "3", "4", "5", "6"});
  const ConvertedCandles converted = qz_convertcandles(rows, 100, 200);
  const CandleRows& usdt = converted.data_usdt;
  const CandleRows& btc = converted.data_btc;
  ASSERT_EQ(usdt.size(), 3u);
  EXPECT_EQ(usdt[0], (CandleValues{100, 4, 6}));
  EXPECT_EQ(usdt[2][0], 200);
  EXPECT_EQ(btc[1], (CandleValues{150, 1, 2, 3, 4, 6}));

  auto one = qz_convertcandles(
      {{"7200", "0.07", "0.071", "0.069", "0.0705", "0.07025", "1234.5", "2018-01-01"}}, 7200, 7200);
  EXPECT_EQ(one.data_usdt[0], (CandleValues{7200.0, 0.0705, 1234.5}));
  EXPECT_EQ(one.data_btc[0], (CandleValues{7200.0, 0.07, 0.071, 0.069, 0.0705, 1234.5}));
}

TEST(CandleConvertTest, RowsInTheSpanMustHoldFiniteNumbers) {
  const CandleFileRow good{"100", "1", "2", "3", "4", "5", "6"};
  const struct {
    CandleFileRow row;
    const char* message;
  } cases[] = {
      {{"100", "1", "2", "3", "4", "5"}, "has 6 fields, not 7"},
      {{"100", "1", "2", "3", "x", "5", "6"}, "the close 'x' is not a number"},
      {{"100", "1", "2", "3", "nan", "5", "6"}, "the close 'nan' is not a finite number"},
      {{"100", "1", "2", "3", "4", "5", "inf"}, "the volume 'inf' is not a finite number"},
      {{"1e2", "1", "2", "3", "4", "5", "6"}, "the time stamp '1e2' is not a whole number"},
  };
  for (const auto& c : cases) {
    try {
      qz_convertcandles({good, c.row}, 0, 1000);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const CandleFileError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("row 1")), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Outside the span a short row is not read.
  EXPECT_EQ(qz_convertcandles({good, {"5000"}}, 0, 1000).data_usdt.size(), 1u);
}

// Every field reads as to_float() and to_int() read it: the same value, down
// to the sign of zero, and the same error.
TEST(CandleConvertTest, FieldsReadAsPythonReadsThem) {
  const char* const floats[] = {"0.026475",
                                "8504.909",
                                "-0.5",
                                "-0",
                                "0",
                                "5.",
                                ".5",
                                "-.5",
                                "00012",
                                "1e-05",
                                "1.5E+3",
                                " 1.5",
                                "1.5\t",
                                "1_0.5",
                                "+1.5",
                                "inf",
                                "-Infinity",
                                "nan",
                                "",
                                ".",
                                "-",
                                "1.2.3",
                                "1-2",
                                "0x10",
                                "1e400",
                                "1e-400",
                                "1,5",
                                "6.02e-06",
                                "-6.854000000000001e-06",
                                "1E5",
                                "1.e5",
                                ".5e-1",
                                "1e",
                                "1e+",
                                "1e-",
                                "e5",
                                ".e5",
                                "1e5e5",
                                "1e5.5",
                                "1e_5",
                                "1e 5",
                                "1e0400",
                                "4.9e-324",
                                "2e-324",
                                "1.7976931348623157e308"};
  std::vector<std::string> texts(std::begin(floats), std::end(floats));
  texts.push_back(std::string(330, '9'));
  texts.push_back("0." + std::string(400, '0') + "1");
  texts.push_back(std::string(200, '1') + "." + std::string(200, '2'));
  for (const std::string& text : texts) {
    SCOPED_TRACE("'" + text + "'");
    const CandleFileRow row{"100", "1", "2", "3", text, "5", "6"};
    std::string want_error;
    double want = 0.0;
    try {
      want = to_float(text);
      if (!std::isfinite(want))
        want_error = "candle data row 0: the close " + py_repr(text) + " is not a finite number";
    } catch (const ConversionError&) {
      want_error = "candle data row 0: the close " + py_repr(text) + " is not a number";
    }
    try {
      const double got = qz_convertcandles({row}, 0, 1000).data_usdt.at(0).at(1);
      EXPECT_EQ(want_error, "");
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << got << " " << want;
    } catch (const CandleFileError& e) {
      EXPECT_EQ(e.what(), want_error);
    }
  }
  // Decimals as the files write them and around where a reading may take a
  // shortcut (15 or 16 digits, powers of ten near 1e22 and 1e-22): the same
  // double, to the bit, as to_float() reads.
  std::mt19937_64 random(20201115);
  for (int n = 0; n < 40000; ++n) {
    const int digits = 1 + static_cast<int>(random() % 18);
    std::string text = random() % 4 == 0 ? "-" : "";
    std::string number;
    for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + random() % 10);
    if (random() % 5 != 0) number.insert(random() % (number.size() + 1), ".");
    text += number;
    if (random() % 3 == 0) {
      const int exponent = static_cast<int>(random() % 61) - 30;
      text += (random() % 2 == 0 ? "e" : "E") + std::to_string(exponent);
    }
    SCOPED_TRACE("'" + text + "'");
    const CandleFileRow row{text};
    ASSERT_EQ(std::bit_cast<std::uint64_t>(candle_number(row, 0, 0)),
              std::bit_cast<std::uint64_t>(to_float(text)));
  }
  for (const char* text :
       {"100", "-100", "-0", "+100", "0100", " 100", "1_00", "100.0", "", "-", "999999999999999999",
        "9223372036854775807", "-9223372036854775808", "9223372036854775808", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("'") + text + "'");
    try {
      const std::int64_t want = to_int(text);
      EXPECT_EQ(candle_time({text}, 3), want);
    } catch (const ConversionError&) {
      EXPECT_THROW(candle_time({text}, 3), CandleFileError);
    }
  }
}

// Reading a file straight into numbers gives what reading it and converting
// the span give: the same lines printed, rows, values and errors, also where
// it hands the file to the general reader.
TEST(CandleNumbersTest, AgreeWithReadingAndConvertingTheSpan) {
  struct Outcome {
    std::string printed, error;
    int flg = -1;
    CandleRows usdt, btc;
    CandleFileRows data;
    std::optional<double> before;
    ConvertedCandles::Bound first, last;
  };
  const auto outcome = [](auto&& read) {
    Outcome o;
    try {
      o.printed = stdout_of([&] { read(o); });
    } catch (const CandleFileError& e) {
      o.error = e.what();
    }
    return o;
  };
  const std::string h = std::string(kHeader) + "\r\n";
  const std::string row = ",0.07,0.071,0.069,0.0705,0.07025,1234.5,d\r\n";
  const std::string cases[] = {
      candles(3600, 3),  // as the download writes it
      candles(3600, 3, "\n"),
      candles(3600, 3, "\r"),                                   // other line ends
      candles(3600, 3, "\r\r\n"),                               // empty lines between
      candles(3600, 3).substr(0, candles(3600, 3).size() - 2),  // no line end at the end
      h + "3600,-0,0.,.5,00012,5,0\r\n7200" + row,              // signs, points, zeros
      h + "3600" + row + "7200" + row + "9" + row,              // a later time stamp going back
      h + "3600" + row + "7200,1,2,3,4,5,6,d,extra,9\r\n",      // more fields than eight
      h + "3600" + row + "7200" + row + "10800,1,2\r\n",        // short after the span
      h + "3600" + row + "7200" + row + "x" + row,              // unreadable after the span
      h + "3600,1,2,3,4,5\r\n7200" + row,                       // short in the span
      h + "3600,1,2,3,1e-05,5,6,d\r\n7200" + row,               // an exponent
      h + "3600,1,2,3,nan,5,6,d\r\n7200" + row,                 // not finite
      h + "+3600" + row + "7200" + row,                         // a signed time stamp
      h + "3600" + row + "\"7200\"" + row,                      // a quoted field
      h + "3600," + std::string(300, '1') + row,                // a field too long
      std::string(70, ',') + "\r\n3600" + row + "7200" + row,   // a header of too many fields
      h + "3600" + row,                                         // one candle only
      h + "7200" + row + "10800" + row,                         // starts too late
      h,                                                        // no candles
  };
  for (const std::string& text : cases) {
    // A start that is no number is covered by no file.
    for (const auto& span :
         {std::pair{3600.0, 7200.0}, std::pair{5000.0, 5000.0}, std::pair{std::nan(""), 7200.0}}) {
      const double lo = span.first, hi = span.second;  // clang 14 lambdas cannot take bindings
      SCOPED_TRACE(text + " from " + std::to_string(lo));
      const Outcome want = outcome([&](Outcome& o) {
        LoadedCandles l = load_candle_text(text, "f.csv", lo, hi);
        if (l.flg_download == 0) {
          auto c = qz_convertcandles(l.data, lo, hi, &l.where);
          o.usdt = c.data_usdt;
          o.btc = c.data_btc;
          o.before = c.close_before;
          o.first = c.first_row;
          o.last = c.last_row;
        } else {
          o.data = l.data;
        }
        o.flg = l.flg_download;
      });
      const Outcome got = outcome([&](Outcome& o) {
        LoadedCandleNumbers l = load_candle_numbers(text, "f.csv", lo, hi);
        o.flg = l.flg_download;
        o.usdt = l.converted.data_usdt;
        o.btc = l.converted.data_btc;
        o.data = l.data;
        o.before = l.converted.close_before;
        o.first = l.converted.first_row;
        o.last = l.converted.last_row;
      });
      EXPECT_EQ(got.printed, want.printed);
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.flg, want.flg);
      EXPECT_EQ(got.usdt, want.usdt);
      EXPECT_EQ(got.btc, want.btc);
      EXPECT_EQ(got.data, want.data);
      EXPECT_EQ(got.before, want.before);
      EXPECT_EQ(got.first, want.first);
      EXPECT_EQ(got.last, want.last);
    }
  }
}

// What the rows before the span leave (the last close, for a candle missing
// at the span's start), and where all rows start and end.
// A candle that cannot be (a high below its low, open or close, a low above
// its open or close, a negative volume) is named with its file and line, once
// per file with the count of the others; candles outside the span are not
// looked at. Both readers say the same (a quoted field takes the general one).
TEST(CandleNumbersTest, ImpossibleCandlesAreNamedWithTheirLine) {
  struct Case {
    const char* candle;  // the second candle's open,high,low,close
    const char* volume;
    const char* why;  // "": no warning
  };
  const Case cases[] = {
      {"0.07,0.071,0.069,0.0705", "5", ""},
      {"0.07,0.068,0.069,0.0685", "5", "its high 0.068 is below its low 0.069"},
      {"0.072,0.071,0.069,0.0705", "5", "its high 0.071 is below its open 0.072"},
      {"0.07,0.071,0.069,0.072", "5", "its high 0.071 is below its close 0.072"},
      {"0.068,0.071,0.069,0.0705", "5", "its low 0.069 is above its open 0.068"},
      {"0.07,0.071,0.069,0.0685", "5", "its low 0.069 is above its close 0.0685"},
      {"0.07,0.071,0.069,0.0705", "-1", "its volume -1.0 is negative"},
  };
  const std::string h = std::string(kHeader) + "\r\n";
  const std::string good = ",0.07,0.071,0.069,0.0705,0.07,5,d\r\n";
  for (const Case& c : cases) {
    for (const bool quoted : {false, true}) {
      SCOPED_TRACE(std::string(c.candle) + (quoted ? " quoted" : ""));
      const std::string bad = std::string(",") + c.candle + ",0.07," + c.volume + ",d\r\n";
      // Line 2 lies before the span; lines 4 and 6 are impossible in it.
      const std::string text = h + "0" + bad + (quoted ? "\"3600\"" : "3600") + good + "7200" + bad +
                               "10800" + good + "14400" + bad;
      const std::string printed =
          stdout_of([&] { load_candle_numbers(text, "f.csv", 3600.0, 14400.0, 3600); });
      const std::string warning = *c.why ? std::string("  Warning - candle file 'f.csv', line 4: ") + c.why +
                                               " (and 1 more impossible candles in the span)\n"
                                         : "";
      EXPECT_THAT(printed, ::testing::EndsWith("\n" + warning)) << printed;
      EXPECT_EQ(printed.find("Warning") != std::string::npos, *c.why != 0);
    }
  }
}

TEST(CandleNumbersTest, TheCloseBeforeTheSpanAndWhereTheRowsRun) {
  const std::string h = std::string(kHeader) + "\r\n";
  const std::string row = ",1,2,0.5,1.5,1,10,d\r\n";
  const std::string text = h + "3600,1,2,0.5,1.25,1,10,d\r\n\r\n10800" + row + "14400" + row + "18000" + row;
  LoadedCandleNumbers l;
  stdout_of([&] { l = load_candle_numbers(text, "f.csv", 7200, 14400); });
  ASSERT_EQ(l.flg_download, 0);
  EXPECT_EQ(l.converted.close_before, 1.25);
  EXPECT_EQ(l.converted.first_row, (ConvertedCandles::Bound{3600.0, 2}));
  EXPECT_EQ(l.converted.last_row, (ConvertedCandles::Bound{18000.0, 6}));
  const ConvertedCandles none = qz_convertcandles({{"3600", "1", "1", "1", "1", "1", "1"},
                                                   {"7200", "1", "1", "1", "1", "1", "1"},
                                                   {"x", "1", "1", "1", "1", "1", "1"}},
                                                  3600, 3600);
  EXPECT_EQ(none.close_before, std::nullopt);
  EXPECT_EQ(none.first_row, (ConvertedCandles::Bound{3600.0, 0}));
  EXPECT_EQ(none.last_row, ConvertedCandles::Bound{});
  // One row is the first and the last (reading it straight into numbers says so too).
  const ConvertedCandles one = qz_convertcandles({{"3600", "1", "1", "1", "1", "1", "1"}}, 3600, 3600);
  EXPECT_EQ(one.first_row, (ConvertedCandles::Bound{3600.0, 0}));
  EXPECT_EQ(one.last_row, one.first_row);
  // A row before the span too short to hold a close is no close, and no error
  // (once it escaped as std::out_of_range).
  const ConvertedCandles short_before =
      qz_convertcandles({{"0"}, {"3600", "1", "1", "1", "1", "1", "1"}}, 3600, 3600);
  EXPECT_EQ(short_before.close_before, std::nullopt);
  EXPECT_EQ(short_before.data_usdt.size(), 1u);
}

// Reading several files at once gives each file what reading it alone gives:
// its numbers, its lines (kept, not printed) and its error. A reader keeps its
// buffer from file to file: a file read after a longer one (on one thread,
// the next in the list) is its own bytes only, even when it is the start of
// the longer one, or empty.
TEST_F(CandleFileTest, ReadingFilesAtOnceGivesWhatReadingThemOneByOneGives) {
  dbg_module.set(4);
  const std::string h = std::string(kHeader) + "\r\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"data/usdt_btc_1h.csv", candles(0, 30)},
      {"data/btc_ltc_1h.csv", candles(0, 25)},
      {"data/btc_empty_1h.csv", ""},
      {"data/btc_eth_1h.csv",
       h + "\"0\",1,2,3,4,5,6,d\r\n" + candles(3600, 29).substr(h.size())},  // general reader
      {"data/btc_bad_1h.csv", candles(0, 5) + "x,1,2,3,4,5,6,d\r\n"},
      {"data/btc_ada_1h.csv", candles(7200, 5)},  // starts too late
      {"data/btc_worse_1h.csv", h + "1,\"open\r\n"},
      {"data/btc_xrp_1h.csv", candles(0, 40, "\n")},
  };
  std::vector<std::string> names;
  for (const auto& [name, text] : files) {
    dir.write(name, text);
    names.push_back(name);
  }
  names.insert(names.begin() + 5, "data/btc_none_1h.csv");  // no such file
  struct Outcome {
    std::string printed, error;
    int flg = -1;
    CandleRows usdt, btc;
    CandleFileRows data;
    bool operator==(const Outcome&) const = default;
  };
  const auto outcome = [](std::string printed, const LoadedCandleNumbers& l,
                          const std::exception_ptr& error) {
    Outcome o{std::move(printed), "", l.flg_download, l.converted.data_usdt, l.converted.data_btc, l.data};
    try {
      if (error) std::rethrow_exception(error);
    } catch (const CandleFileError& e) {
      o.error = e.what();
    }
    return o;
  };
  std::vector<Outcome> want;
  for (const auto& name : names) {
    LoadedCandleNumbers l;
    std::exception_ptr error;
    const std::string p = stdout_of([&] {
      try {
        l = qz_loadcandlenumbers(name, 3600, 20 * 3600);
      } catch (const CandleFileError&) {
        error = std::current_exception();
      }
    });
    want.push_back(outcome(p, l, error));
  }
  ASSERT_NE(want[4].error, "");
  ASSERT_NE(want[7].error, "");
  EXPECT_EQ(want[0].usdt.size(), 20u);
  EXPECT_EQ(want[1].usdt.size(), 20u);
  for (int threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    std::vector<CandleFileRead> reads;
    EXPECT_EQ(stdout_of([&] { reads = read_candle_files(names, 3600, 20 * 3600, threads); }), "");
    ASSERT_EQ(reads.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(outcome(reads[i].output, reads[i].loaded, reads[i].error), want[i]);
    }
  }
  EXPECT_TRUE(read_candle_files({}, 0, 0, 4).empty());
}

}  // namespace
}  // namespace qz::backtest
