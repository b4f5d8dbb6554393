// Starts the app on the virtual clock with a fresh data folder and records its trace.
#pragma once

#include "apps/qiro/app.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/trace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {

class AppFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-shell"};
  std::unique_ptr<qiro::App> app;
  std::vector<std::string> lines;  // "KIND DETAILS"
  std::vector<std::pair<double, std::string>> timed;

  void SetUp() override { testsupport::captureTrace(timed, &lines); }
  void TearDown() override {
    app.reset();
    testsupport::stopTraceCapture();
  }

  // Makes the app; overrides are "[PATH:]Component.field=VALUE".
  qiro::App& make(const std::string& endpoint, const std::vector<std::string>& overrides = {},
                  const std::string& dataDir = {}) {
    qiro::AppOptions o;
    o.dataDir = dataDir.empty() ? (dir / "data").string() : dataDir;
    o.apiEndpoint = endpoint;
    o.headless = true;
    o.networkWaitSeconds = 2.0;  // loopback servers answer well within this
    o.graphics = false;  // these tests read traces and the scene, never pixels
    app = std::make_unique<qiro::App>(o);
    for (auto& s : overrides) app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    return *app;
  }

  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Time of the first line equal to `line`, or -1.
  double when(const std::string& line) const {
    for (auto& [t, l] : timed)
      if (l == line) return t;
    return -1;
  }
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::string scene() const { return app->engine().scene().name(); }
};

}  // namespace shelltest
