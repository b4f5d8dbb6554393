// Scene navigation through LevelManager and the scenes' transition controllers.
#include "app_fixture.h"
#include "apps/qiro/automation.h"
#include "platform/input/input.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/ui/widgets.h"
#include "shell/LevelManager.h"
#include "shell/navigation.h"

using shelltest::AppFixture;

namespace {

// Scenes A, B and C share one pattern, an inactive Overlay and a Nav object whose
// TransitionController points at it, so go() and back() can be tried without the app's own
// screens.
class Navigation : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    make("http://127.0.0.1:9/vopa/qiro");
    for (const char* name : {"A", "B", "C"}) {
      app->engine().scenes().registerBuilder(name, [](platform::Scene& s) {
        auto& overlay = s.createObject("Overlay");
        overlay.setActive(false);
        s.createObject("Nav").addComponent<TransitionController>()->splashLoading = &overlay;
      });
    }
    // The memory sits behind static functions and not in this fixture's app, so it is cleared
    // here; otherwise a scene left by another test could decide where the first back() leads.
    LevelManager::setLastLevel(std::nullopt);
  }
  // Looked up on each call because A, B and C each create a controller of their own: a reference
  // kept over a scene change would belong to the scene that was left. A scene with a controller
  // must be open first.
  TransitionController& nav() { return *TransitionController::Instance; }
  // gotoScene only starts the change. The frames let the load run and the new scene take over
  // before the caller reads scene().
  void go(const std::string& name) {
    nav().gotoScene(name);
    app->engine().runFrames(3);
  }
  void back() {
    nav().backPreviousScene();
    app->engine().runFrames(3);
  }
  // Starts the scene through the app and not through a controller, so it also works for scenes
  // that have none.
  void open(const std::string& name) {
    app->start(name);
    app->engine().runFrames(2);
  }
};

}  // namespace

// The memory takes the scene being left, and back() is itself such a move. From A, go("B") stores
// A; back() opens A and stores B; the next back() opens B again, which gives B, A, B.
TEST_F(Navigation, BackStepsFollowTheOneSceneMemory) {
  open("A");
  back();
  EXPECT_EQ(scene(), "MainMenu") << "back as the first navigation";

  // The back() above was a navigation too, so the memory is emptied again before the next
  // sequence.
  LevelManager::setLastLevel(std::nullopt);
  open("A");
  go("B");
  std::vector<std::string> seen{scene()};
  back();
  seen.push_back(scene());
  back();
  seen.push_back(scene());
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "A", "B"}));

  open("A");
  go("B");
  // Leaving B for C replaces A with B in the memory. The first back() then opens B and stores C,
  // so the second one returns to C.
  go("C");
  back();
  EXPECT_EQ(scene(), "B");
  back();
  EXPECT_EQ(scene(), "C") << "not A: the memory is one scene deep";

  LevelManager::setLastLevel("");
  back();
  EXPECT_EQ(scene(), "MainMenu");
}

// gotoScene shows the overlay and stores the scene being left before it is known whether the
// target exists. Neither step is undone when the load finds no such scene.
TEST_F(Navigation, UnknownSceneKeepsTheCurrentOneWithItsOverlay) {
  open("A");
  go("Nowhere");
  EXPECT_EQ(scene(), "A");
  EXPECT_TRUE(app->engine().scene().find("Overlay")->activeSelf());
  EXPECT_EQ(LevelManager::getLastLevel(), std::optional<std::string>("A"));
}

TEST_F(Navigation, LoadProgressIsLoggedUntilTheSceneIsReplaced) {
  open("A");
  nav().gotoScene("B");
  // No frame has run since gotoScene, so the overlay must have been switched on within the call
  // itself.
  EXPECT_TRUE(app->engine().scene().find("Overlay")->activeSelf()) << "overlay first";
  app->engine().runFrames(3);
  EXPECT_EQ(scene(), "B");
  EXPECT_TRUE(has("log info loading scene \"B\": 0%"));
  EXPECT_FALSE(has("log info Loading Complete !")) << "the task dies with the old scene";
}

TEST_F(Navigation, MainMenuButtonsAndBackKey) {
  open("MainMenu");
  EXPECT_TRUE(has("orientation portrait"));
  qiro::tap("Canvas/HowToUseButton");
  app->engine().runFrames(4);
  EXPECT_EQ(scene(), "HowToUse");
  EXPECT_TRUE(has("show Canvas/LoadingOverlay"));
  qiro::tap("Canvas/BackButton");
  app->engine().runFrames(4);
  EXPECT_EQ(scene(), "MainMenu");
  // Checked before the key is queued, so that the quit found below can only come from the key
  // pressed on the main menu.
  EXPECT_FALSE(has("quit"));
  platform::input::queueBackKey();
  app->engine().runFrames(2);
  EXPECT_TRUE(has("quit"));
  EXPECT_TRUE(app->engine().quitRequested());
}

