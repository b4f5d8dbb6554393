// The one place that makes the device vibrate, unless the user switched vibration off.
//
//   QiroVibrationManager::Instance->executeVibration();   // one standard vibration, if on
//   manager->ToggleVibration(1);                          // off: stored, no feedback
//
// Preference "Vibration": 0 or absent = on, any other value = off. Every manager behaves alike
// (the preference store and the vibrator are its only state), so `Instance` (the last manager
// created) stays usable after that manager's screen has closed: it then stands for a manager kept
// outside any screen. Layout data: {"type": "QiroVibrationManager"}.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

class QiroVibrationManager : public platform::Component {
  QIRO_COMPONENT(QiroVibrationManager)
 public:
  static void describe(platform::TypeBuilder<QiroVibrationManager>& t);

  static platform::Ref<QiroVibrationManager> Instance;

  void executeVibration();
  // off: 0 = on, 1 = off; stored under "Vibration", then executeVibration() (feedback when on).
  void ToggleVibration(int off);

  void awake() override;
  void onDestroy() override;
};
