#include "qzhelper/pricehistory.h"

#include <gtest/gtest.h>

#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzsim/loopback_server.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

using json = nlohmann::json;
using sim::LoopbackAnswer;
using sim::LoopbackServer;
using sim::RecordedRequest;
using testing::RecordingSleeper;
using testing::stdout_of;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kEnd = 1700000000;  // a whole hour

// One candle of the service's answer, in its field order.
json candle(std::int64_t time, double open = 2.0, double high = 3.0, double low = 1.0, double close = 2.5,
            double volumeto = 100.0) {
  return {{"time", time},          {"high", high},         {"low", low},     {"open", open},
          {"volumefrom", 7.0},     {"volumeto", volumeto}, {"close", close}, {"conversionType", "direct"},
          {"conversionSymbol", ""}};
}

LoopbackAnswer success(const json& data) {
  json a = {
      {"Response", "Success"}, {"Type", 100},      {"Aggregated", false},       {"Data", data},
      {"TimeTo", kEnd},        {"TimeFrom", kEnd}, {"FirstValueInArray", true}, {"RateLimit", json::object()},
      {"HasWarning", false}};
  return {200, a.dump()};
}

LoopbackAnswer error(const std::string& message) {
  json a = {{"Response", "Error"}, {"Message", message},          {"HasWarning", false},
            {"Type", 2},           {"RateLimit", json::object()}, {"Data", json::object()}};
  return {200, a.dump()};
}

json hours(const std::vector<std::int64_t>& times) {
  json data = json::array();
  for (auto t : times) data.push_back(candle(t));
  return data;
}

// Answers every request with `limit` + extra hourly candles ending at `toTs`.
sim::LoopbackServer::Handler history(int extra = 0) {
  return [extra](const RecordedRequest& r) {
    const std::int64_t limit = std::stoll(r.param("limit"));
    const std::int64_t to = std::stoll(r.param("toTs"));
    std::vector<std::int64_t> times;
    for (std::int64_t i = limit + extra - 1; i >= 0; --i) times.push_back(to - i * kHour);
    return success(hours(times));
  };
}

class PriceHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hlpr_cc_setbaseurl(server.base_url());
    // Timeouts far beyond what a loaded machine needs; the test of a silent
    // server sets short ones of its own.
    hlpr_cc_sethttpclient(std::make_shared<CurlHttpClient>(
        HttpOptions{std::chrono::milliseconds(10000), std::chrono::milliseconds(30000), 2}));
  }
  void TearDown() override {
    hlpr_cc_setbaseurl("");
    hlpr_cc_sethttpclient(nullptr);
    helper::dbg_module.set(0);
  }

  std::vector<RecordedRequest> requests() const { return server.requests(); }

  // The calls under test, with what they print kept in `printed`. The capture
  // ends before any check runs, so failure texts reach the console.
  template <class... Args>
  std::vector<CandleRow> prices(const Args&... args) {
    std::vector<CandleRow> rows;
    printed = stdout_of([&] { rows = hlpr_cc_getprices(args...); });
    return rows;
  }
  template <class... Args>
  std::vector<CandleRow> allprices(const Args&... args) {
    std::vector<CandleRow> rows;
    printed = stdout_of([&] { rows = hlpr_cc_getallprices(args...); });
    return rows;
  }

  LoopbackServer server;
  RecordingSleeper sleeper;
  ScopedDefaultSleeper sleeper_guard{&sleeper};
  std::string printed;
};

