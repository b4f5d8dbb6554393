#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <stdlib.h>

#include "platform/runtime/engine.h"
#include "platform/net/http.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::http::Client;
using platform::http::Form;
using platform::http::Request;
using testsupport::FaultServer;
using testsupport::Route;

constexpr double kWait = 20.0;  // upper bound for a loopback transfer; never reached when all is well

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transfers under test go straight to the loopback server, whatever proxy the machine has.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    platform::log::setStderr(false);
    platform::log::setSink([this](platform::log::Level level, std::string_view text) {
      logLines.emplace_back(level, std::string(text));
    });
    platform::trace::setSink([this](double, std::string_view kind, std::string_view details) {
      traceLines.push_back(std::string(kind) + " " + std::string(details));
    });
  }

  void TearDown() override {
    platform::trace::setSink({});
    platform::log::setSink({});
    platform::log::setStderr(true);
  }

  Request finish(Request request) {
    client.pollUntilDone(request, kWait);
    EXPECT_TRUE(request.isDone()) << request.url();
    return request;
  }

  // Polls until the request has received some of its body.
  void pollUntilSomeBytes(const Request& request) {
    for (int i = 0; i < 4000 && request.bytes().empty() && !request.isDone(); ++i) {
      client.pollUntilDone(request, 0.005);
    }
    ASSERT_FALSE(request.bytes().empty());
    ASSERT_FALSE(request.isDone());
  }

  bool traced(const std::string& line) const {
    return std::find(traceLines.begin(), traceLines.end(), line) != traceLines.end();
  }

  bool logged(platform::log::Level level, const std::string& part) const {
    return std::any_of(logLines.begin(), logLines.end(), [&](const auto& entry) {
      return entry.first == level && entry.second.find(part) != std::string::npos;
    });
  }

  FaultServer server;
  Client client;
  std::vector<std::string> traceLines;
  std::vector<std::pair<platform::log::Level, std::string>> logLines;
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct AnswerCase {
  const char* what;
  Route route;
  long status;
  std::string error;  // empty: an answer, not a failure
  std::string body;
};

TEST_F(HttpTest, StatusBelow400IsAnAnswerAnd400OrAboveFailsWithTheBodyKept) {
  const std::string binary("\x00\xff\x7f\n\x01", 5);
  const std::vector<AnswerCase> cases = {
      {"200 text", {.status = 200, .body = "hello"}, 200, "", "hello"},
      {"200 binary", {.status = 200, .body = binary, .contentType = "application/octet-stream"}, 200, "", binary},
      {"204 empty", {.status = 204}, 204, "", ""},
      {"399 is still an answer", {.status = 399, .body = "odd"}, 399, "", "odd"},
      {"400", {.status = 400, .body = "bad"}, 400, "HTTP/1.1 400 Bad Request", "bad"},
      {"404 with JSON",
       {.status = 404, .body = R"({"message":{"Version":{"Android":"2"}}})", .contentType = "application/json"},
       404, "HTTP/1.1 404 Not Found", R"({"message":{"Version":{"Android":"2"}}})"},
      {"500", {.status = 500, .body = "oops"}, 500, "HTTP/1.1 500 Internal Server Error", "oops"},
      {"chunked 200", {.status = 200, .body = std::string(70000, 'c'), .chunkBytes = 8192, .chunked = true}, 200,
       "", std::string(70000, 'c')},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/answer/" + std::to_string(n++);
    server.route(path, c.route);
    Request request = finish(client.get(server.url(path)));
    EXPECT_EQ(request.status(), c.status) << c.what;
    EXPECT_EQ(request.error(), c.error) << c.what;
    EXPECT_EQ(request.failed(), !c.error.empty()) << c.what;
    EXPECT_EQ(request.bytes(), bytesOf(c.body)) << c.what;
    EXPECT_EQ(request.text(), c.body) << c.what;
    EXPECT_EQ(request.progress(), 1.0f) << c.what;
  }
  EXPECT_TRUE(client.idle());
}

