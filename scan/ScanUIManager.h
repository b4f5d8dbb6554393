// The scan overlay over the camera picture: the sound and torch toggles and the call-to-action
// buttons (share, link, coupon, phone) that appear one after another for a target's record.
//
//   ScanUIManager::Instance->setCallToActionButton(record);   // share at 0.5 s, then one every 0.1 s
//
// Layout data: {"type": "ScanUIManager", "mSoundToggle": PATH, "mFlashToggle": PATH,
// "mCallToActionGO": PATH, "mButtonShare": PATH, "mButtonLink": PATH, "mButtonCouponLink": PATH,
// "mButtonPhone": PATH, "mCamera": PATH}. At start the sound toggle shows the preference "sound"
// (on when absent) without running its handlers; then the toggles and the link, coupon and share
// buttons get their actions. The phone button gets none: a "tel" only decides whether it shows.
//
// Share writes a PNG of what mCamera sees (only that camera, so no interface) to "/t.png" in the
// temporary cache folder, replacing an earlier one, and opens the share sheet with that one file.
// Link and coupon read the content manager's current record at the moment of the press.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/task.h"
#include "scan/CallToActionOverlay.h"

#include <string>
#include <vector>

namespace platform {
class Camera;
namespace ui {
class Button;
class Toggle;
}  // namespace ui
}  // namespace platform

namespace QIRO {

class ScanUIManager : public CallToActionOverlay {
  QIRO_COMPONENT(ScanUIManager)
 public:
  static void describe(platform::TypeBuilder<ScanUIManager>& t);

  static platform::Ref<ScanUIManager> Instance;

  platform::Ref<platform::ui::Toggle> mSoundToggle;
  platform::Ref<platform::ui::Toggle> mFlashToggle;
  platform::Ref<platform::GameObject> mCallToActionGO;
  platform::Ref<platform::ui::Button> mButtonShare;
  platform::Ref<platform::ui::Button> mButtonLink;
  platform::Ref<platform::ui::Button> mButtonCouponLink;
  platform::Ref<platform::ui::Button> mButtonPhone;
  platform::Ref<platform::Camera> mCamera;
  // The buttons chosen for the current record, in reveal order.
  std::vector<platform::Ref<platform::GameObject>> mCTAButtons;

  // Shows the container and reveals the buttons whose record text ("weblink", "couponLink",
  // "tel") is there and not blank; one that does not convert ends the step once the container is shown.
  void setCallToActionButton(const Metadata& metadata) override;
  void hideCallToActionButtons();
  void toggleSound(bool toggle);
  void toggleTorch(bool toggle);
  // A camera without a torch: the toggle is off, dimmed and takes no taps; the trace says "torch none".
  void showNoTorch();
  void onOpenURL(std::string metaName);
  void shareScreenshot();
  // Shows the objects one by one: the first after `delay` seconds, each next `interval` later.
  platform::Task delayActive(std::vector<platform::Ref<platform::GameObject>> targets, double interval, double delay);

  // The file that share writes.
  static std::string sharePath();

  void awake() override;
  void start() override;
};

}  // namespace QIRO
