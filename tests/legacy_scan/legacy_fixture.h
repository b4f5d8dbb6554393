// The whole app on the classic scanner, on the virtual clock, with the scripted AR camera and a
// loopback server for content; the trace is kept with times.
#pragma once

#include "apps/qiro/app.h"
#include "legacy_scan/MessagePanelScript.h"
#include "legacy_scan/ScanItController.h"
#include "legacy_scan/cloudHandler.h"
#include "legacy_scan/cloudTrackableEventHandler.h"
#include "tests/support/fault_server.h"
#include "tools/qiro-bundle/samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include "platform/ar/cloud_recognition.h"
#include "platform/ar/headless_backend.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/input/input.h"
#include "platform/json/json.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/scene_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace legacytest {

using Fields = std::vector<std::pair<std::string, platform::Json>>;

// A test calls open() first, because run(), find() and the component accessors all go through
// `app`. It may reset `app` and open again within one test; `timed` and the server's request log
// carry over, so a test that counts trace lines per round clears `timed` itself.
class LegacyFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-legacy"};
  testsupport::FaultServer server;
  std::unique_ptr<qiro::App> app;
  std::vector<std::pair<double, std::string>> timed;  // "KIND DETAILS" with its time

  void SetUp() override { testsupport::captureTrace(timed); }
  // The app is destroyed while the capture is still on, and the capture stops before `timed` goes
  // away with the fixture.
  void TearDown() override {
    app.reset();
    testsupport::stopTraceCapture();
  }

  // Opens the classic scanner and runs until the AR camera is up.
  void open(const std::string& network = "wifi", bool graphics = false,
            const std::vector<std::string>& overrides = {}) {
    qiro::AppOptions o;
    // Each open() in a test uses the same directory, so files stored by an earlier app are still
    // there for the next one.
    o.dataDir = (dir / "data").string();
    o.network = network;
    o.headless = true;
    o.graphics = graphics;
    o.networkWaitSeconds = 2.0;
    app = std::make_unique<qiro::App>(o);
    // Overrides go in before start() loads the scene. Every string has to parse, since the result
    // is dereferenced directly.
    for (auto& s : overrides) app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    // A failing ASSERT returns from open() only; the calling test carries on with its next line.
    ASSERT_TRUE(app->start("LegacyScan"));
    run(0.1);
    ASSERT_EQ(app->engine().scene().name(), "LegacyScan");
  }
  void run(double seconds) { app->engine().runFor(seconds); }
  double now() const { return app->engine().time(); }
  platform::ar::HeadlessBackend& camera() { return *platform::ar::headlessBackend(); }
  platform::GameObject* find(const std::string& path) const { return app->engine().scene().find(path); }
  bool shown(const std::string& path) const {
    // A path that is not found counts as not shown, so EXPECT_FALSE(shown(...)) also passes for a
    // misspelt path. Only the object's own flag is read, not its parents'.
    platform::GameObject* g = find(path);
    return g && g->activeSelf();
  }
  // This and the accessors below dereference both lookups, so the scene has to be loaded and the
  // object and component present.
  cloudTrackableEventHandler& handler() const { return *find("ImageTarget")->getComponent<cloudTrackableEventHandler>(); }
  cloudHandler& reco() const { return *find("ARCamera")->getComponent<cloudHandler>(); }
  ScanItController& controller() const { return *find("Controllers")->getComponent<ScanItController>(); }
  MessagePanelScript& panel() const { return *find("Canvas/MessagePanel")->getComponent<MessagePanelScript>(); }
  platform::ar::CloudRecognition& recognition() const {
    return *find("ARCamera")->getComponent<platform::ar::CloudRecognition>();
  }

  // A picture record with a neutral pose and blank links; `fields` add or replace keys, `without`
  // leaves keys out.
  static std::string record(const std::string& url, const Fields& fields = {},
                            const std::vector<std::string>& without = {}) {
    // Defaults come first and `fields` last, so a later set of the same key wins: "rotz" 0
    // followed by 30 gives 30. `without` is applied to the merged list and therefore also drops a
    // key given in `fields`.
    Fields all = {{"bundleIOS", platform::Json(url)}, {"bundleAndroid", platform::Json(url)}, {"dmid", platform::Json(1)}};
    for (const char* k : {"transx", "transy", "transz", "rotx", "roty", "rotz"}) all.push_back({k, platform::Json(0)});
    all.push_back({"scale", platform::Json(1)});
    for (const char* k : {"weblink", "couponLink", "tel"}) all.push_back({k, platform::Json("")});
    for (auto& f : fields) all.push_back(f);
    platform::Json r = platform::Json::object();
    for (auto& [k, v] : all)
      if (std::find(without.begin(), without.end(), k) == without.end()) r.set(k, v);
    return r.dump();
  }

  // The camera recognises the target and brings it into view.
  void scan(const std::string& metadata, const std::string& name = "poster") {
    // The search result gets its own short run before the found event, so the metadata arrives
    // first. "poster" gets the id "poster-id", and 0.1 s has passed in all when scan() returns.
    camera().searchResult(name, name + "-id", metadata);
    run(0.05);
    camera().trackingFound(name);
    run(0.05);
  }

  void servePicture(const std::string& path, std::size_t chunkBytes = 0, double chunkDelaySeconds = 0) {
    // 8 x 8 pixels of 4 bytes, 256 in all, each 200. The chunk arguments stretch the reply over
    // time, which lets a test watch the download progress.
    std::vector<std::uint8_t> rgba(8 * 8 * 4, 200);
    auto png = bundle_tool::encodePng(8, 8, rgba);
    server.route(path, {.status = 200, .body = std::string(png.begin(), png.end()), .contentType = "image/png",
                        .chunkBytes = chunkBytes, .chunkDelaySeconds = chunkDelaySeconds});
  }
  void serveBundle(const std::string& path, const platform::bundles::BundleData& data) {
    // If the bundle cannot be written, the ASSERT returns before the route is registered.
    auto w = platform::bundles::write(data);
    ASSERT_TRUE(w) << w.error;
    server.route(path, {.status = 200, .body = std::string(w->begin(), w->end()),
                        .contentType = "model/gltf-binary"});
  }

  // One finger down at `from`, moved to `to` in one frame, lifted there.
  void drag(glm::vec2 from, glm::vec2 to) {
    // Each event has its own run, because a second event for the same finger in one frame waits
    // for the next. Lifting at `to` adds no movement: {300, 500} to {300, 510} yields a single
    // delta of (0, 10).
    platform::input::queueTouch(0, platform::input::TouchPhase::began, from);
    run(0.02);
    platform::input::queueTouch(0, platform::input::TouchPhase::moved, to);
    run(0.02);
    platform::input::queueTouch(0, platform::input::TouchPhase::ended, to);
    run(0.02);
  }

  bool has(const std::string& line) const { return count(line) > 0; }
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count_if(timed.begin(), timed.end(), [&](auto& e) { return e.second == line; }));
  }
  // rfind with position 0 can match only at the start of the line, so the prefix is not found
  // further in.
  std::size_t countStarting(const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::count_if(timed.begin(), timed.end(), [&](auto& e) { return e.second.rfind(prefix, 0) == 0; }));
  }
  // Time of the first line equal to `line` at or after `from`, or -1.
  double when(const std::string& line, double from = 0) const {
    // The small tolerance keeps a line whose time equals `from` apart from rounding. A result of
    // -1 lies below any valid time, so callers can test for >= 0.
    for (auto& [t, l] : timed)
      if (t >= from - 1e-9 && l == line) return t;
    return -1;
  }
  // Counts requests for exactly this path since the fixture was built, including those answered
  // with an error status.
  std::size_t requestsFor(const std::string& path) const {
    auto r = server.requests();
    return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), [&](auto& q) { return q.path == path; }));
  }
};

}  // namespace legacytest
