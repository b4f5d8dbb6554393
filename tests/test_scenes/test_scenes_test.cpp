// The developer test scenes on the virtual clock, each against a loopback fault server.
#include "apps/qiro/app.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/media/animator.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/trace.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tools/qiro-bundle/samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Encodes a w by h picture whose RGBA bytes are all 200. The tests look at its size, not at its
// colours.
std::string png(int w, int h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * h * 4), 200);
  auto bytes = bundle_tool::encodePng(w, h, rgba);
  return std::string(bytes.begin(), bytes.end());
}
std::string glb(const platform::bundles::BundleData& data) {
  auto w = platform::bundles::write(data);
  EXPECT_TRUE(w.error.empty()) << w.error;
  return std::string((*w).begin(), (*w).end());
}

// Shared fixture: a temporary data directory, a loopback server and at most one running app, with
// trace and log output gathered in lines. A test sets a route on the server, opens a scene with
// overrides that point at it, then checks the recorded lines, the scene objects or the requests
// the server saw.
class TestScenes : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-test-scenes"};
  testsupport::FaultServer server;
  std::unique_ptr<qiro::App> app;
  std::vector<std::string> lines;  // "KIND DETAILS"

  // Log text is sent on as a trace line of kind "log", so one vector holds both in the order they
  // were emitted. That is what lets the tests compare positions of log lines.
  void SetUp() override {
    platform::log::setStderr(false);
    platform::trace::setSink([this](double, std::string_view k, std::string_view d) {
      lines.push_back(std::string(k) + (d.empty() ? "" : " " + std::string(d)));
    });
    platform::log::setSink([](platform::log::Level l, std::string_view text) {
      platform::trace::emit("log", std::string(platform::log::levelName(l)) + " " + std::string(text));
    });
  }
  void TearDown() override {
    // The app goes first, while the sinks are still in place. The trace sink writes to lines
    // through this, so it has to be removed before the fixture is destroyed.
    app.reset();
    platform::trace::setSink(nullptr);
    platform::log::setSink(nullptr);
    platform::log::setStderr(true);
  }

  // Opens a scene with layout overrides ("Component.field=VALUE") and runs it for a while.
  void open(const std::string& scene, const std::vector<std::string>& overrides, double seconds = 1.0,
            const std::string& apiEndpoint = "") {
    app.reset();  // one app at a time
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.headless = true;
    o.apiEndpoint = apiEndpoint;
    o.networkWaitSeconds = 2.0;  // loopback answers come well within this
    o.graphics = false;  // these tests read traces and the scene, never pixels
    app = std::make_unique<qiro::App>(o);
    // Overrides are registered before start opens the scene. The parse result is dereferenced
    // unchecked, so each string must be a well-formed "Component.field=VALUE".
    for (auto& s : overrides) app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    ASSERT_TRUE(app->start(scene));
    app->engine().runFor(seconds);
    // A failed ASSERT here leaves only open(), not the test that called it; the test is marked as
    // failed but runs on.
    ASSERT_EQ(app->engine().scene().name(), scene);
  }

  platform::GameObject* find(const std::string& path) const { return app->engine().scene().find(path); }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Counts the lines that begin with the prefix. rfind with position 0 can match only at the
  // start, so it does not search the rest of the line.
  std::size_t countPrefix(const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Gives lines.size() when the line is absent. An absent line would therefore compare as later
  // than any present one, so a test that expects it to come last must first check that it is
  // there.
  std::size_t indexOf(const std::string& line) const {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }

};

// ---- the configured server ----

