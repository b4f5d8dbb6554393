// The announcements screen from its layout data against loopback servers: one for the feed, one
// for the pictures (so that the pictures can go offline while the feed stays).
#pragma once

#include "announcements/AnnouncementPanelScript.h"
#include "announcements/DetailViewController.h"
#include "announcements/WhatsNewController.h"
#include "app_fixture.h"
#include "shell/LevelManager.h"
#include "shell/QIROUtility.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace anntest {

constexpr const char* kFeedPath = "/vopa/qiro/api/annoucements/listann";

class ScreenFixture : public AppFixture {
 protected:
  testsupport::FaultServer server;  // the content server's API
  std::unique_ptr<testsupport::FaultServer> pictures = std::make_unique<testsupport::FaultServer>();

  std::string base() const { return server.url("/vopa/qiro"); }
  std::string feedUrl() const { return server.url(kFeedPath); }
  std::string picture(const std::string& path) const { return pictures->url(path); }
  void serveFeed(const std::vector<Record>& records) { server.route(kFeedPath, jsonRoute(feed(records))); }

  // Opens the screen and runs until its first feed load and picture pass are over.
  void open(const std::vector<std::string>& overrides = {}, double seconds = 0.5) {
    make(base(), overrides);
    LevelManager::setLastLevel(std::nullopt);
    ASSERT_TRUE(app->start("WhatsNew"));
    engine().runFor(seconds);
  }
  // A later visit on the same data folder.
  void reopen(const std::vector<std::string>& overrides = {}, double seconds = 0.5) {
    app.reset();
    lines.clear();
    timed.clear();
    open(overrides, seconds);
  }

  WhatsNewController& controller() { return *find("Controllers")->getComponent<WhatsNewController>(); }
  DetailViewController& detail() { return *find("Controllers")->getComponent<DetailViewController>(); }

  // The rows that are in the list now (not those waiting for the end of the frame to go).
  std::vector<platform::GameObject*> rows() {
    std::vector<platform::GameObject*> out;
    for (auto& c : find("Canvas/ScrollView/Content")->children())
      if (!c->pendingDestroy()) out.push_back(c.get());
    return out;
  }
  std::vector<std::string> rowNames() {
    std::vector<std::string> out;
    for (auto* r : rows()) out.push_back(r->name());
    return out;
  }
  static AnnouncementPanelScript& panel(platform::GameObject* row) { return *row->getComponent<AnnouncementPanelScript>(); }
  // The colour of a row's picture; transparent black while it shows the template's own picture.
  static platform::Rgba8 colourOf(platform::GameObject* row) {
    const auto& p = panel(row).thumbnail->picture;
    return p ? p->pixel(0, 0) : platform::Rgba8{0, 0, 0, 0};
  }

  // Paths (with query) of the picture requests, in order.
  std::vector<std::string> pictureRequests() const {
    std::vector<std::string> out;
    for (auto& r : pictures->requests()) out.push_back(r.target);
    return out;
  }
  std::size_t feedRequests() const {
    std::size_t n = 0;
    for (auto& r : server.requests()) n += r.path == kFeedPath;
    return n;
  }
  std::filesystem::path cached(const std::string& name) const { return dir / "data" / name; }
  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

constexpr platform::Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kNone{0, 0, 0, 0};

}  // namespace anntest
