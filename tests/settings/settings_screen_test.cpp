// The settings screen from its layout data, on the virtual clock, with its trace.
#include "apps/qiro/app.h"
#include "apps/qiro/automation.h"
#include "platform/bundles/bundle_request.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/ui/widgets.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

// Runs the app headless on its settings scene and checks, from trace lines and the state of the
// toggles, what the controls show, store and trigger. SetUp routes trace events into lines, open()
// builds a fresh app over the same data folder, tap() presses a control and lets three frames run,
// and count() and prefix() query the record. That record outlives a reopened app, so a test clears
// it when counting has to begin at a given moment.
class SettingsScreen : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-settings"};
  std::unique_ptr<qiro::App> app;
  std::vector<std::string> lines;

  void SetUp() override {
    platform::log::setStderr(false);
    // The sink holds a pointer to the fixture, so TearDown has to remove it before the fixture
    // goes. An event without details is kept as its bare kind, so "vibrate" has no trailing space
    // and matches exactly in count().
    platform::trace::setSink([this](double, std::string_view k, std::string_view d) {
      lines.push_back(std::string(k) + (d.empty() ? "" : " " + std::string(d)));
    });
  }
  void TearDown() override {
    app.reset();
    platform::trace::setSink(nullptr);
    platform::log::setStderr(true);
  }
  void open() {
    // The old app is destroyed first. Assigning the new one alone would construct it while the old
    // one still ran on the same data folder.
    app.reset();
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.headless = true;
    o.graphics = false;
    app = std::make_unique<qiro::App>(o);
    ASSERT_TRUE(app->start("Settings"));
    app->engine().runFrames(3);
  }
  bool on(const char* name) {
    auto* g = app->engine().scene().find(std::string("Canvas/") + name + "/Switch");
    return g->getComponent<platform::ui::Toggle>()->isOn();
  }
  void tap(const std::string& path) {
    ASSERT_TRUE(qiro::tap(path));
    app->engine().runFrames(3);
  }
  std::size_t count(const std::string& line) const { return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)); }
  std::size_t prefix(const std::string& start) const {
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // starts-with test. "pref " with its space therefore counts a stored preference whatever its
    // key.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(start, 0) == 0; }));
  }
};

}  // namespace

TEST_F(SettingsScreen, SwitchesShowWhatIsStoredAndOpeningWritesNothing) {
  {
    // The inner scope ends this store before the app starts on the same folder.
    platform::prefs::Store first((dir / "data" / "prefs.json").string());
    first.setInt("sound", 1);  // what the first start stores
  }
  lines.clear();
  open();
  EXPECT_TRUE(on("Sound"));
  // Neither key has been stored: absent means on for vibration but off for notifications.
  EXPECT_TRUE(on("Vibration"));
  EXPECT_FALSE(on("Notification"));
  EXPECT_EQ(prefix("pref "), 0u) << "opening the screen stores nothing";
  EXPECT_EQ(count("vibrate"), 0u);
  EXPECT_EQ(count("text Canvas/Version \"1.0.0\""), 1u);

  tap("Canvas/Sound/Switch");
  tap("Canvas/Notification/Switch");
  tap("Canvas/Vibration/Switch");
  EXPECT_EQ(count("pref sound 0"), 1u);
  EXPECT_EQ(count("pref notification 1"), 1u);
  // This key is inverted: switching vibration off writes 1, while switching sound off writes 0.
  EXPECT_EQ(count("pref Vibration 1"), 1u);
  EXPECT_EQ(count("vibrate"), 0u) << "switching vibration off does not vibrate";

  open();  // reopened: as last stored
  EXPECT_FALSE(on("Sound"));
  EXPECT_FALSE(on("Vibration"));
  EXPECT_TRUE(on("Notification"));
  lines.clear();
  tap("Canvas/Vibration/Switch");
  EXPECT_EQ(count("pref Vibration 0"), 1u);
  EXPECT_EQ(count("vibrate"), 2u) << "switching it on vibrates twice in a row";
}

// Unlike the test above, nothing is stored beforehand, so the switch has to show the default
// without writing it back.
TEST_F(SettingsScreen, SoundNeverWrittenShowsOnLikeTheScanToggleAndThePlacement) {
  lines.clear();
  open();
  EXPECT_TRUE(on("Sound")) << "what takes effect when nothing is stored: sound on";
  EXPECT_EQ(prefix("pref "), 0u);
}

TEST_F(SettingsScreen, ClearCacheEmptiesTheBundleCacheOnlyAndShowsTheDialog) {
  open();
  auto cache = platform::bundles::appCache();
  std::vector<std::uint8_t> bytes(64, 7);
  ASSERT_TRUE(cache.store("http://h/a.glb", 1, bytes));
  // Confirms the entry is there before the tap, so that its absence afterwards is due to the
  // button.
  ASSERT_TRUE(cache.isCached("http://h/a.glb", 1));
  std::string image = platform::files::dataPath() + "/thumb.png";
  ASSERT_TRUE(platform::files::writeAllBytes(image, {1, 2, 3}));
  tap("Canvas/ClearCacheButton");
  EXPECT_FALSE(cache.isCached("http://h/a.glb", 1));
  EXPECT_TRUE(platform::files::exists(image)) << "the image cache is not touched";
  EXPECT_EQ(count("show Canvas/ClearedDialog"), 1u);
  EXPECT_EQ(prefix("pref "), 0u);
  tap("Canvas/ClearedDialog/Dialog/OkButton");
  EXPECT_EQ(count("hide Canvas/ClearedDialog"), 1u);
  tap("Canvas/TermsButton");
  tap("Canvas/AboutButton");
  EXPECT_EQ(count("open-url https://qiro.example/terms"), 1u);
  EXPECT_EQ(count("open-url https://qiro.example/about"), 1u);
}
