// The settings screen: sound, vibration and notification switches stored in the preferences,
// emptying the content-bundle cache, the terms and about pages, and the app's version.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

namespace platform::ui {
class Text;
class Toggle;
}  // namespace platform::ui

class QiroVibrationManager;

class SettingsController : public platform::Component {
  QIRO_COMPONENT(SettingsController)
 public:
  static void describe(platform::TypeBuilder<SettingsController>& t);

  platform::Ref<platform::ui::Text> bundleVersion;
  std::string urlForTerms;
  std::string urlForAbout;
  platform::Ref<platform::ui::Toggle> soundToggle;
  platform::Ref<platform::ui::Toggle> vibrationToggle;
  platform::Ref<platform::ui::Toggle> notificationToggle;
  platform::Ref<platform::GameObject> dialogBoxContainer;
  platform::Ref<QiroVibrationManager> vibrationController;

  void ClearCache();
  void TermsAndCondition();
  void AboutQIRO();
  // Bound to the switches; each receives its switch's new state.
  void ToggleSound(bool isOn);
  void ToggleNotification(bool isOn);
  void ToggleVibration(bool isOn);
  // The confirmation dialog's OK button.
  void CloseDialog();

  void awake() override;
  void start() override;
};
