// Starts the app on the virtual clock with a fresh data folder, records its trace, and makes the
// feed replies and pictures the announcement tests serve from loopback servers.
#pragma once

#include "apps/qiro/app.h"
#include "platform/images/codec.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/trace.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace anntest {

// A PNG of one colour, as a route body.
inline std::string png(int width, int height, platform::Rgba8 colour) {
  auto encoded = platform::images::encodePng(platform::Bitmap::filled(width, height, platform::Bitmap::RGBA32, colour));
  return std::string((*encoded).begin(), (*encoded).end());
}

inline testsupport::Route pngRoute(int width, int height, platform::Rgba8 colour) {
  return testsupport::Route{.status = 200, .body = png(width, height, colour), .contentType = "image/png"};
}

inline testsupport::Route jsonRoute(std::string body, int status = 200) {
  return testsupport::Route{.status = status, .body = std::move(body), .contentType = "application/json"};
}

// A JSON text value or null.
inline std::string jsonText(const std::optional<std::string>& v) {
  return v ? platform::Json(*v).dump() : "null";
}

struct Record {
  std::string id = "1";  // JSON as written: 7 or "\"7\""
  std::optional<std::string> title = "Title";
  std::optional<std::string> content = "Body";
  std::optional<std::string> thumbnail = std::nullopt;
  std::optional<std::string> contentImage = std::nullopt;
  std::optional<std::string> created_on = "2026-01-02 03:04:05";
  std::string published = "1";
  std::vector<std::string> omit{};                               // keys left out
  std::vector<std::pair<std::string, std::string>> raw{};        // keys given as raw JSON instead

  std::string json() const {
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", id},
        {"title", jsonText(title)},
        {"content", jsonText(content)},
        {"thumbnail", jsonText(thumbnail)},
        {"contentImage", jsonText(contentImage)},
        {"created_on", jsonText(created_on)},
        {"published", published}};
    std::string out = "{\"Annoucement\":{";
    bool first = true;
    for (auto& [key, value] : members) {
      if (std::find(omit.begin(), omit.end(), key) != omit.end()) continue;
      std::string v = value;
      for (auto& [k, r] : raw)
        if (k == key) v = r;
      out += (first ? "\"" : ",\"") + key + "\":" + v;
      first = false;
    }
    return out + "}}";
  }
};

inline std::string feed(const std::vector<Record>& records) {
  std::string out = "{\"message\":{\"ann\":[";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i].json();
  return out + "]}}";
}

class AppFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-ann"};
  std::unique_ptr<qiro::App> app;
  std::vector<std::string> lines;  // "KIND DETAILS"
  std::vector<std::pair<double, std::string>> timed;

  void SetUp() override { testsupport::captureTrace(timed, &lines); }
  void TearDown() override {
    app.reset();
    testsupport::stopTraceCapture();
  }

  std::string dataDir() const { return (dir / "data").string(); }

  // Makes the app; overrides are "[PATH:]Component.field=VALUE".
  qiro::App& make(const std::string& endpoint, const std::vector<std::string>& overrides = {}) {
    app.reset();  // one engine at a time
    qiro::AppOptions o;
    o.dataDir = dataDir();
    o.apiEndpoint = endpoint;
    o.headless = true;
    o.networkWaitSeconds = 2.0;  // loopback servers answer well within this
    o.graphics = false;  // these tests read traces and the scene, never pixels
    app = std::make_unique<qiro::App>(o);
    for (auto& s : overrides) app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    return *app;
  }

  platform::Engine& engine() { return app->engine(); }
  platform::GameObject* find(const std::string& path) const { return app->engine().scene().find(path); }

  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool hasPrefix(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The trace lines that start with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  double when(const std::string& line) const {
    for (auto& [t, l] : timed)
      if (l == line) return t;
    return -1;
  }
  std::string scene() const { return app->engine().scene().name(); }
};

}  // namespace anntest