TEST_F(TestScenes, EveryTestSceneAsksTheServerOfTheApiEndpoint) {
  // One scene and the single request it should send when no URL is overridden.
  struct Case {
    const char* scene;
    const char* path;
    const char* method;
  };
  const Case cases[] = {
      {"TestImage", "/test/image.png", "GET"},
      {"TestBundle", "/test/bundle.glb", "GET"},
      {"TestBundleWeb", "/test/bundle.glb", "GET"},
      {"TestWebService", "/MyWebServiceTestForm/Service.php", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    // The server keeps its requests across the loop, so a scene is judged by what it adds: exactly
    // one more than before.
    const std::size_t before = server.requests().size();
    // The endpoint carries a path of its own, yet the expected paths do not contain it: the scenes
    // take the server from the endpoint and use their own path. No route is set, since only the
    // request matters here.
    open(c.scene, {}, 0.5, server.url("/vopa/qiro"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, c.path);
    EXPECT_EQ(requests.back().method, c.method);
  }
}

// ---- ImageTestScript ----

struct ImageCase {
  const char* name;
  std::optional<testsupport::Route> route;  // none: a port where nothing listens
  // Whether a download warning is expected. This is independent of the size below: a 404 whose
  // body is a 2 x 7 picture warns and still yields a 2 x 7 texture.
  bool errorLine;
  int width, height;  // 0 x 0: nothing decoded, the material keeps no texture
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Joins the scene fixture with a parameter, so the same body runs once for each ImageCase listed
// below.
class ImageTest : public TestScenes, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageTest, LogsProgressSizeAndSetsTheTexture) {
  const ImageCase& c = GetParam();
  // Declared outside the branch so that it lives until the test ends, past the moment the scene
  // tries to connect.
  testsupport::RefusedPort refused;
  std::string url;
  if (c.route) {
    server.route("/pic.png", *c.route);
    // The route is registered without the query. The sig value is a marker that the check below
    // looks for in the recorded lines.
    url = server.url("/pic.png?sig=hidden");
  } else {
    url = refused.url("/pic.png");
  }
  open("TestImage", {"ImageTestScript.url=" + url});

  // The URL is logged in its redacted form, so the expected text goes through the same function.
  EXPECT_TRUE(has("log info imageURL : " + platform::log::redactUrl(url)));
  // Looks at all recorded lines, not only the URL line, because a warning or a trace line could
  // carry the query too.
  for (const auto& l : lines) EXPECT_EQ(l.find("sig=hidden"), std::string::npos) << l;
  EXPECT_TRUE(has("log info Download Progress : 0%"));
  // Exactly one warning for a failed download and none otherwise. The broken picture arrives with
  // status 200, so it counts as no download error although nothing can be decoded.
  EXPECT_EQ(countPrefix("log warning There is an error downloading the files : "), c.errorLine ? 1u : 0u);
  // The size lines come also after an error, and after the progress lines.
  std::size_t w = indexOf("log info Texture width : " + std::to_string(c.width));
  std::size_t h = indexOf("log info Texture height : " + std::to_string(c.height));
  // indexOf gives lines.size() for an absent line, so presence is settled before the order is
  // compared.
  ASSERT_LT(w, lines.size());
  ASSERT_LT(h, lines.size());
  EXPECT_LT(indexOf("log info Download Progress : 0%"), w);

  // The size in the log and the texture on the material are checked separately: the first shows
  // what was reported, the second what was really set.
  auto* renderer = find("TestImage")->getComponent<platform::MeshRenderer>();
  ASSERT_NE(renderer, nullptr);
  auto texture = renderer->material.mainTexture();
  // A width of 0 marks the cases in which nothing was decoded, where the log says 0 and the
  // material must have no texture.
  if (c.width == 0) {
    EXPECT_EQ(texture, nullptr);
  } else {
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), c.width);
    EXPECT_EQ(texture->height(), c.height);
  }
}