TEST_F(HttpTest, PostSendsTheEncodedFormAndNothingElse) {
  server.route("/api/push/register", {.status = 200, .body = "{}"});
  Form form = {{"device_token", "a b&c"}, {"platform", "GCM"}, {"secretmessage", "0123456789abcdef"}};
  Request request = finish(client.post(server.url("/api/push/register"), form));
  ASSERT_EQ(request.status(), 200) << request.error();

  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/api/push/register");
  EXPECT_EQ(received[0].body, "device_token=a+b%26c&platform=GCM&secretmessage=0123456789abcdef");
  EXPECT_EQ(received[0].header("Content-Type"), "application/x-www-form-urlencoded");
  std::set<std::string> names;
  for (const auto& [name, value] : received[0].headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Accept", "Content-Type", "Content-Length"}));
}

TEST_F(HttpTest, GetSendsNoBodyAndFollowsRedirectsOnlyOverHttp) {
  server.route("/final", {.status = 200, .body = "arrived"});
  server.route("/moved", {.status = 302, .headers = {{"Location", "/final"}}});
  server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  server.route("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
  client.setFileUrlsAllowed(true);  // even then a server may not send the client to a local file

  Request moved = finish(client.get(server.url("/moved")));
  EXPECT_EQ(moved.status(), 200);
  EXPECT_EQ(moved.text(), "arrived");
  EXPECT_FALSE(moved.failed());

  Request loop = finish(client.get(server.url("/loop")));
  EXPECT_TRUE(loop.failed());
  EXPECT_NE(loop.error().find("redirect"), std::string::npos) << loop.error();

  Request toFile = finish(client.get(server.url("/to-file")));
  EXPECT_TRUE(toFile.failed());
  EXPECT_TRUE(toFile.bytes().empty());

  auto received = server.requests();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].body, "");
  EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& r) { return r.path == "/loop"; }),
            Client::maxRedirects + 1);
}

TEST_F(HttpTest, ConnectionRefusedFailsWithoutAnAnswer) {
  testsupport::RefusedPort refused;
  Request request = finish(client.get(refused.url("/api/version")));
  EXPECT_TRUE(request.failed());
  EXPECT_EQ(request.status(), 0);
  EXPECT_TRUE(request.bytes().empty());
  EXPECT_TRUE(traced("http-done 0 " + refused.url("/api/version")));
  EXPECT_TRUE(logged(platform::log::Level::warning, request.error()));
}

TEST_F(HttpTest, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  FaultServer tls(FaultServer::Transport::https);
  tls.route("/api/version", {.status = 200, .body = "should not arrive"});
  Request request = finish(client.post(tls.url("/api/version"), {{"secretmessage", "s"}}));
  EXPECT_TRUE(request.failed());
  EXPECT_NE(request.error().find("certificate"), std::string::npos) << request.error();
  EXPECT_EQ(request.status(), 0);
  EXPECT_TRUE(request.bytes().empty());
  EXPECT_TRUE(tls.requests().empty());
}

TEST_F(HttpTest, TimeLimitCountsOnTheClientClockAndThereIsNoneByDefault) {
  double now = 0.0;
  client.setClock([&now] { return now; });
  server.route("/slow", {.status = 200, .body = "late", .delaySeconds = 60.0});
  server.route("/bit-slow", {.status = 200, .body = "worth the wait", .delaySeconds = 0.3});

  Request limited = client.get(server.url("/slow"));
  limited.setTimeout(5.0);
  for (int i = 0; i < 4000 && server.requests().empty(); ++i) client.pollUntilDone(limited, 0.005);
  ASSERT_EQ(server.requests().size(), 1u);
  now = 4.999;
  client.poll();
  EXPECT_FALSE(limited.isDone());
  now = 5.0;
  client.poll();
  ASSERT_TRUE(limited.isDone());
  EXPECT_EQ(limited.error(), "timed out after 5 s");
  EXPECT_EQ(limited.status(), 0);
  EXPECT_TRUE(client.idle());

  // A request without a limit waits however long the clock says it took.
  Request unlimited = client.get(server.url("/bit-slow"));
  now = 1e6;
  unlimited = finish(unlimited);
  EXPECT_FALSE(unlimited.failed()) << unlimited.error();
  EXPECT_EQ(unlimited.text(), "worth the wait");
}

TEST_F(HttpTest, BodyCutShortIsATransferError) {
  const std::string body(1000, 'x');
  server.route("/cut", {.status = 200, .body = body, .truncateAfter = 100});
  server.route("/cut-chunked", {.status = 200, .body = body, .chunked = true, .truncateAfter = 100});
  for (const char* path : {"/cut", "/cut-chunked"}) {
    Request request = finish(client.get(server.url(path)));
    EXPECT_TRUE(request.failed()) << path;
    EXPECT_NE(request.error().find("transfer closed"), std::string::npos) << path << ": " << request.error();
    EXPECT_LE(request.bytes().size(), 100u) << path;
    EXPECT_LT(request.progress(), 1.0f) << path;
  }
}

