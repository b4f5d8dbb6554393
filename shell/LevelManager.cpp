/*
 * Starts scene loads as tasks on a component the caller supplies, and keeps one process-wide scene
 * name for going back. Both navigation methods record the active scene before they start the load.
 */
#include "shell/LevelManager.h"

#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"

#include <charconv>

namespace {
std::optional<std::string>& lastLevel() {
  static std::optional<std::string> level;
  return level;
}

// Fractions keep their shortest form: 0.5 gives "50%", 0.125 gives "12.5%".
std::string percent(float progress) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, progress * 100.0f);
  return std::string(buf, r.ptr) + "%";
}

std::string activeSceneName() { return platform::Engine::current().scene().name(); }
}  // namespace

void LevelManager::gotoLevel(const std::string& levelName, platform::Component& instance) {
  lastLevel() = activeSceneName();
  instance.startTask(AsyncGoToScene(levelName));
}

void LevelManager::backToPreviousLevel(platform::Component& instance) {
  // Copied before the next line overwrites the memory; otherwise "back" would reload the current
  // scene. In B with A remembered, the target is A and B becomes the remembered scene.
  std::optional<std::string> target = lastLevel();
  lastLevel() = activeSceneName();
  if (!target || target->empty()) target = "MainMenu";
  instance.startTask(AsyncGoToScene(*target));
}

void LevelManager::setLastLevel(std::optional<std::string> level) { lastLevel() = std::move(level); }
const std::optional<std::string>& LevelManager::getLastLevel() { return lastLevel(); }

// The name is taken by value because the task outlives the caller's string across its suspensions.
platform::Task LevelManager::AsyncGoToScene(std::string scene) {
  platform::SceneLoad load = platform::Engine::current().scenes().loadSceneAsync(scene);
  if (!load) co_return;  // refused by the loader: the current scene stays
  while (!load.isDone()) {
    platform::log::info("loading scene \"" + scene + "\": " + percent(load.progress()));
    co_await platform::wait::nextFrame();
  }
  co_await load;
  platform::log::info("Loading Complete !");
}
