#include "qzbacktest/data/candle_download.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qzhelper/clock.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pricehistory.h"
#include "qzpairs/qzpair.h"
#include "qzsim/loopback_server.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz::backtest {
namespace {

using json = nlohmann::json;
using sim::LoopbackAnswer;
using sim::RecordedRequest;

constexpr std::int64_t kH = 3600;
constexpr std::int64_t kT0 = 1'520'000'000 - 1'520'000'000 % kH;  // 2018-03-02 14:00:00 UTC
constexpr const char* kFile = "data/btc_eth_1h.csv";
constexpr const char* kHeader = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";

std::string t(std::int64_t hours) { return std::to_string(kT0 + hours * kH); }

// The service: hourly candles (open 1, high 3, low 1, close 3, volume 100)
// from hour `first` to hour `last`, as many as asked up to toTs.
sim::LoopbackServer::Handler service(std::int64_t first, std::int64_t last) {
  return [first, last](const RecordedRequest& r) {
    const std::int64_t limit = std::stoll(r.param("limit"));
    const std::int64_t to = std::stoll(r.param("toTs"));
    json data = json::array();
    for (std::int64_t ts = to - (limit - 1) * kH; ts <= to; ts += kH) {
      if (ts < kT0 + first * kH || ts > kT0 + last * kH) continue;
      data.push_back({{"time", ts},
                      {"open", 1.0},
                      {"high", 3.0},
                      {"low", 1.0},
                      {"close", 3.0},
                      {"volumefrom", 1.0},
                      {"volumeto", 100.0}});
    }
    if (data.empty()) return LoopbackAnswer(200, json{{"Response", "Error"}, {"Message", "no data"}}.dump());
    return LoopbackAnswer(200, json{{"Response", "Success"}, {"Data", data}}.dump());
  };
}

// A file row of hour h with its own texts.
CandleFileRow held(std::int64_t h) { return {t(h), "0.070", "0.0710", "0.069", "0.0705", "old", "12", "d"}; }

std::string fetched_line(std::int64_t h) {
  return t(h) + ",1.0,3.0,1.0,3.0,2.2,100.0," + format_localtime(kT0 + h * kH, "%Y-%m-%d_%H:%M:%S") + "\r\n";
}

class CandleDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hlpr_cc_setbaseurl(server.base_url());
    std::filesystem::create_directory("data");
  }
  void TearDown() override { hlpr_cc_setbaseurl(""); }

  CandleFileRows download(CandleFileRows rows, std::int64_t from_h, std::int64_t to_h) {
    CandleFileRows out;
    printed = testing::stdout_of([&] {
      out = qz_downloadcandles("ETH/BTC", kFile, std::move(rows), double(kT0 + from_h * kH),
                               double(kT0 + to_h * kH), "1h", kH, "k", downloads);
    });
    return out;
  }
  // The limit and toTs of every request, in order.
  std::vector<std::pair<std::string, std::string>> asked() const {
    std::vector<std::pair<std::string, std::string>> a;
    for (const auto& r : server.requests()) a.emplace_back(r.param("limit"), r.param("toTs"));
    return a;
  }

  sim::LoopbackServer server;
  DownloadRun downloads;
  testing::RecordingSleeper sleeper;
  ScopedDefaultSleeper sleeper_guard{&sleeper};
  testing::TempDir dir;
  testing::ScopedWorkingDir cwd{dir.path()};
  std::string printed;
};

TEST_F(CandleDownloadTest, WithoutRowsTheWholeSpanIsFetchedAndWritten) {
  server.on("GET", "/data/histohour", service(0, 3));
  auto rows = download({}, 0, 3);
  EXPECT_EQ(asked(), (std::vector<std::pair<std::string, std::string>>{{"4", t(3)}}));
  EXPECT_EQ(server.requests()[0].param("fsym"), "ETH");
  EXPECT_EQ(server.requests()[0].param("tsym"), "BTC");
  EXPECT_EQ(printed,
            "  trying to download 5 candles\n"
            "  downloaded 4 price data and saved to 'data/btc_eth_1h.csv'\n"
            "  downloaded enough candles (got 4 of at least 4)\n");
  EXPECT_EQ(testing::TempDir::read(kFile),
            std::string(kHeader) + fetched_line(0) + fetched_line(1) + fetched_line(2) + fetched_line(3));
  EXPECT_EQ(fetched_line(0), "1519999200,1.0,3.0,1.0,3.0,2.2,100.0,2018-03-02_14:00:00\r\n");
  // Every row holds the close in field 4 and the volume in field 6.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (CandleFileRow{t(0), "1.0", "3.0", "1.0", "3.0", "2.2", "100.0"}));
  EXPECT_EQ(qz_convertcandles(rows, kT0, kT0 + 3 * kH).data_usdt[3],
            (CandleValues{double(kT0 + 3 * kH), 3.0, 100.0}));
}