TEST_F(HttpTest, BodyLargerThanTheLimitFails) {
  client.setMaxBodyBytes(100);
  server.route("/fits", {.status = 200, .body = std::string(100, 'a')});
  server.route("/announced-too-big", {.status = 200, .body = std::string(101, 'a')});
  server.route("/chunked-too-big", {.status = 200, .body = std::string(5000, 'a'), .chunkBytes = 40, .chunked = true});

  EXPECT_FALSE(finish(client.get(server.url("/fits"))).failed());
  for (const char* path : {"/announced-too-big", "/chunked-too-big"}) {
    Request request = finish(client.get(server.url(path)));
    EXPECT_EQ(request.error(), "body larger than the limit of 100 bytes") << path;
    EXPECT_LE(request.bytes().size(), 100u) << path;
  }
}

TEST_F(HttpTest, ProgressRisesFromZeroToOne) {
  server.route("/stream", {.status = 200, .body = std::string(4000, 's'), .chunkBytes = 1000, .chunkDelaySeconds = 0.05});
  Request request = client.get(server.url("/stream"));
  EXPECT_EQ(request.progress(), 0.0f);
  std::vector<float> seen;
  for (int i = 0; i < 4000 && !request.isDone(); ++i) {
    client.pollUntilDone(request, 0.005);
    seen.push_back(request.progress());
  }
  ASSERT_TRUE(request.isDone());
  EXPECT_FALSE(request.failed()) << request.error();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0.0f && p < 1.0f; }));
  EXPECT_EQ(request.progress(), 1.0f);
}

TEST_F(HttpTest, ReleasingTheLastHandleAbortsTheTransfer) {
  server.route("/long", {.status = 200, .body = std::string(400000, 'l'), .chunkBytes = 1000, .chunkDelaySeconds = 0.01});
  server.route("/after", {.status = 200, .body = "still fine"});
  Request request = client.get(server.url("/long"));
  pollUntilSomeBytes(request);

  Request copy = request;
  request = Request();
  client.poll();
  EXPECT_FALSE(client.idle()) << "a copy still holds the transfer";
  EXPECT_FALSE(copy.isDone());

  copy = Request();
  EXPECT_TRUE(client.idle());
  EXPECT_TRUE(server.waitForClientHangUps(1, kWait));
  EXPECT_TRUE(traced("http-done 0 " + server.url("/long")));

  client.poll();
  Request after = finish(client.get(server.url("/after")));
  EXPECT_EQ(after.text(), "still fine");
}

TEST_F(HttpTest, DisposeAbortsForEveryHandleAndReleasesTheBody) {
  server.route("/long", {.status = 200, .body = std::string(400000, 'l'), .chunkBytes = 1000, .chunkDelaySeconds = 0.01});
  server.route("/short", {.status = 200, .body = "short"});

  Request running = client.get(server.url("/long"));
  Request copy = running;
  pollUntilSomeBytes(running);
  copy.dispose();
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(running.error(), "request disposed");
  EXPECT_TRUE(running.bytes().empty());
  EXPECT_TRUE(client.idle());
  EXPECT_TRUE(server.waitForClientHangUps(1, kWait));

  Request done = finish(client.get(server.url("/short")));
  done.dispose();
  EXPECT_FALSE(done.failed());
  EXPECT_TRUE(done.bytes().empty());
}

TEST_F(HttpTest, ManyTransfersAtOnceKeepTheirOwnBodies) {
  std::vector<Request> requests;
  for (int i = 0; i < 12; ++i) {
    std::string path = "/item/" + std::to_string(i);
    server.route(path, {.status = i % 3 == 0 ? 404 : 200, .body = std::string(1000 + i * 517, static_cast<char>('a' + i)),
                        .chunkBytes = 700, .chunkDelaySeconds = 0.001 * (i % 5)});
    requests.push_back(client.get(server.url(path)));
  }
  for (auto& request : requests) finish(request);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(requests[i].status(), i % 3 == 0 ? 404 : 200) << i;
    EXPECT_EQ(requests[i].text(), std::string(1000 + i * 517, static_cast<char>('a' + i))) << i;
  }
  EXPECT_TRUE(client.idle());
}