// The cases cross status with content: good and bad status each with a readable and an unreadable
// body, a reply sent in pieces, and a refused connection. The broken picture is a valid PNG cut to
// its first 30 bytes. The final lambda turns the case name into the test name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Replies, ImageTest,
    ::testing::Values(
        ImageCase{"picture", testsupport::Route{.status = 200, .body = png(5, 3), .contentType = "image/png"},
                  false, 5, 3},
        ImageCase{"slowPicture",
                  testsupport::Route{.status = 200, .body = png(64, 32), .contentType = "image/png",
                                     .chunkBytes = 100, .chunkDelaySeconds = 0.01},
                  false, 64, 32},
        ImageCase{"errorWithPicture",
                  testsupport::Route{.status = 404, .body = png(2, 7), .contentType = "image/png"}, true, 2, 7},
        ImageCase{"errorPage", testsupport::Route{.status = 500, .body = "oops"}, true, 0, 0},
        ImageCase{"brokenPicture", testsupport::Route{.status = 200, .body = png(4, 4).substr(0, 30)}, false, 0, 0},
        ImageCase{"refused", std::nullopt, true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestScenes, ImageProgressIsAWholePercentage) {
  // Sent as 64-byte chunks 5 ms apart, so that progress can be reported while the download is
  // under way.
  server.route("/big.png", {.status = 200, .body = png(256, 256), .contentType = "image/png",
                            .chunkBytes = 64, .chunkDelaySeconds = 0.005});
  // Runs longer than the default second because the reply is delayed chunk by chunk; the width
  // line asserted next shows that the download finished in that time.
  open("TestImage", {"ImageTestScript.url=" + server.url("/big.png")}, 3.0);
  ASSERT_TRUE(has("log info Texture width : 256"));
  for (const auto& l : lines) {
    const std::string prefix = "log info Download Progress : ";
    if (l.rfind(prefix, 0) != 0) continue;
    std::string n = l.substr(prefix.size());
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back(), '%') << l;
    n.pop_back();
    // With the percent sign removed, only digits and commas may remain, so a fraction such as 12.5
    // or a negative value fails.
    EXPECT_EQ(n.find_first_not_of("0123456789,"), std::string::npos) << l;
    EXPECT_LE(std::stoi(n), 100) << l;
  }
}

// ---- BundleDownloadTest ----

TEST_F(TestScenes, BundleCopiesTemplatesAndPlaysClipsOnce) {
  server.route("/model.glb", {.status = 200, .body = glb(bundle_tool::animatedModel()), .contentType = "model/gltf-binary"});
  open("TestBundle", {"BundleDownloadTest.bundleUrl=" + server.url("/model.glb")}, 0.5);

  platform::GameObject* copy = find("TestBundle/AnimatedModel");
  ASSERT_NE(copy, nullptr);
  // Exactly one child: the bundle's template appears once under the scene object, not a second
  // time beside its copy.
  EXPECT_EQ(find("TestBundle")->transform().childCount(), 1u);
  auto* animator = copy->getComponent<platform::Animator>();
  ASSERT_NE(animator, nullptr);
  // The controller is dereferenced from here on, so a missing one has to stop the test.
  ASSERT_NE(animator->runtimeAnimatorController, nullptr);
  EXPECT_TRUE(has("log info Controller : " + animator->runtimeAnimatorController->name));
  EXPECT_TRUE(has("log info Clip : Spin"));
  for (const auto& clip : animator->runtimeAnimatorController->animationClips)
    EXPECT_EQ(clip->wrapMode, platform::AnimationWrapMode::once) << clip->name;
  EXPECT_GE(countPrefix("log info Component : Animator"), 1u);

  // A spin of one second, played once, has ended well after that.
  animator->play("Spin");
  // Two seconds of app time for a clip of one second. A looping clip would still be playing, so
  // this also confirms the effect of the wrap mode checked above.
  app->engine().runFor(2.0);
  EXPECT_FALSE(animator->isPlaying());
}

TEST_F(TestScenes, BundleTemplatesWithoutAnimatorAreKept) {
  server.route("/three.glb", {.status = 200, .body = glb(bundle_tool::threeTemplates()), .contentType = "model/gltf-binary"});
  open("TestBundle", {"BundleDownloadTest.bundleUrl=" + server.url("/three.glb")}, 0.5);
  // A template without an animator is still added to the scene; it gets one log line saying so and
  // no clip lines.
  for (const char* n : {"RedCube", "GreenPyramid", "BlueQuad"}) {
    EXPECT_NE(find(std::string("TestBundle/") + n), nullptr) << n;
    EXPECT_TRUE(has(std::string("log info No animator controller on TestBundle/") + n)) << n;
  }
  EXPECT_EQ(countPrefix("log info Clip : "), 0u);
}

TEST_F(TestScenes, BundleThatFailsCreatesNothing) {
  // The status is 200, so the download itself succeeds and it is the content that must be
  // rejected.
  server.route("/bad.glb", {.status = 200, .body = "not a bundle"});
  open("TestBundle", {"BundleDownloadTest.bundleUrl=" + server.url("/bad.glb")}, 0.5);
  // The scene object stays without children and no component is listed, so a rejected bundle
  // leaves no half-built objects behind.
  EXPECT_EQ(find("TestBundle")->transform().childCount(), 0u);
  EXPECT_EQ(countPrefix("log info Component : "), 0u);
}

