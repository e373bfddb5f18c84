/*
 * Checks that the in-process transport gives the same results as a real libcurl client, with time
 * moved on a manual clock instead of waited for. Two tests send the same requests through both
 * clients to one loopback server, then compare the replies, the error texts and what the server
 * recorded. The other two check the transport alone: how far a delay moves the clock, and which
 * server an address reaches. Servers are declared before the transports routed to them, so they
 * are destroyed after them.
 */
#include "qzsim/in_process_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "qzhelper/http.h"

namespace qz::sim {
namespace {

using namespace std::chrono_literals;

// Both clients are built from these options, so a difference between them can't come from their
// settings. With no redirects allowed, the real client doesn't follow one either.
HttpOptions with_total(std::chrono::milliseconds total) {
  HttpOptions o;
  o.total_timeout = total;
  o.max_redirects = 0;
  return o;
}

// Turns a failed send into its message, so that two clients' failures can be compared as text. A
// send that succeeds gives a fixed phrase, which fails the comparison instead of passing unseen.
std::string error_of(HttpClient& http, const HttpRequest& request) {
  try {
    http.send(request);
  } catch (const HttpError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(InProcessTransport, ATimeoutFailsAsLibcurlSaysItAndTakesItsTimeOnTheClock) {
  LoopbackServer server;
  // The real client gives up after 100 ms, but the server's handler goes on waiting out the delay.
  // The server's destructor wakes it, so the test doesn't last 120 seconds.
  server.answer("/slow", LoopbackAnswer(200, "late").delayed(120s));
  ManualClock clock(1000.0);
  InProcessTransport in_process(clock, with_total(100ms));
  in_process.route(server);
  CurlHttpClient curl(with_total(100ms));
  const HttpRequest request{"GET", server.base_url() + "/slow", {}, ""};

  const std::string ours = error_of(in_process, request);
  EXPECT_EQ(ours, "Operation timed out after 100 milliseconds with 0 bytes received (curl error 28)");
  // Read before the real client runs: 1000.0 plus the timeout of 0.1 s.
  EXPECT_EQ(clock.now(), 1000.1);
  // libcurl's own words for the same answer, but for the milliseconds it
  // really took.
  const std::regex took(" after [0-9]+ milliseconds ");
  EXPECT_EQ(std::regex_replace(error_of(curl, request), took, " after N milliseconds "),
            std::regex_replace(ours, took, " after N milliseconds "));
  // Both reached the server and were recorded.
  EXPECT_EQ(server.requests("/slow").size(), 2u);
}

TEST(InProcessTransport, ADelayShorterThanTheTimeoutMovesTheClockByTheDelay) {
  struct Case {
    std::chrono::milliseconds delay, request_timeout, client_timeout;
    bool times_out;
    double clock_moved;
  };
  // A request timeout of 0 leaves the client's in force. In the last two rows the request's own
  // 1000 ms replaces the client's 100 ms: a delay of 500 ms is below it and moves the clock by
  // 0.5, while 5000 ms is cut off at 1.0.
  const std::vector<Case> cases = {
      {0ms, 0ms, 100ms, false, 0.0},       // no delay
      {50ms, 0ms, 100ms, false, 0.05},     // within the client's timeout
      {100ms, 0ms, 100ms, true, 0.1},      // the whole timeout: libcurl gives up
      {500ms, 1000ms, 100ms, false, 0.5},  // the request's own timeout holds
      {5000ms, 1000ms, 100ms, true, 1.0},  // ... and ends it
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    server.answer("/x", LoopbackAnswer(200, "done").delayed(c.delay));
    ManualClock clock(0.0);
    InProcessTransport http(clock, with_total(c.client_timeout));
    http.route(server);
    HttpRequest request{"GET", server.base_url() + "/x", {}, ""};
    request.total_timeout = c.request_timeout;
    const std::string what = std::to_string(c.delay.count()) + " ms delay";
    if (c.times_out) {
      EXPECT_THROW(http.send(request), HttpError) << what;
    } else {
      EXPECT_EQ(http.send(request).body, "done") << what;
    }
    // Checked after failures too, since a timeout must also use up its time.
    EXPECT_DOUBLE_EQ(clock.now(), c.clock_moved) << what;
  }
}

TEST(InProcessTransport, AnswersAndRecordsAsTheSocketDoes) {
  LoopbackServer server;
  // The prefix is 15 characters long, so substr(15) of "/api/v1/orders/42" leaves "42".
  server.on_prefix("DELETE", "/api/v1/orders/", [](const RecordedRequest& r) {
    return LoopbackAnswer(200, "cancelled " + r.path.substr(15)).header("Retry-After", "7");
  });
  ManualClock clock;
  InProcessTransport in_process(clock, with_total(1000ms));
  in_process.route(server);
  CurlHttpClient curl(with_total(1000ms));
  // The repeated POST takes the script's two answers in turn, the DELETE reaches the prefix
  // handler, and the last two find nothing and get the server's 404. The bare base URL checks that
  // an empty path is recorded as libcurl sends it, as "/".
  const std::vector<HttpRequest> requests = {
      {"POST", server.base_url() + "/api/v3/order?symbol=ETH%2FBTC&side=buy", {{"X-MBX-APIKEY", "k"}}, "a=1"},
      {"POST", server.base_url() + "/api/v3/order?symbol=ETH%2FBTC&side=buy", {{"X-MBX-APIKEY", "k"}}, "a=1"},
      {"DELETE", server.base_url() + "/api/v1/orders/42", {}, ""},
      {"GET", server.base_url() + "/nothing/here", {}, ""},
      {"GET", server.base_url(), {}, ""},
  };
  // The whole list through libcurl, then through the call, each with the
  // script from its start.
  auto send_all = [&](HttpClient& http) {
    // Setting the script again puts it back to its first answer. Otherwise the second client would
    // get the repeated last answer, 200, where 500 is due.
    server.script("/api/v3/order", {LoopbackAnswer(500, "busy"), LoopbackAnswer(200, R"({"id":1})")});
    std::vector<HttpReply> replies;
    replies.reserve(requests.size());
    for (const HttpRequest& r : requests) replies.push_back(http.send(r));
    return replies;
  };
  const std::vector<HttpReply> by_curl = send_all(curl);
  const std::vector<HttpReply> by_call = send_all(in_process);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(by_call[i].status, by_curl[i].status) << i;
    EXPECT_EQ(by_call[i].body, by_curl[i].body) << i;
    for (const char* h : {"Retry-After", "Content-Type", "Content-Length"})
      EXPECT_EQ(by_call[i].header(h), by_curl[i].header(h)) << i << " " << h;
  }
  EXPECT_EQ(by_call[0].status, 500);
  EXPECT_EQ(by_call[1].status, 200);
  const std::vector<RecordedRequest> seen = server.requests();
  // Five requests from each client make ten records. This must hold before the loop below indexes
  // into the second half.
  ASSERT_EQ(seen.size(), 2 * requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The halves follow the order of the two send_all calls above; swapping those calls would swap
    // the names here.
    const RecordedRequest& a = seen[i];                    // libcurl's
    const RecordedRequest& b = seen[requests.size() + i];  // in process
    EXPECT_EQ(b.method, a.method) << i;
    EXPECT_EQ(b.path, a.path) << i;
    EXPECT_EQ(b.target, a.target) << i;
    EXPECT_EQ(b.params, a.params) << i;
    EXPECT_EQ(b.body, a.body) << i;
    // A header missing from a record reads as "", so one that neither client sent also counts as
    // equal.
    for (const char* h : {"X-MBX-APIKEY", "Host", "Content-Type", "Content-Length"})
      EXPECT_EQ(b.header(h), a.header(h)) << i << " " << h;
  }
}

TEST(InProcessTransport, RoutesByAddressAndFailsAsLibcurlWhereNoServerIs) {
  LoopbackServer one, two;
  one.answer("/who", {200, "one"});
  two.answer("/who", {200, "two"});
  ManualClock clock;
  HttpOptions options = with_total(1000ms);
  // Large enough for the three-byte answers "one" and "two", too small for the 21 bytes of "/big"
  // below.
  options.max_body_bytes = 8;
  InProcessTransport http(clock, options);
  http.route(one);
  http.route(two);
  EXPECT_EQ(http.get(one.base_url() + "/who").body, "one");
  EXPECT_EQ(http.get(two.base_url() + "/who?x=1").body, "two");

  // A port no server of its answers on (one whose address begins like a
  // server's is not that server); the path, which may hold a token, is not said.
  const std::string secret = "/bot123:secret/getMe";
  const std::string nowhere = error_of(http, {"GET", one.base_url() + "9" + secret, {}, ""});
  EXPECT_NE(nowhere.find("(curl error 7)"), std::string::npos) << nowhere;
  EXPECT_EQ(nowhere.find("secret"), std::string::npos) << nowhere;
  // The server itself keeps running, so the failure shows that the transport goes by its routes
  // and not by what listens on the port.
  http.unroute(two);
  EXPECT_THROW(http.get(two.base_url() + "/who"), HttpError);

  // A raised cancel flag: the request is not sent.
  std::atomic<bool> cancel{true};
  HttpRequest cancelled{"GET", one.base_url() + "/who", {}, ""};
  cancelled.cancel = &cancel;
  // Earlier requests are already counted, so the check compares with this number and not with
  // zero.
  const std::size_t before = one.request_count();
  EXPECT_THROW(http.send(cancelled), HttpCancelled);
  EXPECT_EQ(one.request_count(), before);

  one.answer("/big", {200, "more than eight bytes"});
  EXPECT_EQ(error_of(http, {"GET", one.base_url() + "/big", {}, ""}),
            "the answer's body is larger than the limit of 8 bytes");
}

}  // namespace
}  // namespace qz::sim
