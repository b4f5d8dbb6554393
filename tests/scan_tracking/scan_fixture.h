// The whole app on the scan screen, on the virtual clock, with the scripted AR camera and a
// loopback server for the content that records name.
#pragma once

#include "apps/qiro/app.h"
#include "platform/ar/backend.h"
#include "platform/ar/headless_backend.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace scantracking {

class ScanFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-scan-tracking"};
  testsupport::FaultServer server;
  std::unique_ptr<qiro::App> app;
  std::vector<std::pair<double, std::string>> timed;  // "KIND DETAILS" with its time

  void SetUp() override { testsupport::captureTrace(timed); }
  void TearDown() override {
    app.reset();
    testsupport::stopTraceCapture();
  }

  // Real time a frame waits for a running transfer; short for a test that acts while one runs.
  double networkWait = 2.0;

  // Opens the scan screen and runs until the AR camera is up.
  void openScan(bool torch = true) {
    qiro::AppOptions o;
    o.torch = torch;
    o.dataDir = (dir / "data").string();
    o.apiEndpoint = server.url("/vopa/qiro");
    o.headless = true;
    o.networkWaitSeconds = networkWait;
    o.graphics = false;  // these tests read traces and the scene, never pixels
    app = std::make_unique<qiro::App>(o);
    ASSERT_TRUE(app->start("ScanIt"));
    run(0.2);
  }
  void run(double seconds) { app->engine().runFor(seconds); }
  double now() { return app->engine().time(); }
  platform::ar::HeadlessBackend& camera() { return *platform::ar::headlessBackend(); }

  bool has(const std::string& line) const { return count(line) > 0; }
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count_if(timed.begin(), timed.end(), [&](auto& e) { return e.second == line; }));
  }
  // Time of the first line equal to `line` at or after `from`, or -1.
  double when(const std::string& line, double from = 0) const {
    for (auto& [t, l] : timed)
      if (t >= from && l == line) return t;
    return -1;
  }
  std::size_t countStarting(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(timed.begin(), timed.end(), [&](auto& e) { return e.second.rfind(prefix, 0) == 0; }));
  }
};

}  // namespace scantracking
