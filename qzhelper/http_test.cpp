/*
 * Checks the URL helpers with tables of inputs and expected results, and the libcurl client with
 * real requests to loopback servers. In a client test the answers for a path are set on the server
 * first, then requests are sent, and what the server recorded (target, headers, body, port) is
 * compared with what went out. Reply checks alone could not show how often a request was sent or
 * on which connection, so several tests rest on that record. Tests that need other options or
 * control over a server's lifetime build their own client or server.
 */
#include "qzhelper/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "qzsim/loopback_server.h"

namespace qz {
namespace {

using sim::LoopbackAnswer;
using sim::LoopbackServer;

// The name is compared in decoded form but written back as it came: "api%5Fkey" counts as
// "api_key", yet stays "api%5Fkey" in the result. Only the value up to the next "&" or "#" is
// replaced, so later parameters and the fragment survive.
TEST(RedactUrl, HidesTheValuesOfSecretQueryKeys) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://h/data/histohour?fsym=BTC&tsym=USD&api_key=abc123",
       "https://h/data/histohour?fsym=BTC&tsym=USD&api_key=***"},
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

// One table serves both directions, so each row is also a round trip. Encoding works on bytes, not
// characters: the two UTF-8 bytes C3 84 become two escapes.
TEST(UrlEncode, EncodesEverythingButUnreservedCharacters) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"BTC", "BTC"},   {"RDN*", "RDN%2A"},     {"a b&c=d?e#f/g+h%", "a%20b%26c%3Dd%3Fe%23f%2Fg%2Bh%25"},
      {"-._~", "-._~"}, {"\xC3\x84", "%C3%84"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(url_decode(c.encoded), c.plain) << c.encoded;
  }
  // Malformed escapes stay as written; "+" is not a blank.
  EXPECT_EQ(url_decode("%zz%4"), "%zz%4");
  // Decoding takes lower-case hex too, although url_encode writes upper case: "%2b" becomes "+",
  // while the bare "+" is left alone.
  EXPECT_EQ(url_decode("a+b%2b"), "a+b+");
}

TEST(CurlHttpClient, DefaultsToTenSecondsConnectAndSixtySecondsTotal) {
  // The options are copied because options() returns a reference into the temporary client, which
  // is gone at the end of this statement.
  const HttpOptions o = CurlHttpClient().options();
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(o.total_timeout, std::chrono::seconds(60));
}

// GoogleTest builds a new fixture for each test, so request counts start at zero and no kept
// connection carries over. The client follows at most 2 redirects.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  // Declared before the client so that it is destroyed after it: a server that stops first would
  // wait for the client's idle connection.
  LoopbackServer server;
  // Timeouts far beyond what a loaded machine needs; the timeout test sets its own.
  CurlHttpClient http{HttpOptions{std::chrono::milliseconds(10000), std::chrono::milliseconds(30000), 2}};
};

TEST_F(CurlHttpClientTest, ReturnsStatusAndBodyErrorStatusesIncluded) {
  server.answer("/ok", {200, R"({"a":1})"});
  server.answer("/missing", {404, "nope", "text/plain"});
  HttpReply ok = http.get(server.base_url() + "/ok?x=%2A");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  HttpReply missing = http.get(server.base_url() + "/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  ASSERT_EQ(server.request_count(), 2u);
  // The target arrives still encoded, so the client passes the URL on as given; only param()
  // decodes it.
  EXPECT_EQ(server.requests()[0].target, "/ok?x=%2A");
  EXPECT_EQ(server.requests()[0].param("x"), "*");
}

// With a limit of 2, "/old" needs one redirect and succeeds. "/loop" is asked for once, followed
// twice, and its third 302 goes past the limit, which throws.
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
  CurlHttpClient impatient{HttpOptions{std::chrono::milliseconds(10000), std::chrono::milliseconds(100), 2}};
  EXPECT_THROW(impatient.get(server.base_url() + "/slow"), HttpError);

  std::string closed_url;
  {
    // Lives only long enough to yield a port that was just in use; once the block ends nothing
    // listens there and the connection is refused.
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
  // A copy, so the fixture's own client keeps its limit.
  HttpOptions options = http.options();
  options.max_body_bytes = 1000;
  CurlHttpClient small(options);
  server.answer("/exact", {200, std::string(1000, 'a')});
  server.answer("/big", {200, std::string(100000, 'b')});
  // The limit is inclusive: a body of exactly 1000 bytes still passes.
  EXPECT_EQ(small.get(server.base_url() + "/exact").body.size(), 1000u);
  try {
    small.get(server.base_url() + "/big");
    ADD_FAILURE() << "no error for a body past the limit";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "the answer's body is larger than the limit of 1000 bytes");
  }
  EXPECT_EQ(CurlHttpClient().options().max_body_bytes, 64u * 1024 * 1024);
}

TEST_F(CurlHttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheAnswersHeaders) {
  server.answer("/v1/order", LoopbackAnswer(201, R"({"id":7})").header("Retry-After", "3"));
  HttpRequest post{"POST",
                   server.base_url() + "/v1/order?a=1",
                   {{"X-Key", "k"}, {"Content-Type", "text/plain"}},
                   "x=1&y=2"};
  const HttpReply r = http.send(post);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"id":7})");
  EXPECT_EQ(r.header("retry-after"), "3");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Missing"), "");
  // The answer is bound to the path alone, so DELETE gets the same 201 as POST, with or without a
  // query.
  EXPECT_EQ(http.send({"DELETE", server.base_url() + "/v1/order?id=7", {}, ""}).status, 201);
  EXPECT_EQ(http.send({"DELETE", server.base_url() + "/v1/order", {}, "{}"}).status, 201);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].header("X-Key"), "k");
  EXPECT_EQ(got[0].body, "x=1&y=2");
  EXPECT_EQ(got[1].method, "DELETE");
  EXPECT_EQ(got[1].param("id"), "7");
  EXPECT_EQ(got[2].body, "{}");
}

