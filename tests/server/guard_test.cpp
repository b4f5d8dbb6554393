// The server against hostile and slow clients: oversized and malformed heads, header floods,
// trickling clients, half-closed connections, conflicting lengths, bodies per route.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/http_limits.h"
#include "tests/server/support.h"

namespace {

using server::checkRequestHead;
using server::HttpLimits;
using server::RequestHead;
using server_test::connectTo;
using server_test::kSecret;
using server_test::receiveFor;
using server_test::TestServer;

// Succeeds only if one call takes all the bytes. MSG_NOSIGNAL turns writing to a connection closed
// by the server into an error return; without it SIGPIPE would end the whole test process.
bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// "HTTP/1.1 " takes 9 characters and the code the next 3, so 12 is the shortest usable reply.
// Anything else, including an empty answer, gives 0.
int statusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 && reply.size() >= 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
}

// Extra headers must be complete lines ending in \r\n, because they are placed directly before the
// blank line that ends the head.
std::string versionRequest(const std::string& extraHeaders = "") {
  std::string body = std::string("secretmessage=") + kSecret;
  return "POST /vopa/qiro/api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line gives the resident memory in kB. Skipping the 6 characters of "VmRSS:" leaves
    // blanks and digits, and atol stops at the unit. Without such a line the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST(ServerGuard, RequestHeadsOutsideTheLimitsAreRefusedWithTheirStatus) {
  HttpLimits limits;
  std::string manyHeaders;
  // 101 headers of about ten bytes come to roughly 1 KiB, so it is their number and not their size
  // that leads to 431.
  for (int i = 0; i < 101; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;  // 0: accepted
  };
  // Repeated lengths are fine while they agree. When they differ, or come with chunked encoding,
  // the end of the body is ambiguous and the answer is 400; chunked alone is clear but not
  // accepted, hence 411. An overlong request line gives 414, too many headers or header bytes 431.
  const Case cases[] = {
      {"plain", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", 0},
      {"equal lengths twice", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 0},
      {"equal lengths folded in a list", "POST /a HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n", 0},
      {"conflicting lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"conflicting list", "POST /a HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\n", 400},
      {"negative length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"huge length digits", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"length and chunked", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"chunked only", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"too many headers", "GET /a HTTP/1.1\r\n" + manyHeaders + "\r\n", 431},
      {"header bytes too many", "GET /a HTTP/1.1\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n", 431},
      {"folded header", "GET /a HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
      {"header without colon", "GET /a HTTP/1.1\r\nnocolon\r\n\r\n", 400},
      {"unknown version", "GET /a HTTP/2.0\r\n\r\n", 400},
      {"control byte in target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"unknown expectation", "POST /a HTTP/1.1\r\nExpect: magic\r\nContent-Length: 1\r\n\r\n", 417},
  };
  for (const Case& c : cases) {
    RequestHead head = checkRequestHead(c.head, limits);
    if (c.status == 0) {
      EXPECT_EQ(head.state, RequestHead::State::complete) << c.name << ": " << head.reason;
      // The count includes the blank line, so it is also the offset where the body would start.
      EXPECT_EQ(head.headBytes, c.head.size()) << c.name;
    } else {
      EXPECT_EQ(head.state, RequestHead::State::refused) << c.name;
      EXPECT_EQ(head.status, c.status) << c.name;
    }
  }
  // A head still arriving is incomplete while within the limits, refused as soon as it is past them.
  EXPECT_EQ(checkRequestHead("GET /a HTTP/1.1\r\nHost:", limits).state, RequestHead::State::incomplete);
  // No line end has arrived yet, but the request line is already too long, so waiting for more
  // could not make it valid.
  EXPECT_EQ(checkRequestHead("GET /" + std::string(9000, 'a'), limits).status, 414);
  EXPECT_EQ(checkRequestHead("GET /a HTTP/1.1\r\nX: " + std::string(40000, 'b'), limits).status, 431);
}

TEST(ServerGuard, RouteLimitsPickTheLongestMatchingPrefix) {
  HttpLimits limits;
  // An entry holds a method, a path prefix, a body limit in bytes and a read time-out in seconds.
  // An empty method matches any, as the PUT to /upload/x below shows.
  limits.routes = {{"POST", "/base/api/", 1000, 5}, {"POST", "/base/api/reco/", 2000000, 30}, {"", "/upload", 9, 1}};
  EXPECT_EQ(limits.limitFor("POST", "/base/api/reco/query").maxBodyBytes, 2000000u);
  EXPECT_EQ(limits.limitFor("POST", "/base/api/version").maxBodyBytes, 1000u);
  // The path matches two prefixes, but both entries are for POST, so GET falls back to the general
  // limit.
  EXPECT_EQ(limits.limitFor("GET", "/base/api/reco/query").maxBodyBytes, limits.maxBodyBytes);
  EXPECT_EQ(limits.limitFor("PUT", "/upload/x").readTimeoutSec, 1.0);
  // The maximum is taken over the route entries as well, not just the general limit.
  EXPECT_EQ(limits.largestBody(), 2000000u);
}

TEST(ServerGuard, FormsUpToTheDocumentedLimitAreAnsweredAndLargerOnesRefusedBeforeReading) {
  TestServer srv;
  std::string padding(40 * 1024, 'p');
  auto reply = srv.post("/api/version", {{"padding", padding}, {"secretmessage", kSecret}});
  EXPECT_EQ(reply.status, 200) << reply.body;

  // The body is refused from its announced length; the server does not wait for it.
  int fd = connectTo(srv.server().port());
  ASSERT_GE(fd, 0);
  // Announces 2,000,000,000 bytes but sends only the 14 of "secretmessage=", so a server that read
  // the body first would still be waiting when the 5 seconds are up.
  ASSERT_TRUE(sendAll(fd, "POST /vopa/qiro/api/version HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: 2000000000\r\n\r\nsecretmessage="));
  std::string answer = receiveFor(fd, 5);
  close(fd);
  EXPECT_EQ(statusOf(answer), 413) << answer;
}

TEST(ServerGuard, ARouteCanAllowLargerBodies) {
  HttpLimits limits;
  // Adds an entry to the default ones: 1 MiB within 10 seconds for this path. The same 300 KiB
  // form passes here but is still refused on the push route.
  limits.routes.push_back({"POST", "/vopa/qiro/api/version", 1024 * 1024, 10});
  TestServer srv("/vopa/qiro", limits);
  auto reply = srv.post("/api/version", {{"padding", std::string(300 * 1024, 'p')}, {"secretmessage", kSecret}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(srv.post("/api/push/register", {{"padding", std::string(300 * 1024, 'p')}, {"secretmessage", kSecret}}).status,
            413);
}

TEST(ServerGuard, ConflictingLengthsAndChunkedBodiesAreRefused) {
  TestServer srv;
  std::string body = std::string("secretmessage=") + kSecret;
  // If the server settled for the length 5, the rest of the body would be left on the connection
  // and could be read as the start of another request.
  auto conflicting = server_test::rawRequest(
      srv.server().port(), "POST /vopa/qiro/api/version HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nContent-Length: 5\r\n\r\n" + body);
  EXPECT_EQ(conflicting.status, 400);
  // The chunked body is correctly formed, one chunk of 5 bytes and the closing zero chunk, so the
  // refusal concerns the encoding itself.
  auto chunked = server_test::rawRequest(srv.server().port(),
                                         "POST /vopa/qiro/api/version HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                                         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 411);
}

TEST(ServerGuard, AHalfClosedClientIsAnsweredAndKeptConnectionsServeSeveralRequests) {
  TestServer srv;
  // Whether the end of input is noticed before or after the answer is written depends on timing,
  // so one success would prove little.
  for (int trial = 0; trial < 20; ++trial) {
    int fd = connectTo(srv.server().port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, versionRequest()));
    // Closes only the sending side. The server sees the end of input right after the request, yet
    // this client can still read the answer.
    shutdown(fd, SHUT_WR);
    std::string answer = receiveFor(fd, 5);
    close(fd);
    ASSERT_EQ(statusOf(answer), 200) << "trial " << trial << ": " << answer;
  }

  int fd = connectTo(srv.server().port());
  ASSERT_GE(fd, 0);
  // Two requests in one write (pipelined), a third after the answers, each answered in order.
  ASSERT_TRUE(sendAll(fd, versionRequest() + versionRequest()));
  std::string first;
  // Waits until "Android" has appeared twice, once per answer. If it has not appeared at all, npos
  // + 1 wraps to 0, the search starts from the beginning and finds nothing again, so the loop goes
  // on.
  while (first.find("\"Android\"", first.find("\"Android\"") + 1) == std::string::npos) {
    std::string more = receiveFor(fd, 0.3);
    if (more.empty()) break;
    first += more;
  }
  // Asks the server to close after this answer, so the last read can end with the connection.
  ASSERT_TRUE(sendAll(fd, versionRequest("Connection: close\r\n")));
  std::string rest = first + receiveFor(fd, 5);
  close(fd);
  std::size_t answers = 0;
  // Counts status lines over everything received, so it does not matter how the answers were split
  // between reads.
  for (std::size_t at = rest.find("HTTP/1.1 200"); at != std::string::npos; at = rest.find("HTTP/1.1 200", at + 1)) ++answers;
  EXPECT_EQ(answers, 3u) << rest;
}

TEST(ServerGuard, ExpectContinueGetsOneInterimAnswerBeforeTheBody) {
  TestServer srv;
  std::string body = std::string("secretmessage=") + kSecret;
  int fd = connectTo(srv.server().port());
  ASSERT_GE(fd, 0);
  // Sends the head alone. The body is held back until the interim answer has been read.
  ASSERT_TRUE(sendAll(fd, "POST /vopa/qiro/api/version HTTP/1.1\r\nHost: x\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nExpect: 100-continue\r\nConnection: close\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  std::string interim = receiveFor(fd, 0.5);
  // An exact match also shows that no final answer was sent before the body arrived.
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(sendAll(fd, body));
  std::string answer = receiveFor(fd, 5);
  close(fd);
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
}

TEST(ServerGuard, AHeaderFloodIsCutAtTheLimitAndCostsNoMemory) {
  TestServer srv;
  // The server runs inside the test process, so the process's own memory shows what the server
  // buffers.
  long before = residentKiB();
  std::string chunk = "X-Flood: " + std::string(64 * 1024, 'f') + "\r\n";
  std::vector<std::thread> floods;
  // Each thread writes only to its own slot, and the slots are read after the join, so no lock is
  // needed.
  std::vector<std::size_t> sent(3, 0);
  std::vector<int> statuses(3, 0);
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the loop changes it while the threads are running.
    floods.emplace_back([&, i] {
      int fd = connectTo(srv.server().port());
      if (fd < 0) return;
      sendAll(fd, "GET /vopa/qiro/content/a HTTP/1.1\r\nHost: x\r\n");
      // Up to 64 MiB each; the server stops reading long before.
      while (sent[i] < 64u * 1024 * 1024 && sendAll(fd, chunk)) sent[i] += chunk.size();
      statuses[i] = statusOf(receiveFor(fd, 2));
      close(fd);
    });
  }
  for (auto& t : floods) t.join();
  long grownKiB = residentKiB() - before;
  for (int i = 0; i < 3; ++i) {
    // sent also counts bytes that were only taken into socket buffers, so the bound lies far above
    // the header limit and yet well below the 64 MiB a client would send.
    EXPECT_LT(sent[i], 16u * 1024 * 1024) << "the server kept reading a flood";
  }
  // Both sides are in KiB, so the bound is 64 MiB. Keeping all three floods in memory would take
  // up to 192 MiB.
  EXPECT_LT(grownKiB, 64 * 1024);
  // The server still answers.
  EXPECT_EQ(srv.post("/api/version", {{"secretmessage", kSecret}}).status, 200);
}

TEST(ServerGuard, SlowClientsAreCutAtTheReadTimeOutAndDoNotHoldBackOthers) {
  HttpLimits limits;
  limits.readTimeoutSec = 1.5;
  TestServer srv("/vopa/qiro", limits);
  const int slow = 100;
  std::vector<int> fds;
  // Odd clients stop in the middle of the head. Even ones cut a full request at 150 bytes: with a
  // two-digit length its head takes 126, so 24 bytes of the body arrive and the rest stays
  // missing.
  for (int i = 0; i < slow; ++i) {
    int fd = connectTo(srv.server().port());
    ASSERT_GE(fd, 0);
    // Half a head: a trickling client that never finishes it, and one announcing a body it never sends.
    ASSERT_TRUE(sendAll(fd, i % 2 ? "GET /vopa/qiro/content/a HTTP/1.1\r\nHost:" : versionRequest().substr(0, 150)));
    fds.push_back(fd);
  }
  // Every slow client holds a connection, yet a real request is answered at once.
  auto reply = srv.post("/api/version", {{"secretmessage", kSecret}});
  EXPECT_EQ(reply.status, 200);
  int timedOut = 0;
  for (int fd : fds) {
    // One more byte, as a trickling client would send it; it must not win the client more time.
    // The result is ignored because the server may have closed the connection by now.
    sendAll(fd, "x");
    // 4 seconds is well above the time-out of 1.5, so a missing 408 means that the client was not
    // cut off in time.
    if (statusOf(receiveFor(fd, 4)) == 408) ++timedOut;
    close(fd);
  }
  EXPECT_EQ(timedOut, slow);
}

}  // namespace