TEST_F(PriceHistoryTest, BuildsTheRequestFromCoinMarketExchangeAndInterval) {
  const struct {
    const char *coin, *market, *exchange, *interval, *key;
    const char *path, *fsym, *tsym, *aggregate, *e;
  } cases[] = {
      {"BTC", "USDT", "binance", "1h", "", "/data/histohour", "BTC", "USDT", "1", "BINANCE"},
      {"BTC", "USDT", "BITTREX", "4h", "", "/data/histohour", "BTC", "USD", "4", "BITTREX"},
      {"BTC", "usdt", "", "15m", "", "/data/histominute", "BTC", "USD", "15", nullptr},
      {"ETH", "btc", "BITTREX", "1d", "", "/data/histoday", "ETH", "BTC", "1", "BITTREX"},
      {"BCC", "BTC", "Binance", "1h", "", "/data/histohour", "BCH", "BTC", "1", "BINANCE"},
      {"BCC", "BTC", "POLONIEX", "1h", "", "/data/histohour", "BCC", "BTC", "1", "POLONIEX"},
      {"STR", "BTC", "poloniex", "1h", "", "/data/histohour", "XLM", "BTC", "1", "POLONIEX"},
      {"IOTA", "BTC", "", "1h", "", "/data/histohour", "IOTA", "BTC", "1", nullptr},
      {"rdn", "BTC", "BINANCE", "1h", "", "/data/histohour", "RDN*", "BTC", "1", "BINANCE"},
      {"ETH", "BTC", "BINANCE", "1h", "k&y=1", "/data/histohour", "ETH", "BTC", "1", "BINANCE"},
      {"ETH", "BTC", "", "2h", "k", "/data/histohour", "ETH", "BTC", "2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.coin) + " " + c.market + " " + c.exchange + " " + c.interval);
    server.clear_requests();
    server.on("GET", c.path, history());
    auto rows = prices(c.coin, c.market, c.exchange, c.interval, 3, kEnd, c.key);
    EXPECT_EQ(rows.size(), 3u);
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest r = requests()[0];
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.param("fsym"), c.fsym);
    EXPECT_EQ(r.param("tsym"), c.tsym);
    EXPECT_EQ(r.param("limit"), "3");
    EXPECT_EQ(r.param("aggregate"), c.aggregate);
    EXPECT_EQ(r.param("toTs"), std::to_string(kEnd));
    std::vector<std::string> names = {"fsym", "tsym", "limit", "aggregate", "toTs"};
    if (c.e) names.push_back("e");
    if (*c.key) names.push_back("api_key");
    EXPECT_EQ(r.param_names(), names);
    if (c.e) {
      EXPECT_EQ(r.param("e"), c.e);
    }
    if (*c.key) {
      EXPECT_EQ(r.param("api_key"), c.key);
    }
    EXPECT_EQ(r.target.find('*'), std::string::npos) << r.target;  // values go out encoded
    EXPECT_EQ(printed, "");
  }
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(PriceHistoryTest, ReturnsTheCandlesAsRowsWithImplausibleCloseAndLowRaised) {
  // (open, low, close) in, (low, close) out; high and volume never change.
  const struct {
    double open, low, close, want_low, want_close;
  } cases[] = {
      {10, 5, 0, 5, 5},    // close below low: raised to low, which is half the open
      {10, 0, 0, 2.5, 5},  // close raised to half the open, low to half the smaller of open and close
      {4, 3, 6, 3, 6},     // plausible: unchanged
      {10, 1, 4, 2.5, 5},  // close below half the open, low below half of the new close
      {10, 6, 5.5, 6, 6},  // close below low only
  };
  json data = json::array();
  std::int64_t t = kEnd - 4 * kHour;
  for (const auto& c : cases) data.push_back(candle(t, c.open, 20.0, c.low, c.close, 123.5)), t += kHour;
  server.answer("/data/histohour", success(data));

  auto rows = prices("ETH", "BTC", "", "1h", 5, kEnd, "");
  ASSERT_EQ(rows.size(), 5u);
  t = kEnd - 4 * kHour;
  for (std::size_t i = 0; i < rows.size(); ++i, t += kHour) {
    const auto& c = cases[i];
    EXPECT_EQ(rows[i], (CandleRow{t, c.open, 20.0, c.want_low, c.want_close, 123.5})) << "candle " << i;
  }
}

TEST_F(PriceHistoryTest, FallsBackToTheGeneralAddressWhenTheExchangeAnswerIsNotUsable) {
  const struct {
    const char* name;
    LoopbackAnswer first;
  } cases[] = {
      {"one row too many", success(hours({kEnd - 2 * kHour, kEnd - kHour, kEnd}))},
      {"an error answer", error("There is no data for the symbol XYZ .")},
      {"not JSON", {200, "<html>busy</html>", "text/html"}},
      {"not UTF-8", {200, replace_all(success(hours({kEnd - kHour, kEnd})).body, "\"direct\"", "\"\xff\"")}},
      {"an HTTP error", {503, "", "text/plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    // The general answer's number of rows is not checked.
    server.script("/data/histohour", {c.first, success(hours({kEnd}))});
    auto rows = prices("ETH", "BTC", "BINANCE", "1h", 2, kEnd, "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, kEnd);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(requests()[0].param("e"), "BINANCE");
    EXPECT_FALSE(requests()[1].has_param("e"));
    EXPECT_EQ(requests()[1].param("fsym"), "ETH");
  }
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(PriceHistoryTest, AFailedRequestPrintsItsAddressWithTheKeyHidden) {
  // Without an exchange the same general address is asked twice.
  server.answer("/data/histoday", {500, "oops", "text/plain"});
  auto rows = prices("ETH", "USDT", "", "1d", 10, kEnd, "SECRET-KEY");
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(requests()[0].target, requests()[1].target);
  EXPECT_EQ(requests()[0].param("api_key"), "SECRET-KEY");

  const std::string url =
      server.base_url() + "/data/histoday?fsym=ETH&tsym=USD&limit=10&aggregate=1&toTs=1700000000&api_key=***";
  const std::string failure =
      "\ncc_getjsondata - exception:\n\nHttpStatusError\nHTTP status 500\n" + url + "\n";
  EXPECT_EQ(printed, failure + failure +
                         "  WARNING: ETH/USD not found on CryptoCompare. Not able to monitor this pair.\n");
}

// A service that gives no answer is not asked again at once, and the warning
// says it was not reached rather than that the pair is unknown.
TEST_F(PriceHistoryTest, ASilentServerIsAskedOnceAndReportedAsOutOfReach) {
  // The answer is held back until the server stops, long after the timeout.
  hlpr_cc_sethttpclient(std::make_shared<CurlHttpClient>(
      HttpOptions{std::chrono::milliseconds(10000), std::chrono::milliseconds(100), 2}));
  server.answer("/data/histohour", LoopbackAnswer(200, "{}").delayed(std::chrono::milliseconds(120000)));
  auto rows = prices("ETH", "BTC", "BINANCE", "1h", 10, kEnd, "k");
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_NE(printed.find("HttpError\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("api_key=***\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("  WARNING: CryptoCompare could not be reached - no candles of ETH/BTC.\n"))
      << printed;

  // Nothing listens at all: the chunked download ends at once, without its wait.
  hlpr_cc_setbaseurl("http://127.0.0.1:9");
  PriceHistoryFetch fetched;
  printed =
      stdout_of([&] { fetched = hlpr_cc_fetchallprices("eth", "btc", "", "1h", 2500, kEnd, kHour, "k"); });
  EXPECT_TRUE(fetched.unreachable);
  EXPECT_TRUE(fetched.rows.empty());
  EXPECT_EQ(printed.find("not found"), std::string::npos) << printed;
  EXPECT_TRUE(sleeper.calls.empty());
}

TEST_F(PriceHistoryTest, ACandleWithAnImpossibleTimeIsSkippedWithALogLine) {
  testing::TempDir dir;
  setup_file_logging((dir.path() / "bot.log").string(), LogLevel::debug);
  json data = hours({kEnd - 4 * kHour, kEnd - 3 * kHour, kEnd - 2 * kHour, kEnd - kHour, kEnd});
  data[0]["time"] = 1e300;
  data[1]["time"] = json::parse("18446744073709551615");
  data[2]["time"] = 1700000000.9;
  data[3]["time"] = -3600;
  server.answer("/data/histohour", success(data));
  const auto rows = prices("ETH", "BTC", "", "1h", 5, kEnd, "");
  shutdown_logging();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].time, kEnd);
  const std::string log = testing::TempDir::read(dir.path() / "bot.log");
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(
        log.find(pyfmt("WARNING: price-history answer: candle {} skipped, its 'time' is no whole number "
                       "of seconds from 1970 to 9999",
                       i)),
        std::string::npos)
        << log;
  }
  // A whole number written as a float is a time.
  data[2]["time"] = 1700000000.0;
  server.answer("/data/histohour", success(data));
  EXPECT_EQ(prices("ETH", "BTC", "", "1h", 5, kEnd, "").size(), 2u);
}

TEST_F(PriceHistoryTest, AnAnswerNestedTooDeepIsAnOrdinaryFailure) {
  testing::TempDir dir;
  setup_file_logging((dir.path() / "bot.log").string(), LogLevel::debug);
  server.answer("/data/histohour", {200, std::string(100000, '[') + std::string(100000, ']')});
  EXPECT_TRUE(prices("ETH", "BTC", "", "1h", 5, kEnd, "").empty());
  shutdown_logging();
  EXPECT_NE(printed.find("JsonDecodeError\nthe price service's answer is nested deeper than 64 levels\n"),
            std::string::npos)
      << printed;
}

TEST_F(PriceHistoryTest, WaitsOnceWhenTheRateLimitIsReported) {
  server.script("/data/histohour", {error("Rate limit excedeed!"), error("Rate limit excedeed!")});
  auto rows = prices("ETH", "BTC", "BINANCE", "1h", 1, kEnd, "");
  EXPECT_TRUE(rows.empty());
  // The second answer is not tested for the rate limit: no second wait.
  EXPECT_EQ(sleeper.calls, (std::vector<double>{60}));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(printed,
            "  ERROR: Limit of maximal API calls exceeded on CryptoCompare\n"
            "         waiting for 60 seconds ...\n"
            "  WARNING: ETH/BTC not found on CryptoCompare. Not able to monitor this pair.\n");

  server.script("/data/histohour", {error("Rate limit excedeed!"), success(hours({kEnd}))});
  EXPECT_EQ(prices("ETH", "BTC", "", "1h", 1, kEnd, "").size(), 1u);
  EXPECT_EQ(sleeper.calls, (std::vector<double>{60, 60}));
}

TEST_F(PriceHistoryTest, LogsTheRateLimitAndTheFailedAnswerWithoutKeyOrControlCharacters) {
  testing::TempDir dir;
  const auto log = dir.path() / "qzbot.log";
  setup_file_logging(log.string(), LogLevel::debug);
  server.script("/data/histohour", {error("Rate limit excedeed!"), error("no data\x7f\r\nINFO: forged")});
  EXPECT_TRUE(prices("ETH", "BTC", "BINANCE", "1h", 1, kEnd, "SECRET-KEY").empty());
  shutdown_logging();

  std::vector<std::string> messages;
  for (const std::string& line : split(testing::TempDir::read(log), "\n")) {
    if (line.empty()) continue;
    EXPECT_EQ(line.find("SECRET-KEY"), std::string::npos) << line;
    const std::size_t at = line.find("  INFO: ");
    ASSERT_NE(at, std::string::npos) << line;
    messages.push_back(line.substr(at + 8));
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "ERROR: Limit of maximal API calls exceeded on CryptoCompare");
  EXPECT_EQ(messages[1], "ERROR  - couldn't get any historic prices for coin ETH - API return was:");
  EXPECT_EQ(messages[2].find('\x7f'), std::string::npos);
  EXPECT_NE(messages[2].find(R"("Message":"no data\r\nINFO: forged")"), std::string::npos) << messages[2];
  EXPECT_NE(messages[2].find(R"("Response":"Error")"), std::string::npos) << messages[2];
}

TEST_F(PriceHistoryTest, AnUnservedCandleUnitEndsTheProgramWithAFailureStatus) {
  for (const char* interval : {"1H", "30s", "1hh", "1w"}) {
    SCOPED_TRACE(interval);
    sleeper.calls.clear();
    int code = -1;
    printed = stdout_of([&] {
      try {
        hlpr_cc_getprices("ETH", "BTC", "BINANCE", interval, 10, kEnd, "");
      } catch (const ExitRequest& e) {
        code = e.code;
      }
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(sleeper.calls, (std::vector<double>{5}));
    EXPECT_EQ(printed,
              "\nError:\nWrong value for 'xxxx_interval' in config file - must be 'xxd' or 'xxh' or 'xxm'\n"
              "(xx as number, d for day, h for hour, m for minute)\n\n");
  }
  // Without a number or without a unit the text is no candle length at all.
  for (const char* interval : {"", "h", "15"}) {
    EXPECT_THROW(prices("ETH", "BTC", "", interval, 10, kEnd, ""), std::invalid_argument) << interval;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PriceHistoryTest, UnreadableCandlesInASuccessfulAnswerAreAnError) {
  json no_close = hours({kEnd});
  no_close[0].erase("close");
  json text_open = hours({kEnd});
  text_open[0]["open"] = "2.0";
  const json no_list = {{"Response", "Success"}};
  for (const std::string& body : {success(no_close).body, success(text_open).body, no_list.dump()}) {
    server.answer("/data/histohour", {200, body});
    EXPECT_THROW(prices("ETH", "BTC", "", "1h", 1, kEnd, ""), PriceHistoryError) << body;
  }
}

TEST_F(PriceHistoryTest, TheServiceAddressIsChecked) {
  EXPECT_THROW(hlpr_cc_setbaseurl("ftp://example.com"), std::invalid_argument);
  EXPECT_THROW(hlpr_cc_setbaseurl("https://h/x?api_key=1"), std::invalid_argument);
  EXPECT_THROW(hlpr_cc_setbaseurl("https://"), std::invalid_argument);
  EXPECT_EQ(hlpr_cc_getbaseurl(), server.base_url());
  hlpr_cc_setbaseurl("https://mirror.example.com/cc/");
  EXPECT_EQ(hlpr_cc_getbaseurl(), "https://mirror.example.com/cc");
  hlpr_cc_setbaseurl("");
  EXPECT_EQ(hlpr_cc_getbaseurl(), "https://min-api.cryptocompare.com");
}

// ---- chunked download ----

TEST_F(PriceHistoryTest, DownloadsLongHistoriesInChunksOfAThousandOldestFirst) {
  server.on("GET", "/data/histohour", history());
  auto rows = allprices("eth", "usdt", "", "1h", 2500, kEnd, kHour, "");
  ASSERT_EQ(rows.size(), 2500u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].time, kEnd - static_cast<std::int64_t>(2499 - i) * kHour) << i;
  }
  const auto r = requests();
  ASSERT_EQ(r.size(), 3u);
  const struct {
    const char* limit;
    std::int64_t to;
  } want[] = {{"1000", kEnd}, {"1000", kEnd - 1000 * kHour}, {"500", kEnd - 2000 * kHour}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].param("limit"), want[i].limit);
    EXPECT_EQ(r[i].param("toTs"), std::to_string(want[i].to));
    EXPECT_EQ(r[i].param("fsym"), "ETH");
    EXPECT_EQ(r[i].param("tsym"), "USD");
  }
  EXPECT_EQ(sleeper.calls, (std::vector<double>{3, 3, 3}));
  EXPECT_EQ(printed, "");
}

TEST_F(PriceHistoryTest, TheNextChunkFollowsTheRowsReceived) {
  // 1001 rows for 1000 asked: the download is complete after one chunk.
  server.on("GET", "/data/histohour", history(1));
  auto rows = allprices("ETH", "BTC", "BINANCE", "1h", 1000, kEnd, kHour, "");
  EXPECT_EQ(rows.size(), 1001u);
  EXPECT_EQ(server.request_count(), 2u);  // exchange answer not usable, general one taken
  EXPECT_EQ(sleeper.calls, (std::vector<double>{3}));
}

TEST_F(PriceHistoryTest, AChunkWithoutRowsEndsTheDownloadWithWhatWasFetched) {
  server.on("GET", "/data/histohour", [](const RecordedRequest& r) {
    if (r.param("limit") == "1000") return history()(r);
    return error("no data");
  });
  auto rows = allprices("ETH", "BTC", "", "1h", 1002, kEnd, kHour, "");
  EXPECT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front().time, kEnd - 999 * kHour);
  EXPECT_EQ(rows.back().time, kEnd);
  EXPECT_EQ(server.request_count(), 3u);  // one for the first chunk, two for the second
  EXPECT_EQ(sleeper.calls, (std::vector<double>{3, 3}));
}

TEST_F(PriceHistoryTest, NothingFetchedGivesAnEmptyListAndAnErrorLineFromDebugLevelTwo) {
  server.answer("/data/histohour", error("no data"));
  const std::string error_line =
      "\nERROR - couldn't get any prices from 127.0.0.1:" + std::to_string(server.port()) + "\n\n";
  const std::string warning =
      "  WARNING: ETH/BTC not found on CryptoCompare. Not able to monitor this pair.\n";
  const struct {
    std::int64_t count;
    int debug;
    std::size_t requests;
    std::vector<double> waits;
    std::string printed;
  } cases[] = {
      {0, 2, 0, {}, error_line}, {-5, 6, 0, {}, error_line},
      {0, 1, 0, {}, ""},         {10, 2, 2, {3}, warning + error_line},
      {10, 1, 2, {3}, warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "count " << c.count << " debug " << c.debug);
    server.clear_requests();
    sleeper.calls.clear();
    helper::dbg_module.set(c.debug);
    EXPECT_TRUE(allprices("ETH", "BTC", "", "1h", c.count, kEnd, kHour, "").empty());
    EXPECT_EQ(server.request_count(), c.requests);
    EXPECT_EQ(sleeper.calls, c.waits);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST_F(PriceHistoryTest, TheScanDropsEarlyRowsAndReportsGaps) {
  const std::int64_t t = kEnd, p = kHour;
  const struct {
    const char* name;
    std::vector<std::int64_t> in, out;
    std::string printed;
  } cases[] = {
      {"duplicate", {t, t, t + p}, {t, t + p}, ""},
      {"gap",
       {t, t + 2 * p, t + 3 * p},
       {t, t + 2 * p, t + 3 * p},
       "gap at 1: old 1700000000, now 1700007200 ...\n"},
      {"half a candle", {t, t + p / 2, t + p}, {t, t + p}, ""},
      {"late rows at the end", {t, t + p, t, t + p / 2}, {t, t + p}, ""},
      {"gap after a dropped row",
       {t, t, t + p, t + 3 * p},
       {t, t + p, t + 3 * p},
       "gap at 2: old 1700003600, now 1700010800 ...\n"},
      {"out of order",
       {t, t + 2 * p, t + p, t + 3 * p},
       {t, t + 2 * p, t + 3 * p},
       "gap at 1: old 1700000000, now 1700007200 ...\n"},
      {"single row", {t}, {t}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer("/data/histohour", success(hours(c.in)));
    auto rows = allprices("ETH", "BTC", "", "1h", static_cast<std::int64_t>(c.in.size()), t + 3 * p, p, "");
    std::vector<std::int64_t> times;
    times.reserve(rows.size());
    for (const auto& r : rows) times.push_back(r.time);
    EXPECT_EQ(times, c.out);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST_F(PriceHistoryTest, ProgressLinesFromDebugLevelSixGapLinesAlways) {
  server.answer("/data/histohour", success(hours({kEnd - 2 * kHour, kEnd})));
  helper::dbg_module.set(5);
  allprices("ETH", "BTC", "", "1h", 2, kEnd, kHour, "");
  EXPECT_EQ(printed, "gap at 1: old 1699992800, now 1700000000 ...\n");
  helper::dbg_module.set(6);
  allprices("ETH", "BTC", "", "1h", 2, kEnd, kHour, "");
  EXPECT_EQ(printed,
            "fetching 2 candles from timestamps 1699992800 to 1700000000\n"
            "ok - got 2 lines of data from timestamps 1699992800 to 1700000000\n"
            "gap at 1: old 1699992800, now 1700000000 ...\n");
}

}  // namespace
}  // namespace qz