// What a user expects of Back and of the device back key on every screen, whatever came before
// (the start-up screen counts as a scene for LevelManager, but never as a place to go back to).
TEST_F(Navigation, BackButtonsAndTheBackKeyLeadWhereAUserExpects) {
  // A row with openDialog stands for two presses: the first must close the dialog and stay on the
  // screen, the second must go to MainMenu.
  struct Case {
    const char* screen;
    const char* action;  // "key", or the path of the button tapped
    const char* openDialog;  // shown before the action, or null
    const char* expected;    // the scene afterwards
  };
  const Case cases[] = {
      {"ScanIt", "Canvas/BackButton", nullptr, "MainMenu"},
      {"ScanIt", "key", nullptr, "MainMenu"},
      {"ScanIt", "key", "Canvas/DownloadDialog", "ScanIt"},
      {"HowToUse", "Canvas/BackButton", nullptr, "MainMenu"},
      {"HowToUse", "key", nullptr, "MainMenu"},
      {"Settings", "Canvas/BackButton", nullptr, "MainMenu"},
      {"Settings", "key", nullptr, "MainMenu"},
      {"Settings", "key", "Canvas/ClearedDialog", "Settings"},
      {"WhatsNew", "Canvas/Header/BackButton", nullptr, "MainMenu"},
      {"WhatsNew", "key", nullptr, "MainMenu"},
      {"Location", "Canvas/BackButton", nullptr, "MainMenu"},
      {"Location", "key", nullptr, "MainMenu"},
      {"TestImage", "key", nullptr, "MainMenu"},
      {"TestBundle", "Canvas/BackButton", nullptr, "MainMenu"},
      {"TestBundleWeb", "key", nullptr, "MainMenu"},
      {"TestWebService", "Canvas/BackButton", nullptr, "MainMenu"},
      {"LegacyScan", "Canvas/TopBar/BackButton", nullptr, "MainMenu"},
      {"LegacyScan", "key", nullptr, "MainMenu"},
      {"LegacyScan", "key", "Canvas/DownloadDialog", "LegacyScan"},
      {"LegacyScan", "key", "Canvas/ScreenCaptureBG", "LegacyScan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " " + c.action + (c.openDialog ? std::string(" over ") + c.openDialog : ""));
    // Each row gets a new app, with the old one gone before make() builds its successor, so no
    // open dialog or scene carries over.
    app.reset();
    make("http://127.0.0.1:9/vopa/qiro");
    LevelManager::setLastLevel("Splash");  // how every screen is first reached
    open(c.screen);
    ASSERT_EQ(scene(), c.screen);
    platform::GameObject* dialog = c.openDialog ? app->engine().scene().find(c.openDialog) : nullptr;
    if (c.openDialog) {
      ASSERT_NE(dialog, nullptr);
      dialog->setActive(true);
    }
    if (std::string(c.action) == "key") platform::input::queueBackKey();
    else qiro::tap(c.action);
    app->engine().runFrames(4);
    EXPECT_EQ(scene(), c.expected);
    EXPECT_FALSE(has("quit"));
    if (c.openDialog) {
      // The dialog is found by its path again: had the action replaced the scene, the earlier
      // pointer would no longer be valid.
      EXPECT_FALSE(app->engine().scene().find(c.openDialog)->activeSelf()) << "the dialog closes first";
      platform::input::queueBackKey();
      app->engine().runFrames(4);
      EXPECT_EQ(scene(), "MainMenu") << "then the key does what Back does";
    }
    // The app goes before the lines are cleared, so whatever it traces while closing cannot count
    // against the next row.
    app.reset();
    lines.clear();
  }
}

TEST_F(Navigation, OneBackKeyPressesOneButton) {
  open("Settings");
  platform::input::queueBackKey();
  app->engine().runFrames(1);
  EXPECT_EQ(count("log info back key: Canvas/BackButton"), 1u);
}

// A is opened first so that a controller has existed. Bare has none, and the click must not reach
// the one that went with A.
TEST_F(Navigation, SceneButtonWithoutAControllerDoesNotNavigate) {
  app->engine().scenes().registerBuilder("Bare", [](platform::Scene& s) {
    auto& b = s.createObject("Button");
    b.addComponent<platform::ui::Button>();
    b.addComponent<ButtonGoToScene>()->sceneName = "A";
  });
  open("A");
  open("Bare");
  auto* button = app->engine().scene().find("Button")->getComponent<platform::ui::Button>();
  button->click();
  app->engine().runFrames(3);
  EXPECT_EQ(scene(), "Bare");
}
