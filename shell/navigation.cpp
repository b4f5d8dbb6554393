#include "shell/navigation.h"

#include "platform/input/input.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/system/system.h"
#include "platform/ui/widgets.h"
#include "shell/LevelManager.h"

platform::Ref<TransitionController> TransitionController::Instance;

void TransitionController::describe(platform::TypeBuilder<TransitionController>& t) {
  t.field("splashLoading", &TransitionController::splashLoading);
  t.action("gotoScene", &TransitionController::gotoScene);
  t.action("backPreviousScene", &TransitionController::backPreviousScene);
}

void TransitionController::awake() { Instance = this; }

void TransitionController::gotoScene(std::string sceneName) {
  if (splashLoading) splashLoading->setActive(true);
  LevelManager::gotoLevel(sceneName, *this);
}

void TransitionController::backPreviousScene() {
  if (splashLoading) splashLoading->setActive(true);
  LevelManager::backToPreviousLevel(*this);
}

void ButtonGoToScene::describe(platform::TypeBuilder<ButtonGoToScene>& t) {
  t.field("sceneName", &ButtonGoToScene::sceneName);
}

void ButtonGoToScene::start() {
  auto* button = gameObject().getComponent<platform::ui::Button>();
  if (!button) throw platform::MissingObject("ButtonGoToScene needs a Button on '" + gameObject().path() + "'");
  platform::Ref<ButtonGoToScene> self(this);
  button->onClick.addListener([self] {
    if (!self) return;
    // Resolved at click time: the controller of the scene that is showing now.
    TransitionController* controller = TransitionController::Instance.lock();
    if (!controller) {
      platform::log::warning("scene button '" + self->sceneName + "': this scene has no transition controller");
      return;
    }
    controller->gotoScene(self->sceneName);
  });
}

void MainMenuController::start() { platform::system::setOrientation(platform::system::Orientation::portrait); }

void MainMenuController::update() {
  if (platform::input::backKeyDown()) platform::system::quit();
}