// ---- BundleWebLoader ----

TEST_F(TestScenes, WebLoaderLogsTheErrorTextOrLoadsTheBundle) {
  struct Case {
    const char* path;
    testsupport::Route route;
    const char* errorPrefix;  // null: the bundle loads
  };
  const std::vector<Case> cases = {
      {"/missing.glb", {.status = 404, .body = "no"}, "log error HTTP/1.1 404"},
      {"/junk.glb", {.status = 200, .body = "junk junk junk"}, "log error content bundle refused"},
      {"/ok.glb", {.status = 200, .body = glb(bundle_tool::threeTemplates())}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The fixture's lines pile up over the loop. Without the clear, the error of the 404 case
    // would be counted again in the junk and good cases.
    lines.clear();
    server.route(c.path, c.route);
    open("TestBundleWeb", {"BundleWebLoader.bundleUrl=" + server.url(c.path)}, 0.5);
    // The two outcomes exclude each other: one error line and no "Loaded" line, or one "Loaded"
    // line and no error.
    if (c.errorPrefix) {
      EXPECT_EQ(countPrefix(c.errorPrefix), 1u);
      EXPECT_EQ(countPrefix("log info Loaded "), 0u);
    } else {
      EXPECT_EQ(countPrefix("log error "), 0u);
      EXPECT_EQ(countPrefix("log info Loaded "), 1u);
    }
  }
}

// ---- callAPIController ----

TEST_F(TestScenes, WebServicePostsTheContentField) {
  server.route("/MyWebServiceTestForm/Service.php", {.status = 200, .body = "ok"});
  // Host and message are given in double quotes, as string values, while the port is a bare
  // number.
  open("TestWebService", {"callAPIController.host=\"127.0.0.1\"", "callAPIController.port=" + std::to_string(server.port()),
                          "callAPIController.message=\"a b&c=d\""});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/MyWebServiceTestForm/Service.php");
  // The message is form-encoded: the space becomes +, & becomes %26 and = becomes %3D. Left as
  // they are, the last two would split "a b&c=d" into a second field c with the value d.
  EXPECT_EQ(requests[0].body, "Content=a+b%26c%3Dd");
  EXPECT_TRUE(has("log info done ?"));
  EXPECT_EQ(countPrefix("log error "), 0u);
}

TEST_F(TestScenes, WebServiceErrorIsLoggedBeforeDone) {
  server.route("/MyWebServiceTestForm/Service.php", {.status = 500, .body = "broken"});
  open("TestWebService", {"callAPIController.host=\"127.0.0.1\"", "callAPIController.port=" + std::to_string(server.port())});
  // Must be an ASSERT: the search loop below has no end check and relies on this line being
  // present.
  ASSERT_EQ(countPrefix("log error error ! : HTTP/1.1 500"), 1u);
  std::size_t err = 0;
  while (lines[err].rfind("log error error ! : ", 0) != 0) ++err;
  // Both lines appear after a failure, the error first. If the "done" line were missing, indexOf
  // would give lines.size() and this comparison would still hold.
  EXPECT_LT(err, indexOf("log info done ?"));
}

TEST_F(TestScenes, WebServiceRefusesAHostThatIsNoBareName) {
  // Values that would change the URL if pasted in front of the port: a path with a query, a user
  // part, a port of its own, and no host at all.
  for (const char* host : {"evil.example/x?", "user@127.0.0.1", "127.0.0.1:9", ""}) {
    SCOPED_TRACE(host);
    lines.clear();
    open("TestWebService", {std::string("callAPIController.host=\"") + host + "\"",
                            "callAPIController.port=" + std::to_string(server.port())});
    EXPECT_EQ(countPrefix("log error callAPIController: unusable service host"), 1u);
    // The scene stops at the refusal: neither the "done" line nor any line of kind "http" may
    // follow.
    EXPECT_FALSE(has("log info done ?"));
    EXPECT_EQ(countPrefix("http "), 0u);
  }
  // Checked once after the loop, since the server's list covers all four hosts.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
