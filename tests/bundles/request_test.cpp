// The content bundle request and the picture request against a loopback fault server.
#include "platform/runtime/engine.h"
#include "platform/bundles/bundle_request.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/bundles/texture_request.h"
#include "platform/images/background_decode.h"
#include "platform/net/http.h"
#include "platform/render/texture.h"
#include "test_support.h"
#include "tests/support/fault_server.h"
#include "tools/qiro-bundle/samples.h"

#include <filesystem>

using namespace platform;
using bundles_test::LogCapture;
using bundles_test::TempDir;
using testsupport::FaultServer;

namespace {

// As a frame loop on a virtual clock: the transfer, then the worker that reads, checks and builds.
template <class R>
void finish(const R& request) {
  auto& client = http::Client::current();
  for (int i = 0; i < 200 && !request.isDone(); ++i) {
    client.waitForActivity(0.05);
    client.poll();
    bundles::waitForBackgroundBundles(5);
    images::waitForBackgroundDecodes(5);
  }
  ASSERT_TRUE(request.isDone());
}

std::string body(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Requests : ::testing::Test {
  platform::Engine engine;  // its client sends
  FaultServer server;
  TempDir dir;
  LogCapture log;
  bundles::BundleCache cache{dir.path() / "bundles"};
  std::vector<std::uint8_t> sample = bundles::write(bundle_tool::threeTemplates()).value.value();
};

TEST_F(Requests, ABundleIsDownloadedOnceThenReadFromTheCache) {
  server.route("/three.glb", {.status = 200, .body = body(sample)});
  std::string url = server.url("/three.glb?token=abc");
  auto first = bundles::requestBundle(url, 1, cache);
  EXPECT_FALSE(first.fromCache());
  finish(first);
  ASSERT_FALSE(first.failed()) << first.error();
  ASSERT_NE(first.bundle(), nullptr);
  EXPECT_EQ(first.bundle()->loadAllObjects().size(), 6u);
  EXPECT_EQ(first.bundle()->source(), server.url("/three.glb")) << "log lines name the URL without its query";
  EXPECT_TRUE(cache.isCached(url, 1));

  auto second = bundles::requestBundle(url, 1, cache);
  EXPECT_TRUE(second.fromCache());
  finish(second);
  ASSERT_NE(second.bundle(), nullptr);
  EXPECT_EQ(server.requests().size(), 1u);

  auto otherVersion = bundles::requestBundle(url, 2, cache);
  finish(otherVersion);
  EXPECT_FALSE(otherVersion.fromCache());
  EXPECT_EQ(server.requests().size(), 2u) << "the version is part of the key";
}

TEST_F(Requests, FailuresAndRefusalsAreNeverCached) {
  server.route("/error.html", {.status = 200, .body = "<html>maintenance</html>", .contentType = "text/html"});
  std::vector<std::uint8_t> cut(sample.begin(), sample.begin() + long(sample.size() / 2));
  server.route("/cut.glb", {.status = 200, .body = body(cut)});
  struct Case {
    const char* path;
    bool refused;
    const char* error;
  };
  for (const Case& c : {Case{"/missing.glb", false, "404"}, Case{"/error.html", true, "content bundle refused"},
                        Case{"/cut.glb", true, "content bundle refused"}}) {
    SCOPED_TRACE(c.path);
    log.lines.clear();
    auto r = bundles::requestBundle(server.url(c.path), 1, cache);
    finish(r);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.bundle(), nullptr);
    EXPECT_EQ(r.refused(), c.refused);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_FALSE(cache.isCached(server.url(c.path), 1));
    EXPECT_EQ(log.count(log::Level::error), c.refused ? 1u : 0u) << "a refusal is the loader's one line";
  }
  auto none = bundles::BundleRequest();
  EXPECT_TRUE(none.isDone());
  EXPECT_TRUE(none.failed());
}

TEST_F(Requests, ACachedCopyThatNoLongerLoadsIsRefused) {
  std::string url = server.url("/three.glb");
  ASSERT_TRUE(cache.store(url, 1, std::vector<std::uint8_t>(sample.begin(), sample.begin() + 40)));
  auto r = bundles::requestBundle(url, 1, cache);
  finish(r);
  EXPECT_TRUE(r.fromCache());
  EXPECT_TRUE(r.refused());
  EXPECT_TRUE(server.requests().empty());
}

// The frame thread never reads, checks or builds a bundle: the worker does, and its log lines
// wait for the frame that takes the result (the trace dates them by that frame's clock).
TEST_F(Requests, TheWorkerLoadsAndTheFrameThatTakesTheResultLogsIt) {
  std::string url = server.url("/broken.glb");
  ASSERT_TRUE(cache.store(url, 1, std::vector<std::uint8_t>(sample.begin(), sample.begin() + 40)));
  std::string good = server.url("/three.glb");
  ASSERT_TRUE(cache.store(good, 1, sample));
  log.lines.clear();
  auto broken = bundles::requestBundle(url, 1, cache);
  auto fine = bundles::requestBundle(good, 1, cache);
  ASSERT_TRUE(bundles::waitForBackgroundBundles(10));
  EXPECT_TRUE(log.lines.empty()) << "the refusal was written on the worker: " << log.lines.front().second;
  EXPECT_TRUE(broken.isDone());
  ASSERT_EQ(log.count(log::Level::error), 1u);
  EXPECT_NE(log.lines[0].second.find("content bundle refused (" + url + ")"), std::string::npos) << log.lines[0].second;
  EXPECT_TRUE(broken.refused());
  ASSERT_TRUE(fine.isDone());
  ASSERT_NE(fine.bundle(), nullptr);
  EXPECT_EQ(fine.bundle()->loadAllObjects().size(), 6u);

  // A request dropped or disposed before the worker gets to it is simply let go.
  for (int i = 0; i < 20; ++i) {
    auto dropped = bundles::requestBundle(good, 1, cache);
    if (i % 2) dropped.dispose();
  }
  EXPECT_TRUE(bundles::waitForBackgroundBundles(10));
  EXPECT_EQ(log.count(log::Level::error), 1u);
}

TEST_F(Requests, APictureRequestDecodesOrFailsLikeARequest) {
  std::vector<std::uint8_t> rgba(3 * 2 * 4, 255);
  server.route("/p.png", {.status = 200, .body = body(bundle_tool::encodePng(3, 2, rgba)), .contentType = "image/png"});
  server.route("/text.png", {.status = 200, .body = "hello"});
  auto ok = bundles::requestTexture(server.url("/p.png"));
  auto notFound = bundles::requestTexture(server.url("/nothing.png"));
  auto notAPicture = bundles::requestTexture(server.url("/text.png"));
  finish(ok);
  finish(notFound);
  finish(notAPicture);
  ASSERT_FALSE(ok.failed()) << ok.error();
  EXPECT_EQ(ok.texture()->width(), 3);
  EXPECT_EQ(ok.texture()->height(), 2);
  EXPECT_TRUE(notFound.failed());
  EXPECT_EQ(notFound.status(), 404);
  EXPECT_NE(notFound.error().find("404"), std::string::npos);
  EXPECT_TRUE(notAPicture.failed());
  EXPECT_EQ(notAPicture.status(), 200);
  EXPECT_NE(notAPicture.error().find("the reply is no picture"), std::string::npos) << notAPicture.error();
  for (auto& [level, text] : log.lines)
    EXPECT_EQ(text.rfind("http: ", 0), 0u) << "beyond the HTTP client's own lines, the caller says what failed: " << text;
}

}  // namespace
