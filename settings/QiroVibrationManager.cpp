#include "settings/QiroVibrationManager.h"

#include "platform/prefs/prefs.h"
#include "platform/runtime/game_object.h"
#include "platform/system/system.h"

#include <memory>

namespace {

const char* kVibrationKey = "Vibration";

// Stands in for a manager whose screen has gone: it lives outside every scene (no lifecycle
// callbacks), for as long as the process does.
QiroVibrationManager& keeper() {
  static std::unique_ptr<platform::GameObject> holder = [] {
    auto g = std::make_unique<platform::GameObject>("QiroVibrationManager (kept)");
    g->addComponent<QiroVibrationManager>();
    return g;
  }();
  return *holder->getComponent<QiroVibrationManager>();
}

}  // namespace

platform::Ref<QiroVibrationManager> QiroVibrationManager::Instance;

void QiroVibrationManager::describe(platform::TypeBuilder<QiroVibrationManager>& t) {
  t.action("executeVibration", &QiroVibrationManager::executeVibration);
  t.action("ToggleVibration", &QiroVibrationManager::ToggleVibration);
}

void QiroVibrationManager::awake() { Instance = this; }

void QiroVibrationManager::onDestroy() {
  if (Instance.raw() == this) Instance = &keeper();
}

void QiroVibrationManager::executeVibration() {
  if (platform::prefs::getInt(kVibrationKey, 0) == 0) platform::system::vibrate();
}

void QiroVibrationManager::ToggleVibration(int off) {
  platform::prefs::setInt(kVibrationKey, off);
  executeVibration();
}
