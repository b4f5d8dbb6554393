/*
 * Moves the user between scenes, by a scene button, by a layout action or by the device back key.
 * Scene buttons look up the current controller through the static Instance, and the controller
 * raises its loading overlay before it passes itself to LevelManager. For the back key, the
 * instance that updates first claims the key, gathers the candidates of its whole scene and clicks
 * one of them, so the button's own listeners do the work. The main menu reads the key by itself
 * and quits.
 */
#include "shell/navigation.h"

#include "platform/input/input.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/time.h"
#include "platform/system/system.h"
#include "platform/ui/widgets.h"
#include "shell/LevelManager.h"

#include <cstdint>
#include <utility>
#include <vector>

platform::Ref<TransitionController> TransitionController::Instance;

void TransitionController::describe(platform::TypeBuilder<TransitionController>& t) {
  t.field("splashLoading", &TransitionController::splashLoading);
  t.action("gotoScene", &TransitionController::gotoScene);
  t.action("backPreviousScene", &TransitionController::backPreviousScene);
}

void TransitionController::awake() { Instance = this; }

void TransitionController::gotoScene(std::string sceneName) {
  // The overlay is optional: with no object configured, the scene change still goes ahead.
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
  auto& button = gameObject().requireComponent<platform::ui::Button>();
  button.onClick.addListener(*this, [this] {
    // Resolved at click time: the controller of the scene that is showing now.
    TransitionController* controller = TransitionController::Instance.lock();
    if (!controller) {
      platform::log::warning("scene button '" + sceneName + "': this scene has no transition controller");
      return;
    }
    controller->gotoScene(sceneName);
  });
}

void BackKeyButton::describe(platform::TypeBuilder<BackKeyButton>& t) { t.field("order", &BackKeyButton::order); }

namespace {
void collectBackKeyButtons(platform::GameObject& g, std::vector<BackKeyButton*>& out) {
  // An inactive object ends the walk for its whole subtree, so a button inside a hidden dialog is
  // no candidate even if its own flags are on.
  if (!g.activeSelf()) return;
  for (auto& c : g.components())
    if (auto* b = dynamic_cast<BackKeyButton*>(c.get()); b && b->enabled()) out.push_back(b);
  for (auto& child : g.children()) collectBackKeyButtons(*child, out);
}
}  // namespace

void BackKeyButton::update() {
  const platform::Scene* scene = gameObject().scene();
  // Every instance sees the key in the same frame; the first to run decides for all of them.
  if (!scene || !platform::input::claimBackKey()) return;
  std::vector<BackKeyButton*> all;
  for (auto& root : scene->roots()) collectBackKeyButtons(*root, all);
  BackKeyButton* chosen = nullptr;
  for (BackKeyButton* b : all) {
    auto* button = b->gameObject().getComponent<platform::ui::Button>();
    if (!button || !button->interactable || !button->isActiveAndEnabled()) continue;
    // The walk takes a parent before its children and siblings in order, and >= lets a later find
    // replace an equal one: of the orders 1, 0, 1 the third button is chosen.
    if (!chosen || b->order >= chosen->order) chosen = b;
  }
  if (!chosen) return;
  platform::log::info("back key: " + chosen->gameObject().path());
  chosen->gameObject().getComponent<platform::ui::Button>()->click();
}

void MainMenuController::start() { platform::system::setOrientation(platform::system::Orientation::portrait); }

void MainMenuController::update() {
  if (platform::input::backKeyDown()) platform::system::quit();
}
