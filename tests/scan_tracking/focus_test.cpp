// Continuous autofocus on the scan screen: when the AR camera has started and after each resume.
#include "platform/ar/ar_camera.h"
#include "platform/ar/backend.h"
#include "platform/ar/headless_backend.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/trace.h"
#include "scan/ScanCameraFocus.h"
#include "scan/register.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Steps an engine with a headless AR backend and counts the "focus continuous" trace lines to see
// when the focus is set. SetUp registers the types and installs the backend before loadScan builds
// a scene from them. The tests then advance frames and pause or resume the backend directly,
// giving the engine a few frames after each change.
struct Focus : ::testing::Test {
  platform::Engine engine{platform::Engine::Options{.fixedStep = 0.1}};
  platform::ar::HeadlessBackend* camera = nullptr;
  std::vector<std::string> lines;

  void SetUp() override {
    QIRO::registerTrackingTypes();
    auto backend = platform::ar::makeHeadlessBackend();
    // Taken before the move, which leaves the unique_ptr null; from then on this pointer only
    // observes.
    camera = backend.get();
    platform::ar::install(engine, std::move(backend));
    platform::trace::setSink([this](double, std::string_view k, std::string_view d) {
      lines.push_back(std::string(k) + (d.empty() ? "" : " " + std::string(d)));
    });
  }
  // The sink captures this fixture, so it must be gone before the fixture is.
  void TearDown() override { platform::trace::setSink(nullptr); }

  void loadScan() {
    engine.scenes().registerBuilder("Scan", [](platform::Scene& s) {
      s.createObject("ARCamera").addComponent<platform::ar::ArCamera>();
      s.createObject("Focus").addComponent<QIRO::ScanCameraFocus>();
    });
    engine.scenes().loadSceneAsync("Scan");
    // The load is asynchronous; this frame lets it happen.
    engine.frame();
  }
  int focusCalls() const { return static_cast<int>(std::count(lines.begin(), lines.end(), "focus continuous")); }
};

TEST_F(Focus, SetWhenTheCameraHasStartedAndAgainAfterEveryResume) {
  loadScan();
  engine.runFrames(3);
  EXPECT_EQ(focusCalls(), 1);
  EXPECT_EQ(camera->focusMode(), platform::ar::FocusMode::continuousAuto);

  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    camera->pause();
    engine.runFrames(3);
    EXPECT_EQ(focusCalls(), cycle) << "pausing sets nothing";
    camera->resume();
    engine.runFrames(3);
    EXPECT_EQ(focusCalls(), cycle + 1);
    EXPECT_EQ(camera->focusMode(), platform::ar::FocusMode::continuousAuto) << "the reopened camera is back in continuous mode";
  }
}

TEST_F(Focus, LeavingTheScreenEndsTheCallbacks) {
  loadScan();
  engine.runFrames(2);
  // This scene has an AR camera but no focus component, so a callback left over from the scan
  // screen would show as a second line after the resume.
  engine.scenes().registerBuilder("Other", [](platform::Scene& s) {
    s.createObject("ARCamera").addComponent<platform::ar::ArCamera>();
  });
  engine.scenes().loadSceneAsync("Other");
  engine.runFrames(3);
  camera->pause();
  camera->resume();
  engine.runFrames(3);
  EXPECT_EQ(focusCalls(), 1) << "only the scan screen's own start";
}

}  // namespace
