// The navigation components: the scene's transition controller, scene buttons, the main menu.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

// Shows the scene's loading overlay, then hands over to LevelManager. One per scene; the most
// recently created one is Instance.
class TransitionController : public platform::Component {
  QIRO_COMPONENT(TransitionController)
 public:
  static void describe(platform::TypeBuilder<TransitionController>& t);
  static platform::Ref<TransitionController> Instance;

  platform::Ref<platform::GameObject> splashLoading;

  void gotoScene(std::string sceneName);
  void backPreviousScene();
  void awake() override;
};

// A button that leads to a configured scene through TransitionController::Instance.
class ButtonGoToScene : public platform::Component {
  QIRO_COMPONENT(ButtonGoToScene)
 public:
  static void describe(platform::TypeBuilder<ButtonGoToScene>& t);
  std::string sceneName;
  void start() override;
};

// Lets the device back key (Escape on a desktop) press this object's button, so the key does
// what the screen's Back or Close button does. Of the ones showing when the key comes, the one
// with the highest `order` is pressed (an open dialog's close button, order 1, before the screen's
// Back, order 0); among equals the one drawn last. One press per key.
//
// Layout data: {"type": "BackKeyButton", "order": 1} on an object with a Button.
class BackKeyButton : public platform::Component {
  QIRO_COMPONENT(BackKeyButton)
 public:
  static void describe(platform::TypeBuilder<BackKeyButton>& t);
  int order = 0;
  void update() override;
};

// The main menu: portrait orientation, and the device back key quits the app.
class MainMenuController : public platform::Component {
  QIRO_COMPONENT(MainMenuController)
 public:
  void start() override;
  void update() override;
};
