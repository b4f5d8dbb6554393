// The vibration manager: the inverted "Vibration" preference, and Instance across screens.
#include "platform/prefs/prefs.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/trace.h"
#include "platform/system/system.h"
#include "settings/QiroVibrationManager.h"
#include "settings/register.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using platform::Engine;
using platform::Scene;

namespace {

// Drives QiroVibrationManager on a bare engine with a headless system backend and counts the
// "vibrate" lines it causes. The stored preference is inverted: 0 or no key lets it vibrate, and
// another value silences it. loadScreen() replaces the scene with a new one, with or without a
// manager, so the tests can look at one manager's answers and at what Instance refers to once its
// scene has gone. Lines add up until a test clears them.
struct Vibration : ::testing::Test {
  testsupport::TempDir dir{"qiro-settings"};
  Engine engine{Engine::Options{.fixedStep = 0.1}};
  std::vector<std::string> lines;

  void SetUp() override {
    settings::registerTypes();
    platform::prefs::open((dir / "prefs.json").string());
    platform::system::install(engine, platform::system::makeHeadlessBackend());
    platform::trace::setSink([this](double, std::string_view k, std::string_view d) {
      lines.push_back(std::string(k) + (d.empty() ? "" : " " + std::string(d)));
    });
  }
  // lines is declared after engine and so is destroyed before it. Removing the sink here keeps
  // anything traced while the engine shuts down away from a dead vector.
  void TearDown() override { platform::trace::setSink(nullptr); }

  QiroVibrationManager* loadScreen(bool withManager) {
    // The counter is shared by the tests in this process, so no two loads use the same scene name.
    static int n = 0;
    std::string name = "Screen" + std::to_string(++n);
    QiroVibrationManager* made = nullptr;
    // The builder stays registered but writes to a local of loadScreen(), so it must not run again
    // after the return. The unique name keeps later loads from reaching it.
    engine.scenes().registerBuilder(name, [&made, withManager](Scene& s) {
      auto& g = s.createObject("Vibration");
      if (withManager) made = g.addComponent<QiroVibrationManager>();
    });
    engine.scenes().loadSceneAsync(name);
    // The load is only requested above; the builder runs during this frame, which fills made
    // before it is returned.
    engine.frame();
    return made;
  }
  int vibrations() const { return static_cast<int>(std::count(lines.begin(), lines.end(), "vibrate")); }
};

TEST_F(Vibration, ThePreferenceDecidesAndToggleGivesFeedbackOnlyWhenSwitchedOn) {
  struct Case {
    std::optional<int> stored;    // "Vibration" before; nullopt: never written
    std::optional<int> toggleTo;  // ToggleVibration(value) first; nullopt: only executeVibration
    int vibrations;               // from the toggle and a later executeVibration together
    std::optional<int> after;
  };
  // Row {1, 0, 2, 0}: stored 1 means off, toggling to 0 switches on and vibrates once as feedback,
  // the later executeVibration adds the second, and 0 remains stored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1, std::nullopt},  // absent counts as on
      {0, std::nullopt, 1, 0},
      {1, std::nullopt, 0, 1},
      {2, std::nullopt, 0, 2},  // any non-zero value is off
      {-1, std::nullopt, 0, -1},
      {std::nullopt, 1, 0, 1},  // switched off: no feedback, and off afterwards
      {1, 0, 2, 0},             // switched on: feedback, then on
      {0, 0, 2, 0},
      {0, 7, 0, 7},
  };
  QiroVibrationManager* manager = loadScreen(true);
  ASSERT_NE(manager, nullptr);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i));
    // A file of its own for each row keeps an earlier row's value from turning "never written"
    // into a stored one. The manager stays the same, so it has to follow the preferences open at
    // the time of the call.
    platform::prefs::open((dir / ("prefs" + std::to_string(i++) + ".json")).string());
    if (c.stored) platform::prefs::setInt("Vibration", *c.stored);
    lines.clear();
    if (c.toggleTo) manager->ToggleVibration(*c.toggleTo);
    manager->executeVibration();
    EXPECT_EQ(vibrations(), c.vibrations);
    EXPECT_EQ(platform::prefs::hasKey("Vibration"), c.after.has_value());
    if (c.after) {
      // The fallback -99 is not an expected value in the table, so a missing key cannot pass for a
      // match.
      EXPECT_EQ(platform::prefs::getInt("Vibration", -99), *c.after);
    }
  }
}

TEST_F(Vibration, InstanceIsTheLatestManagerAndStaysUsableAfterItsScreenClosed) {
  QiroVibrationManager* first = loadScreen(true);
  EXPECT_EQ(QiroVibrationManager::Instance.raw(), first);
  QiroVibrationManager* second = loadScreen(true);
  EXPECT_EQ(QiroVibrationManager::Instance.raw(), second) << "the last one created wins";

  loadScreen(false);  // the screen of the registered manager has gone
  ASSERT_TRUE(QiroVibrationManager::Instance);
  QiroVibrationManager::Instance->executeVibration();
  EXPECT_EQ(vibrations(), 1);
  QiroVibrationManager::Instance->ToggleVibration(1);
  QiroVibrationManager::Instance->executeVibration();
  // Still 1 because lines was not cleared: switching off gives no feedback and the call after it
  // is silent.
  EXPECT_EQ(vibrations(), 1);
  EXPECT_EQ(platform::prefs::getInt("Vibration", 0), 1);

  QiroVibrationManager* third = loadScreen(true);
  EXPECT_EQ(QiroVibrationManager::Instance.raw(), third);
}

}  // namespace
