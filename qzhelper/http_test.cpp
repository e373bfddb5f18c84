#include "qzhelper/http.h"

#include <gtest/gtest.h>

#include "testsupport/loopback_server.h"

namespace qz {
namespace {

using testing::LoopbackAnswer;
using testing::LoopbackServer;

TEST(RedactUrl, HidesTheValuesOfSecretQueryKeys) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://h/data/histohour?fsym=BTC&tsym=USD&api_key=abc123", "https://h/data/histohour?fsym=BTC&tsym=USD&api_key=***"},
      {"https://h/p?api_key=abc&e=BINANCE", "https://h/p?api_key=***&e=BINANCE"},
      {"https://h/p?apiKey=a&Client_Secret=b&TOKEN=c&passphrase=d&limit=5",
       "https://h/p?apiKey=***&Client_Secret=***&TOKEN=***&passphrase=***&limit=5"},
      {"https://h/p?api%5Fkey=abc", "https://h/p?api%5Fkey=***"},   // an encoded name is still a key
      {"https://h/p?api_key=&x=1", "https://h/p?api_key=***&x=1"},  // even an empty value
      {"https://h/p?api_key=a#frag", "https://h/p?api_key=***#frag"},
      {"https://h/key/path?fsym=KEY", "https://h/key/path?fsym=KEY"},  // values and paths are not names
      {"https://h/p", "https://h/p"},
      {"https://h/p?", "https://h/p?"},
      {"https://h/p?flag&&x=1", "https://h/p?flag&&x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.expected) << c.url;
}

TEST(UrlEncode, EncodesEverythingButUnreservedCharacters) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"BTC", "BTC"},
      {"RDN*", "RDN%2A"},
      {"a b&c=d?e#f/g+h%", "a%20b%26c%3Dd%3Fe%23f%2Fg%2Bh%25"},
      {"-._~", "-._~"},
      {"\xC3\x84", "%C3%84"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(url_decode(c.encoded), c.plain) << c.encoded;
  }
  // Malformed escapes stay as written; "+" is not a blank.
  EXPECT_EQ(url_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(url_decode("a+b%2b"), "a+b+");
}

TEST(CurlHttpClient, DefaultsToTenSecondsConnectAndSixtySecondsTotal) {
  const HttpOptions o = CurlHttpClient().options();
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(o.total_timeout, std::chrono::seconds(60));
}

class CurlHttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  // Timeouts far beyond what a loaded machine needs; the timeout test sets its own.
  CurlHttpClient http{HttpOptions{std::chrono::milliseconds(10000), std::chrono::milliseconds(30000), 2}};
};

TEST_F(CurlHttpClientTest, ReturnsStatusAndBodyErrorStatusesIncluded) {
  server.answer("/ok", {200, R"({"a":1})"});
  server.answer("/missing", {404, "nope", "text/plain"});
  HttpResponse ok = http.get(server.base_url() + "/ok?x=%2A");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  HttpResponse missing = http.get(server.base_url() + "/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/ok?x=%2A");
  EXPECT_EQ(server.requests()[0].param("x"), "*");
}

TEST_F(CurlHttpClientTest, FollowsRedirectsUpToTheLimit) {
  server.answer("/old", LoopbackAnswer(302).header("Location", "/new"));
  server.answer("/new", {200, "here"});
  server.answer("/loop", LoopbackAnswer(302).header("Location", "/loop"));
  EXPECT_EQ(http.get(server.base_url() + "/old").body, "here");
  EXPECT_THROW(http.get(server.base_url() + "/loop"), HttpError);
  EXPECT_EQ(server.requests("/loop").size(), 3u);  // the first request and two redirects
}

TEST_F(CurlHttpClientTest, ATimeoutOrARefusedConnectionIsATransportError) {
  // The answer is held back until the server stops, long after the timeout.
  server.answer("/slow", LoopbackAnswer(200, "late").delayed(std::chrono::milliseconds(120000)));
  CurlHttpClient impatient{HttpOptions{std::chrono::milliseconds(10000), std::chrono::milliseconds(500), 2}};
  EXPECT_THROW(impatient.get(server.base_url() + "/slow"), HttpError);

  std::string closed_url;
  {
    LoopbackServer gone;
    closed_url = gone.base_url() + "/x";
  }
  try {
    http.get(closed_url);
    ADD_FAILURE() << "no error from a closed port";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("curl error"), std::string::npos) << e.what();
  }
  EXPECT_THROW(http.get("ftp://127.0.0.1/x"), HttpError);  // only HTTP and HTTPS
}

TEST_F(CurlHttpClientTest, ABodyPastTheLimitFailsTheRequest) {
  HttpOptions options = http.options();
  options.max_body_bytes = 1000;
  CurlHttpClient small(options);
  server.answer("/exact", {200, std::string(1000, 'a')});
  server.answer("/big", {200, std::string(100000, 'b')});
  EXPECT_EQ(small.get(server.base_url() + "/exact").body.size(), 1000u);
  try {
    small.get(server.base_url() + "/big");
    ADD_FAILURE() << "no error for a body past the limit";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "the answer's body is larger than the limit of 1000 bytes");
  }
  EXPECT_EQ(CurlHttpClient().options().max_body_bytes, 64u * 1024 * 1024);
}

}  // namespace
}  // namespace qz
