// Candles of one gap from the exchange, or from the price service behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qzexchange/qzexchange.h"
#include "qzhelper/pricehistory.h"
#include "testsupport/capture.h"
#include "testsupport/exchange_account.h"
#include "testsupport/logged_lines.h"

namespace {

using qz::sim::LoopbackAnswer;
using qz::testing::stdout_of;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::int64_t kSince = 1'699'920'000;  // a whole hour
constexpr std::int64_t kHour = 3600;

std::vector<qz::Ohlcv> exchange_rows(std::int64_t first_ms, int n) {
  std::vector<qz::Ohlcv> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    rows.push_back({static_cast<double>(first_ms + i * kHour * 1000), 1, 2, 0.5, 1.5, 10});
  return rows;
}

// The price service's answer: n hourly candles from `first` on.
std::string service_rows(std::int64_t first, int n) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    data.push_back({{"time", first + i * kHour},
                    {"open", 1.0},
                    {"high", 2.0},
                    {"low", 0.9},
                    {"close", 1.5},
                    {"volumefrom", 1.0},
                    {"volumeto", 7.0}});
  }
  return nlohmann::json{{"Response", "Success"}, {"Data", data}}.dump();
}

class FetchCandles : public ::testing::Test {
 protected:
  void SetUp() override { qz::hlpr_cc_setbaseurl(service.base_url()); }
  void TearDown() override { qz::hlpr_cc_setbaseurl(""); }
  qz::CandleFetch fetch(std::string* out = nullptr, double since = kSince) {
    qz::CandleFetch r;
    acc.account();
    const std::string printed =
        stdout_of([&] { r = acc.account().fetchcandles("ETH/BTC", "1h", since, 3, kHour); });
    if (out) *out = printed;
    return r;
  }
  qz::testing::ExchangeAccount acc;
  qz::sim::LoopbackServer service;
  qz::ScopedDefaultSleeper sleeper_guard{&acc.sleeper};
};

TEST_F(FetchCandles, ExchangeAnswerOfTheAskedCandlesIsTaken) {
  acc.config["exchange"].erase("cryptocompare");  // not read when the exchange delivers
  acc.fake.set_candles("ETH/BTC", exchange_rows(kSince * 1000 + 500, 5));
  const qz::CandleFetch r = fetch(nullptr, kSince + 0.7);  // the fraction is cut off
  EXPECT_EQ(r.source, "binance");
  ASSERT_EQ(r.candles.size(), 3u);
  EXPECT_EQ(r.candles[0], (qz::CandleValues{kSince + 0.5, 1, 2, 0.5, 1.5, 10}));
  EXPECT_EQ(acc.fake.server().requests("/api/v3/klines")[0].param("startTime"),
            std::to_string(kSince * 1000));
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(FetchCandles, ShortAnswerWithoutFallbackKeepsWhatTheExchangeDelivered) {
  acc.fake.set_candles("ETH/BTC", exchange_rows(kSince * 1000, 2));
  qz::testing::LoggedLines log;
  std::string out;
  const qz::CandleFetch r = fetch(&out);
  ASSERT_EQ(r.candles.size(), 2u);
  EXPECT_EQ(r.candles[1][0], static_cast<double>(kSince + kHour));
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.source, "binance");
  EXPECT_EQ(out, "");  // level 0
  EXPECT_THAT(log.take(),
              Contains("WARNING: problem - got 2 of 3 ETH/BTC candles, expected first ts = 1699920000, got "
                       "1699920000.0"));
  acc.account().setdebug(1);
  fetch(&out);
  EXPECT_EQ(out,
            "DBG - error fetching candles - exchg: got 2 of 3 ETH/BTC candles, since = 1699920000, expected "
            "1699920000.0\ngot: start 20231114_00:00:00, end 20231114_01:00:00\n");
}

TEST_F(FetchCandles, FailedExchangeRequestIsReported) {
  acc.fake.fail_next("/api/v3/klines", {500, R"({"code":-1000,"msg":"busy"})"});
  std::string out;
  const qz::CandleFetch r = fetch(&out);
  EXPECT_TRUE(r.candles.empty());
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(out,
            "- exception fetching candles for ETH/BTC from binance\nthe exchange is not available "
            "(ExchangeNotAvailable)\n"
            "binance GET /api/v3/klines: -1000 busy\n");
}

TEST_F(FetchCandles, PriceServiceFillsInAndIsTrimmedToTheStart) {
  acc.config["exchange"]["cryptocompare"] = "1";
  acc.account().set_cryptocompare_key("cc-secret");
  service.answer("/data/histohour", LoopbackAnswer(200, service_rows(kSince - kHour, 4)));
  const qz::CandleFetch r = fetch();
  EXPECT_EQ(r.source, "cryptocompare");
  ASSERT_EQ(r.candles.size(), 3u);
  EXPECT_EQ(r.candles[0][0], static_cast<double>(kSince));
  const auto req = service.requests().at(0);
  EXPECT_EQ(req.param("fsym"), "ETH");
  EXPECT_EQ(req.param("tsym"), "BTC");
  EXPECT_EQ(req.param("e"), "BINANCE");
  EXPECT_EQ(req.param("toTs"), std::to_string(kSince + 2 * kHour));
  EXPECT_EQ(req.param("api_key"), "cc-secret");
}

TEST_F(FetchCandles, PriceServiceAnswerThatMissesTheStartIsRefused) {
  acc.config["exchange"]["cryptocompare"] = "1";
  for (std::int64_t first : {kSince - 10 * kHour, kSince + kHour}) {
    service.answer("/data/histohour", LoopbackAnswer(200, service_rows(first, 3)));
    const qz::CandleFetch r = fetch();
    EXPECT_TRUE(r.candles.empty()) << first;
    EXPECT_EQ(r.source, "cryptocompare");
  }
  acc.account().setdebug(4);
  std::string out;
  fetch(&out);
  EXPECT_THAT(
      out,
      HasSubstr(
          "DBG - no - cc: got 3 of 3 ETH/BTC candles from cc, since = 1699920000, expected 1699923600\n"));
}

TEST_F(FetchCandles, ShortAnswerStandsWhenThePriceServiceCannotFillIt) {
  acc.config["exchange"]["cryptocompare"] = "1";
  // The exchange lacks the middle candle; the service's answer starts late.
  std::vector<qz::Ohlcv> rows = exchange_rows(kSince * 1000, 3);
  rows.erase(rows.begin() + 1);
  acc.fake.set_candles("ETH/BTC", rows);
  service.answer("/data/histohour", LoopbackAnswer(200, service_rows(kSince + kHour, 3)));
  const qz::CandleFetch r = fetch();
  EXPECT_EQ(r.source, "binance");
  EXPECT_TRUE(r.answered);
  ASSERT_EQ(r.candles.size(), 2u);
  EXPECT_EQ(r.candles[0][0], static_cast<double>(kSince));
  EXPECT_EQ(r.candles[1][0], static_cast<double>(kSince + 2 * kHour));
}

TEST_F(FetchCandles, DebugPrintOfRawCandles) {
  acc.account();
  EXPECT_EQ(stdout_of([&] { acc.account().dbg_printcandles(exchange_rows(kSince * 1000, 2)); }),
            "\n\n  0. candle: time is 20231114_00:00:00\n  1. candle: time is 20231114_01:00:00, diff 3600 "
            "secs\n\n\n\n");
}

}  // namespace
