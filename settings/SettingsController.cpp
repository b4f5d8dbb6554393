/*
 * Mirrors stored preferences in three switches and stores each change as soon as a switch reports
 * it. awake() fills the switches and start() the version text; after that the handlers work
 * independently of one another. Vibration is written through the referenced manager, while sound
 * and notification go directly to the preference store. ClearCache() and CloseDialog() share one
 * dialog object, which the first shows and the second hides.
 */
#include "settings/SettingsController.h"

#include "platform/bundles/bundle_request.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/system/system.h"
#include "platform/ui/widgets.h"
#include "settings/QiroVibrationManager.h"
#include "shell/QIROUtility.h"

void SettingsController::describe(platform::TypeBuilder<SettingsController>& t) {
  t.field("bundleVersion", &SettingsController::bundleVersion);
  t.field("urlForTerms", &SettingsController::urlForTerms);
  t.field("urlForAbout", &SettingsController::urlForAbout);
  t.field("soundToggle", &SettingsController::soundToggle);
  t.field("vibrationToggle", &SettingsController::vibrationToggle);
  t.field("notificationToggle", &SettingsController::notificationToggle);
  t.field("dialogBoxContainer", &SettingsController::dialogBoxContainer);
  t.field("vibrationController", &SettingsController::vibrationController);
  t.action("ClearCache", &SettingsController::ClearCache);
  t.action("TermsAndCondition", &SettingsController::TermsAndCondition);
  t.action("AboutQIRO", &SettingsController::AboutQIRO);
  t.action("ToggleSound", &SettingsController::ToggleSound);
  t.action("ToggleNotification", &SettingsController::ToggleNotification);
  t.action("ToggleVibration", &SettingsController::ToggleVibration);
  t.action("CloseDialog", &SettingsController::CloseDialog);
}

void SettingsController::awake() {
  // The switches show what is stored; setting them runs none of their handlers, so opening the
  // screen neither writes a preference nor vibrates.
  soundToggle->setIsOnWithoutNotify(QIROUtility::soundOn());
  // An absent key reads as 0, so notifications show as off until they are switched on.
  notificationToggle->setIsOnWithoutNotify(platform::prefs::getInt("notification", 0) != 0);
  // The key stores "off", so the test is reversed: 0 or an absent key shows the switch on, 1 shows
  // it off.
  vibrationToggle->setIsOnWithoutNotify(platform::prefs::getInt("Vibration", 0) == 0);
}

void SettingsController::start() { bundleVersion->setText(platform::system::appVersion()); }

void SettingsController::ClearCache() {
  // Whether the cache could be emptied is not examined: the dialog shows either way.
  if (!platform::bundles::appCache().clear()) platform::log::warning("the content cache could not be emptied fully");
  dialogBoxContainer->setActive(true);
}

void SettingsController::TermsAndCondition() { platform::system::openURL(urlForTerms); }
void SettingsController::AboutQIRO() { platform::system::openURL(urlForAbout); }

// QIROUtility::soundOn() reads this same key for awake(), so a renamed key must change in both
// places.
void SettingsController::ToggleSound(bool isOn) { platform::prefs::setInt("sound", isOn ? 1 : 0); }
void SettingsController::ToggleNotification(bool isOn) { platform::prefs::setInt("notification", isOn ? 1 : 0); }

void SettingsController::ToggleVibration(bool isOn) {
  // The manager expects an "off" flag, the reverse of the switch: on passes 0, off passes 1.
  vibrationController->ToggleVibration(isOn ? 0 : 1);
  vibrationController->executeVibration();
}

void SettingsController::CloseDialog() { dialogBoxContainer->setActive(false); }