TEST_F(HttpTest, TraceShowsMethodStatusAndUrlWithoutSecrets) {
  server.route("/api/version", {.status = 200, .body = "{}"});
  server.route("/missing", {.status = 404, .body = "no"});
  const std::string base = server.url("");
  const std::string withSecrets =
      "http://operator:pa55word@127.0.0.1:" + std::to_string(server.port()) + "/api/version?key=k3y#frag";
  finish(client.post(withSecrets, {{"secretmessage", "s3cr3tvalue"}}));
  finish(client.get(server.url("/missing?sig=abc")));

  EXPECT_EQ(traceLines, (std::vector<std::string>{
                            "http POST " + base + "/api/version",
                            "http-done 200 " + base + "/api/version",
                            "http GET " + base + "/missing",
                            "http-done 404 " + base + "/missing",
                        }));
  EXPECT_TRUE(logged(platform::log::Level::warning, "GET " + base + "/missing failed: HTTP/1.1 404 Not Found"));
  for (const auto& [level, line] : logLines) {
    for (const char* secret : {"pa55word", "operator", "k3y", "s3cr3tvalue", "abc", "frag"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_EQ(server.requests().at(0).target, "/api/version?key=k3y");
}

TEST_F(HttpTest, UnfetchableUrlsAreRefusedAtOnce) {
  const std::string loopback = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::string> urls = {
      "ftp://" + loopback + "/file",
      "gopher://" + loopback + "/",
      "file:///etc/hostname",
      "javascript:alert(1)",
      "no scheme at all",
      "",
      "http://" + loopback + "/a b",
      "http://" + loopback + "/x\r\nInjected: yes",
      std::string("http://") + loopback + std::string("/nul\0byte", 9),
  };
  for (const auto& url : urls) {
    for (bool post : {false, true}) {
      Request request = post ? client.post(url, {{"a", "b"}}) : client.get(url);
      EXPECT_TRUE(request.isDone()) << url;
      EXPECT_TRUE(request.failed()) << url;
      EXPECT_EQ(request.status(), 0) << url;
      EXPECT_TRUE(client.idle()) << url;
    }
  }
  EXPECT_TRUE(traceLines.empty());
  EXPECT_TRUE(logged(platform::log::Level::warning, "unsupported URL scheme \"ftp\""));
  EXPECT_TRUE(logged(platform::log::Level::warning, "file URLs are not fetched"));
  for (const auto& [level, line] : logLines) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  client.poll();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, FileUrlsAreReadWithGetOnlyWhenAllowed) {
  testsupport::TempDir dir;
  {
    std::ofstream out(dir / "content.bin", std::ios::binary);
    out << "local bytes";
  }
  const std::string url = "file://" + (dir / "content.bin").string();
  EXPECT_EQ(finish(client.get(url)).error(), "file URLs are not fetched");

  client.setFileUrlsAllowed(true);
  Request read = finish(client.get(url));
  EXPECT_FALSE(read.failed()) << read.error();
  EXPECT_EQ(read.status(), 200);
  EXPECT_EQ(read.text(), "local bytes");
  EXPECT_EQ(finish(client.post(url, {})).error(), "file URLs are read with GET only");
  Request missing = finish(client.get("file://" + (dir / "absent.bin").string()));
  EXPECT_TRUE(missing.failed());
  EXPECT_EQ(missing.status(), 0);
}

TEST_F(HttpTest, RequestsOutlivingTheirClientFinishFailed) {
  server.route("/slow", {.status = 200, .body = "x", .delaySeconds = 60.0});
  Request request;
  {
    Client shortLived;
    request = shortLived.get(server.url("/slow"));
    shortLived.poll();
  }
  EXPECT_TRUE(request.isDone());
  EXPECT_EQ(request.error(), "HTTP client shut down");
  request.setTimeout(1.0);
  request.dispose();
}

TEST_F(HttpTest, AnEmptyHandleIsDoneAndFailed) {
  Request none;
  EXPECT_TRUE(none.isDone());
  EXPECT_EQ(none.error(), "no request");
  EXPECT_EQ(none.status(), 0);
  EXPECT_TRUE(none.bytes().empty());
  none.dispose();
}

TEST_F(HttpTest, FreeFunctionsUseTheCurrentClient) {
  platform::Engine engine;
  server.route("/api/version", {.status = 200, .body = "current"});
  Request got = platform::http::get(server.url("/api/version"));
  Request posted = platform::http::post(server.url("/api/version"), {{"secretmessage", "x"}});
  Client::current().pollUntilDone(got, kWait);
  Client::current().pollUntilDone(posted, kWait);
  EXPECT_EQ(got.text(), "current");
  EXPECT_EQ(posted.text(), "current");
  EXPECT_TRUE(Client::current().idle());
}

}  // namespace
