// Goes to scenes by name and remembers one previous scene for "back".
//
//   LevelManager::gotoLevel("ScanIt", *this);      // this component runs the load task
//   LevelManager::backToPreviousLevel(*this);      // lastLevel, or "MainMenu" when none is known
//
// The memory is one scene deep: A -> B, back, back shows B, A, B. It lives for the process.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/task.h"

#include <optional>
#include <string>

class LevelManager {
 public:
  static void gotoLevel(const std::string& levelName, platform::Component& instance);
  static void backToPreviousLevel(platform::Component& instance);
  static void setLastLevel(std::optional<std::string> level);
  static const std::optional<std::string>& getLastLevel();
  // The scene load task: loads asynchronously, logs how much of the scene is loaded each frame
  // ("loading scene "ScanIt": 90%"), then
  // "Loading Complete !" (which the old scene seldom lives to see).
  static platform::Task AsyncGoToScene(std::string scene);
};