TEST_F(CandleDownloadTest, NothingFetchedWritesNoFile) {
  server.on("GET", "/data/histohour", service(100, 100));
  auto rows = download({}, 0, 3);
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(std::filesystem::exists(kFile));
  EXPECT_NE(printed.find("  trying to download 5 candles\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("  download failed (got 0 candles, expected 4)\n")) << printed;
}

TEST_F(CandleDownloadTest, MissingEndsAreFetchedAndTheOverlapDropped) {
  server.on("GET", "/data/histohour", service(0, 9));
  const struct {
    std::int64_t held_from, held_to;
    std::vector<std::pair<std::string, std::string>> asked;
  } cases[] = {
      {3, 9, {{"3", t(2)}}},               // starts late: ends one candle before the first row
      {0, 6, {{"4", t(9)}}},               // ends early: from the last held candle on
      {3, 6, {{"3", t(2)}, {"4", t(9)}}},  // both: the earlier span first
      {0, 9, {}},                          // covered: no request, and no file written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held_from);
    server.clear_requests();
    CandleFileRows rows;
    for (auto h = c.held_from; h <= c.held_to; ++h) rows.push_back(held(h));
    rows = download(rows, 0, 9);
    EXPECT_EQ(asked(), c.asked);
    ASSERT_EQ(rows.size(), 10u);
    for (std::int64_t h = 0; h < 10; ++h) EXPECT_EQ(rows[h][0], t(h));
    EXPECT_EQ(printed.find("gap"), std::string::npos) << printed;
    if (c.asked.empty()) {
      EXPECT_TRUE(
          printed.ends_with("  no new candles downloaded: 'data/btc_eth_1h.csv' is left as it was\n"
                            "  downloaded enough candles (got 10 of at least 10)\n"))
          << printed;
      continue;
    }
    EXPECT_TRUE(
        printed.ends_with("  downloaded 10 price data and saved to 'data/btc_eth_1h.csv'\n"
                          "  downloaded enough candles (got 10 of at least 10)\n"))
        << printed;
    // Held rows keep their texts; weighted average and date are new, the old one moves to the end.
    const std::string text = testing::TempDir::read(kFile);
    EXPECT_NE(text.find(t(c.held_from) + ",0.070,0.0710,0.069,0.0705,0.0702,12," +
                        format_localtime(kT0 + c.held_from * kH, "%Y-%m-%d_%H:%M:%S") + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(rows[c.held_from].back(), "old");
  }
}

TEST_F(CandleDownloadTest, TheContinuityPassDropsRepeatsAndReportsGaps) {
  CandleFileRows rows{held(0), held(1), held(1), held(2)};
  rows.push_back(held(2));
  rows.back()[0] = std::to_string(kT0 + 2 * kH + 1800);  // half a candle on
  rows.push_back(held(4));                               // a gap
  rows.push_back(held(5));
  rows = download(rows, 0, 5);
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][0], t(4));
  // Nothing new came: the file is not written.
  EXPECT_EQ(printed, "  gap at 3: old " + t(2) + ", now " + t(4) +
                         " ...\n"
                         "  no new candles downloaded: 'data/btc_eth_1h.csv' is left as it was\n"
                         "  download failed (got 5 candles, expected 6)\n");
  EXPECT_FALSE(std::filesystem::exists(kFile));
}

// A file is written only when the download brought rows it did not hold:
// not when the service cannot be reached, gives nothing, or gives only
// candles the file has (the newest one again, before the next is out).
TEST_F(CandleDownloadTest, AFileIsWrittenOnlyWhenTheDownloadBroughtNewRows) {
  const struct {
    const char* label;
    std::int64_t service_to;  // the service's last hour; -1: out of reach
    bool written;
  } cases[] = {
      {"out of reach", -1, false},
      {"nothing newer", 2, false},
      {"two hours newer", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadRun run;
    if (c.service_to < 0) {
      hlpr_cc_setbaseurl("http://127.0.0.1:9");  // nothing listens there
    } else {
      hlpr_cc_setbaseurl(server.base_url());
      server.on("GET", "/data/histohour", service(0, c.service_to));
    }
    dir.write(kFile, "the old file");
    CandleFileRows rows;
    printed = testing::stdout_of([&] {
      rows = qz_downloadcandles("ETH/BTC", kFile, {held(0), held(1), held(2)}, kT0, kT0 + 5 * kH, "1h", kH,
                                "k", run);
    });
    EXPECT_EQ(rows.size(), c.written ? 5u : 3u);
    EXPECT_EQ(testing::TempDir::read(kFile) == "the old file", !c.written);
    EXPECT_EQ(printed.find("  no new candles downloaded: 'data/btc_eth_1h.csv' is left as it was\n") ==
                  std::string::npos,
              c.written)
        << printed;
    EXPECT_TRUE(printed.ends_with("  download failed (got " + std::to_string(rows.size()) +
                                  " candles, expected 6)\n"))
        << printed;
    EXPECT_EQ(run.incomplete, std::vector<std::string>{"ETH/BTC"});
  }
}

// A download that cannot run says why, asks nothing and keeps the file.
TEST_F(CandleDownloadTest, WithoutAKeyNothingIsAsked) {
  server.on("GET", "/data/histohour", service(0, 3));
  dir.write(kFile, "the old file");
  CandleFileRows rows;
  printed = testing::stdout_of([&] {
    rows = qz_downloadcandles("ETH/BTC", kFile, {held(0)}, kT0, kT0 + 3 * kH, "1h", kH, "", downloads);
  });
  EXPECT_EQ(rows, (CandleFileRows{held(0)}));
  EXPECT_EQ(printed,
            "  cannot download the candles of ETH/BTC: no price-service key is set (cryptocompare_key in "
            "[test])\n");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(testing::TempDir::read(kFile), "the old file");
}

TEST_F(CandleDownloadTest, AServiceOutOfReachIsAskedOncePerRun) {
  hlpr_cc_setbaseurl("http://127.0.0.1:9");  // nothing listens there
  // Both ends are missing, yet only the first is asked for.
  auto rows = download({held(2)}, 0, 5);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(downloads.unreachable);
  EXPECT_EQ(printed.find("trying to download"), printed.rfind("trying to download")) << printed;
  EXPECT_NE(printed.find("HttpError\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  WARNING: CryptoCompare could not be reached - no candles of ETH/BTC.\n"
                         "  the price service could not be reached: no further downloads in this run\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("not found"), std::string::npos) << printed;
  // Nothing came: the held row is no download, and the file is not written.
  EXPECT_TRUE(
      printed.ends_with("  no new candles downloaded: 'data/btc_eth_1h.csv' is left as it was\n"
                        "  download failed (got 1 candles, expected 6)\n"))
      << printed;
  EXPECT_FALSE(std::filesystem::exists(kFile));
  EXPECT_TRUE(sleeper.calls.empty());
  // The next pair of the run asks nothing.
  rows = download({}, 0, 3);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(printed,
            "  cannot download the candles of ETH/BTC: the price service could not be reached earlier in "
            "this run\n");
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(CandleDownloadTest, AnUnreadableRowKeepsTheOldFile) {
  server.on("GET", "/data/histohour", service(0, 3));
  dir.write(kFile, "the good file");
  CandleFileRows rows{held(0), held(1), held(2)};
  rows[1][0] = "abc";
  bool thrown = false;
  printed = testing::stdout_of([&] {
    try {
      qz_downloadcandles("ETH/BTC", kFile, rows, kT0, kT0 + 3 * kH, "1h", kH, "k", downloads);
    } catch (const CandleFileError&) {
      thrown = true;
    }
  });
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(
      printed.starts_with("  trying to download 3 candles\nqz_downloadcandles(): Exception in data row "
                          "1\n[abc, 0.070, 0.0710, 0.069, "
                          "0.0705, old, 12, d]\nCandleFileError\ncandle data row 1: the time stamp 'abc' "
                          "is not a whole number\n"))
      << printed;
  EXPECT_EQ(testing::TempDir::read(kFile), "the good file");
  EXPECT_FALSE(std::filesystem::exists(std::string(kFile) + ".part"));
}

}  // namespace
}  // namespace qz::backtest

namespace qz::backtest {
namespace {

// Rows read from a file come with their lines: each is checked as it will be
// written before anything is asked, so an error names the file and the line
// (not the row's place among the fetched ones) and the file stays as it was.
TEST_F(CandleDownloadTest, RowsOfAFileAreCheckedBeforeAnythingIsAsked) {
  const RowLines where{kFile, {2, 4, 5}};  // an empty line 3
  const struct {
    std::size_t row, field;
    const char* text;
    const char* message;
  } cases[] = {
      {2, 3, "x", "candle file 'data/btc_eth_1h.csv', line 5: the low 'x' is not a number"},
      {1, 0, "abc", "candle file 'data/btc_eth_1h.csv', line 4: the time stamp 'abc' is not a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dir.write(kFile, "the good file");
    CandleFileRows rows{held(0), held(1), held(2)};
    rows[c.row][c.field] = c.text;
    try {
      qz_downloadcandles("ETH/BTC", kFile, rows, kT0 - 5 * kH, kT0 + 1 * kH, "1h", kH, "k", downloads,
                         &where);
      ADD_FAILURE() << "no error";
    } catch (const CandleFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(testing::TempDir::read(kFile), "the good file");
  }
}

}  // namespace
}  // namespace qz::backtest