TEST_F(CurlHttpClientTest, KeepsOneConnectionForManyRequestsButSendsAnOrderOnANewOne) {
  server.answer("/a", {200, "a"});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(http.get(server.base_url() + "/a").body, "a");
  // A POST that may go out twice reuses the connection; one that must not is
  // never re-sent by libcurl on a connection found closed, so it takes a new one.
  HttpRequest chat{"POST", server.base_url() + "/a", {}, "{}"};
  chat.repeatable = true;
  http.send(chat);
  http.send({"POST", server.base_url() + "/a", {}, "order"});
  http.get(server.base_url() + "/a");
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 8u);
  // The remote port is the client's end of the connection, so equal ports mean one connection.
  // Entries 0 to 4 are the GETs, 5 is the repeatable POST and 6 the order; the last GET, 7, is
  // left unchecked.
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(got[i].remote_port, got[0].remote_port) << i;
  EXPECT_NE(got[6].remote_port, got[0].remote_port);
}

TEST(CurlHttpClient, ConnectsAgainAfterTheServerClosedTheConnection) {
  // Held by pointer, as is the first server, so that the test can end each at a chosen moment.
  auto http = std::make_unique<CurlHttpClient>();
  auto first = std::make_unique<LoopbackServer>();
  const int port = first->port();
  first->answer("/a", {200, "first"});
  EXPECT_EQ(http->get(first->base_url() + "/a").body, "first");
  const int first_port = first->requests()[0].remote_port;
  // The server goes away (after its idle connection timed out) and comes back
  // on the same port: the client's kept connection is dead.
  first.reset();
  LoopbackServer second(port);
  second.answer("/a", {200, "second"});
  EXPECT_EQ(http->get(second.base_url() + "/a").body, "second");
  EXPECT_EQ(http->send({"POST", second.base_url() + "/a", {}, "order"}).body, "second");
  // Exactly two requests: the GET got through after the dead connection, and the POST arrived only
  // once.
  ASSERT_EQ(second.request_count(), 2u);
  EXPECT_NE(second.requests()[0].remote_port, first_port);
  http.reset();  // before the server, which would wait for the idle connection
}

TEST_F(CurlHttpClientTest, ServesSeveralThreadsAtOnce) {
  server.on("GET", "/echo", [](const sim::RecordedRequest& r) { return LoopbackAnswer(200, r.param("n")); });
  std::vector<std::thread> threads;
  threads.reserve(4);
  // One slot per thread, so the counts need no lock; they are read only after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Unique across threads (0 to 24, 100 to 124, and so on), so a body handed to the wrong
        // request is noticed.
        const std::string n = std::to_string(t * 100 + i);
        if (http.get(server.base_url() + "/echo?n=" + n).body != n) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(server.request_count(), 100u);
}

TEST_F(CurlHttpClientTest, TheCancelFlagAbortsAWaitingRequest) {
  server.answer("/slow", LoopbackAnswer(200, "late").delayed(std::chrono::milliseconds(120000)));
  std::atomic<bool> cancel{false};
  HttpRequest r{"GET", server.base_url() + "/slow", {}, ""};
  r.cancel = &cancel;
  // Waits until the server has the request, so the flag is raised during the wait for the answer
  // and not before the transfer starts.
  std::thread stopper([&] {
    while (server.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  EXPECT_THROW(http.send(r), HttpCancelled);  // the client's 30 s total would fail it as an HttpError
  stopper.join();
  // The handle that was cancelled serves the next request.
  server.answer("/a", {200, "a"});
  EXPECT_EQ(http.get(server.base_url() + "/a").body, "a");
}

TEST(CurlHttpClient, ErrorTextsNeverHoldTheTextsToRedact) {
  HttpOptions options;
  options.redact = {"127.0.0.1"};
  CurlHttpClient http(options);
  try {
    http.get("http://127.0.0.1:1/x");  // nothing listens
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    // The asterisks prove that the address was in the text and got replaced; its absence alone
    // would also fit a message that never named it.
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  }
}

TEST(IsCleartextRemote, OnlyHttpToAnotherHostIsInClear) {
  const struct {
    const char* url;
    bool clear;
  } cases[] = {
      {"http://api.binance.com", true},
      {"HTTP://api.binance.com/api", true},
      {"http://10.0.0.5:8080", true},
      {"http://127.0.0.1.evil.example/x", true},
      {"http://localhost.evil.example", true},
      {"http://127.0.0.1@evil.example/", true},
      {"http://[::2]:80/", true},
      {"http://[::1", true},
      {"https://api.binance.com", false},
      {"http://127.0.0.1:8080", false},
      {"http://127.5.6.7/x", false},
      {"http://LOCALHOST:9/", false},
      {"http://localhost", false},
      {"http://[::1]:8080/bot", false},
      {"http://user@127.0.0.1/", false},
      {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cleartext_remote(c.url), c.clear) << c.url;
}

}  // namespace
}  // namespace qz
