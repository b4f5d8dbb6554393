// The whole app on the scan screen, on the virtual clock, with a loopback fault server for
// content, a recording overlay for the call-to-action hand-off, and the trace kept with times.
#pragma once

#include "apps/qiro/app.h"
#include "scan/CallToActionOverlay.h"
#include "scan/CloudContentManager.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include "platform/bundles/bundle_data.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/json/json.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/time.h"
#include "platform/runtime/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scantest {

// Stands in for the scan overlay: records every record handed to it, with the time.
class RecordingOverlay : public QIRO::CallToActionOverlay {
  QIRO_COMPONENT(RecordingOverlay)
 public:
  struct Call {
    double time;
    std::string weblink;
  };
  std::vector<Call> calls;
  void setCallToActionButton(const QIRO::Metadata& m) override {
    calls.push_back({platform::Time::time(), m.contains("weblink") ? m.text("weblink") : ""});
  }
  void awake() override { registerOverlay(); }
};

using Fields = std::vector<std::pair<std::string, platform::Json>>;

class ScanFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-scan"};
  testsupport::FaultServer server;
  std::unique_ptr<qiro::App> app;
  std::vector<std::pair<double, std::string>> timed;  // "KIND DETAILS"
  RecordingOverlay* overlay = nullptr;

  void SetUp() override { testsupport::captureTrace(timed); }
  void TearDown() override {
    app.reset();
    testsupport::stopTraceCapture();
  }

  // Starts the app on the scan screen with the network kind ("wifi", "carrier", "none") and layout
  // overrides ("Component.field=VALUE"), and puts the recording overlay next to it.
  // Real time a frame waits for a running transfer; loopback answers come well within this. A
  // test that watches a transfer frame by frame makes it short.
  double networkWait = 2.0;

  void open(const std::string& network = "wifi", const std::vector<std::string>& overrides = {}) {
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.network = network;
    o.headless = true;
    o.networkWaitSeconds = networkWait;
    o.graphics = false;  // these tests read traces and the scene, never pixels
    app = std::make_unique<qiro::App>(o);
    platform::Registry::global().add<RecordingOverlay>();
    for (auto& s : overrides) app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    ASSERT_TRUE(app->start("ScanIt"));
    app->engine().runFrames(2);
    ASSERT_EQ(app->engine().scene().name(), "ScanIt");
    overlay = app->engine().scene().createObject("TestOverlay").addComponent<RecordingOverlay>();
  }

  QIRO::CloudContentManager& manager() { return *QIRO::CloudContentManager::Instance; }
  void run(double seconds) { app->engine().runFor(seconds); }
  double now() const { return app->engine().time(); }

  // A record with a neutral pose and empty links; `fields` add or replace keys.
  static std::string record(const std::string& url, const Fields& fields = {}) {
    platform::Json r = platform::Json::object();
    r.set("bundleAndroid", url);
    for (const char* k : {"transx", "transy", "transz", "rotx", "roty", "rotz"}) r.set(k, 0);
    r.set("scale", 1);
    r.set("animation", 0);
    for (const char* k : {"weblink", "couponLink", "tel"}) r.set(k, "");
    for (auto& [k, v] : fields) r.set(k, v);
    return r.dump();
  }

  // Hands in a recognition result and starts tracking it.
  void found(const std::string& name, const std::optional<std::string>& metadata) {
    manager().handleTargetFinderResult({name, name + "-id", metadata});
    manager().onTrackerFound(name);
  }

  void serveBundle(const std::string& path, const platform::bundles::BundleData& data) {
    auto w = platform::bundles::write(data);
    ASSERT_TRUE(w.error.empty()) << w.error;
    server.route(path, {.status = 200, .body = std::string((*w).begin(), (*w).end()),
                        .contentType = "model/gltf-binary"});
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& [t, l] : timed) out.push_back(l);
    return out;
  }
  bool has(const std::string& line) const {
    return std::any_of(timed.begin(), timed.end(), [&](auto& p) { return p.second == line; });
  }
  std::vector<std::string> startingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& [t, l] : timed)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<double> timesOf(const std::string& prefix) const {
    std::vector<double> out;
    for (auto& [t, l] : timed)
      if (l.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
  }
  std::size_t requestsFor(const std::string& path) const {
    auto r = server.requests();
    return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), [&](auto& q) { return q.path == path; }));
  }
  platform::GameObject* content(const std::string& name) const {
    return app->engine().scene().find("ImageTarget/Content/Holder/" + name);
  }
  std::size_t contentCount() const {
    platform::GameObject* holder = app->engine().scene().find("ImageTarget/Content/Holder");
    return holder ? holder->children().size() : 0;
  }
  bool shown(const std::string& path) const {
    platform::GameObject* g = app->engine().scene().find(path);
    return g && g->activeSelf();
  }
};

}  // namespace scantest
