// The older scan screen's controller: its own copy of the record, the current content object,
// one-finger gestures on the content's colliders, the call / web / coupon actions, torch, sound,
// continuous autofocus, and the two states AR and Share with the screen capture.
//
// Gestures (every frame, first touch, only while the content exists and carries an animator on
// itself): a touch that begins on the collider named mainColliderName, couponColliderName or
// webColliderName (ray from the scene's main camera) marks it; when it ends, on the main collider
// a vertical travel over minSwipeDistY is "swipeup" / "swipedown" (vertical wins), else a
// horizontal one over minSwipeDistX "swiperight" / "swipeleft", else both within limits "tap";
// on the coupon or web collider the coupon or web action runs. Screen pixels, y up. Each trigger
// is traced "trigger PATH NAME".
//
// Actions: CallAction opens "tel://" + "tel" as written; WebLinkAction and CouponLinkAction open
// the record's "weblink" / "couponLink" when not blank; all three first BackToUnScanState (the
// content goes, the close button and the call-to-action panel hide). ToggleSound mutes or unmutes
// every audio source of the scene on active objects when 3D content is shown, then stores "sound".
//
// Capture (CaptureScreenShotAction): the top bar, the call-to-action panel and a shown close
// button hide for one drawn frame; at its end the screen is read into a 24-bit RGB picture of the
// screen's size, shown full screen on screenCaptureBG, the controls come back and the picture is
// written to the data folder's "ScanShareScreen.png" (log "Image Path : PATH", trace
// "screenshot PATH"); 1 s later the flash shows, 0.6 s after that the Share state: top bar hidden,
// content gone, AR camera component off. A failed write stops before the flash. CancelButton goes
// back to the AR state; SharePicture hands the stored picture to the share sheet.
#pragma once

#include "legacy_scan/LegacyTypes.h"
#include "scan/Metadata.h"

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/task.h"
#include "platform/ui/widgets.h"

#include <glm/glm.hpp>

#include <optional>
#include <string>

class TransitionController;
class MessagePanelScript;

class ScanItController : public platform::Component {
  QIRO_COMPONENT(ScanItController)
 public:
  static void describe(platform::TypeBuilder<ScanItController>& t);

  // The screenshot file in the persistent data folder.
  static std::string sharePath();

  std::optional<QIRO::Metadata> dict;
  platform::Ref<TransitionController> TC;
  float magnitudeRate = 1;
  platform::Ref<platform::GameObject> flashEffect;
  platform::Ref<platform::ui::Image> screenCaptureBG;
  platform::Ref<platform::GameObject> ARCamera;
  platform::Ref<platform::GameObject> topBarPanel;
  platform::Ref<platform::GameObject> CallToActionPanel;
  platform::Ref<platform::GameObject> stayOnScreenCloseButton;
  platform::Ref<MessagePanelScript> mps;
  platform::Ref<platform::ui::Toggle> soundToggle;
  float minSwipeDistY = 0;
  float minSwipeDistX = 0;
  std::string mainColliderName = "mainCollider";
  std::string couponColliderName = "couponCollider";
  std::string webColliderName = "webCollider";
  bool isTouchModel = false;
  bool isTouchCoupon = false;
  bool isTouchWeb = false;
  glm::vec2 startPos{0};
  platform::Ref<platform::GameObject> ImageTarget;
  platform::Ref<platform::GameObject> ARContent;
  SceneState currentState = SceneState::AR;
  glm::vec3 originalContentScale{1};
  glm::vec3 originalContentPosition{0};
  glm::vec3 originalContentRotation{0};

  void SetDictionary(const std::string& metadata);
  void setARContentAndMarker(platform::GameObject& currentModel, platform::GameObject* currentImageTarget);
  void SwipeUp();
  void SwipeDown();
  void SwipeLeft();
  void SwipeRight();
  void TapAnimation();
  void CallAction();
  void WebLinkAction();
  void CouponLinkAction();
  void ToggleTorch(bool toggle);
  void ToggleSound(bool toggle);
  void BackToUnScanState();
  void ToggleShareButton(bool toggle);
  void CancelButton();
  void CaptureScreenShotAction();
  platform::Task CaptureScreenAndApplyTexture();
  void SharePicture();

  void awake() override;
  void start() override;
  void update() override;

 private:
  void trigger(const char* name);
  void openLink(const char* key);
  void setArCameraRunning(bool on);
};
