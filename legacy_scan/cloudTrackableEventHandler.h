// The centre of the older scan screen, on the image-target object: it holds the target's record,
// scans and unscans the target on its found and lost events, downloads the target's one content
// object (testGO) under itself, reveals the call-to-action buttons, and in stay-on-screen mode
// sends 3D content to a fixed pose in front of the camera when the target is lost.
//
//   handler->LoadAR(metadataText);   // from cloudHandler, before the target's found events
//   // found (tracked): ScanFunction, or the stay-on-screen return; then one vibration
//   // lost (any other status): UnScanFunction, or the stay-on-screen departure
//
// Every frame the loading indicator follows isDownloading and the message panel follows msgStatus
// (nostatus hidden; displayDownload shown with the download's text; error shown with
// "No internet connection." as an alert).
//
// Found. With "stayOnScreen" 1 and a "dmid" equal to the content built last (currentDMID), the
// floating content glides back onto the target (re-parented keeping its world pose, 1 s move and
// 0.5 s turn to its placed pose) and the close button hides; when that content no longer exists
// (a video, removed at the lost event) and nothing is downloading or asking, the target is scanned
// afresh instead. Otherwise a fresh scan: the old
// content goes, currentDMID takes "dmid", the kind comes from "bundleIOS" (CheckExtension), the
// content dispatch runs on "bundleAndroid", and every renderer and collider below the handler is
// enabled. A found event without a record, or a fresh scan missing "dmid", "bundleIOS" or
// "bundleAndroid", stops there without vibrating.
//
// Lost. Nothing when there is neither content nor an open download dialog (a running download
// goes on). Otherwise the dialog closes as declined; with "stayOnScreen" 1 video content is
// unscanned, 3D content departs to (0, 0, 2500) in the AR camera's frame turned 90 degrees more
// about z (with a box collider of 100 x its local scale and touch rotation when "xrot" is 1),
// pictures and unknown content stay where they are; without the mode the target is unscanned:
// renderers and colliders off, content destroyed, buttons and close button hidden, isDownloading
// cleared.
//
// Downloads (cloudTrackableEventHandler_download.cpp), call-to-action buttons
// (cloudTrackableEventHandler_cta.cpp): see there. The shared rules are content/'s: the consent
// question with the 32-bit limit product and the cache check per kind (bundle cache for 3D
// content, the file cache for videos and pictures, never for unknown content), the video looks
// (plus a directional light for both transparent looks, this screen's own), the file cache for
// videos, spawning with its trace lines. This screen's sound rule (every audio source of the scene
// on active objects) and its placement arithmetic stay here.
//
// Trace: "spawn PATH ..." when a download task has placed its object, "destroy PATH" when content
// is removed; the rest through the shared kinds (show, hide, text, vibrate, http, log).
#pragma once

#include "legacy_scan/LegacyTypes.h"
#include "scan/Metadata.h"
#include "shell/QIROUtility.h"

#include "platform/ar/types.h"
#include "platform/bundles/loaded_bundle.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/task.h"
#include "platform/ui/widgets.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ScanItController;
class MessagePanelScript;
class QiroVibrationManager;

class cloudTrackableEventHandler : public platform::Component {
  QIRO_COMPONENT(cloudTrackableEventHandler)
 public:
  static void describe(platform::TypeBuilder<cloudTrackableEventHandler>& t);

  // ---- settings of the screen ------------------------------------------------------------------
  platform::Ref<ScanItController> sic;
  platform::Ref<platform::GameObject> callToActionContainer;
  std::vector<platform::Ref<platform::GameObject>> callToActionButtons;  // in CTAType order
  platform::Ref<platform::GameObject> videoPlayBackTemplate;
  platform::Ref<platform::GameObject> imageARTemplate;
  platform::Ref<platform::GameObject> loadingCloud;
  platform::Ref<platform::GameObject> ARCamera;     // its transform is the floating content's parent
  platform::Ref<platform::GameObject> ImageTarget;  // handed to the controller with each content object
  float markerWidth = 0;
  float formulaRate = 10;
  std::string opaqueVideoShader = "video_opaque";
  std::string transparentVideoShader = "video_cutoff";
  std::string greenScreenVideoShader = "video_chromakey";
  float cutOffPerc = 0.5f;
  float threshold = 0.8f;
  float slope = 0.2f;
  platform::Color keyColor{0, 1, 0, 1};  // the key colour comes from the record
  platform::Ref<QiroVibrationManager> vibrationController;
  platform::Ref<platform::GameObject> stayOnScreenCloseButton;
  QIROUtility::MessageStatus msgStatus = QIROUtility::MessageStatus::nostatus;
  platform::Ref<MessagePanelScript> mps;
  platform::Ref<platform::GameObject> DownloadDialogBox;
  // The dialog's question, written with the content's size when it asks (optional).
  platform::Ref<platform::ui::Text> downloadDialogMessage;
  std::int32_t sizeLimitMbs = 10;

  // ---- state -----------------------------------------------------------------------------------
  bool isDownloading = false;
  bool isDownloadDialogPrompt = false;
  std::vector<platform::bundles::BundleObject> downloadedObjectContainer;
  std::string urlStr;
  std::optional<QIRO::Metadata> dict;
  std::int32_t originalDMID = 0;
  std::int32_t currentDMID = 0;
  platform::Ref<platform::GameObject> testGO;
  glm::vec3 currentObjectPosition{0};
  glm::vec3 currentObjectRotation{0};
  QIROUtility::ContentType currentContentType = QIROUtility::ContentType::unknown;
  bool isStayingOnScreen = false;
  float _doubleTapTime = 0;

  // The target's name as the image target on this object knows it.
  std::string targetName() const;

  void LoadAR(const std::string& metadata);
  void OnTrackableStateChanged(platform::ar::TrackingStatus previousStatus, platform::ar::TrackingStatus newStatus);
  void OnTrackingFound();
  void OnTrackingLost();
  void ScanFunction();
  void UnScanFunction();
  void moveAndRotate(platform::GameObject& target, glm::vec3 toPosition, glm::vec3 toRotation);
  platform::Task lerpToTarget3D(platform::Ref<platform::GameObject> target, glm::vec3 to, float time);
  platform::Task rotateToTarget3D(platform::Ref<platform::GameObject> target, glm::vec3 to, float time);
  void stayOnScreenCloseButtonAction();
  void resetCurrentDMID();

  // ---- content download and cache (cloudTrackableEventHandler_download.cpp) --------------------
  // Starts the task of `kind` or asks first (the download dialog).
  void contentDispatch(const std::string& url, QIROUtility::ContentType kind);
  void ReturnDownloadDialog(bool isYes);
  platform::Task DownloadModel(std::string modelUrl);
  platform::Task DownloadVideo(std::string videoUrl);
  platform::Task DownloadImage(std::string imageUrl);
  static glm::vec4 hexToColor(const std::string& hex);
  // "Download Progress : " + progress x 100 without decimals + "%".
  static std::string progressText(float progress);
  // Persistent data folder + "/" + the last path segment; nothing for a segment that cannot name
  // a file (content/file_cache.h).
  static std::optional<std::string> videoCachePath(const std::string& url);

  // ---- call-to-action buttons and pop-up (cloudTrackableEventHandler_cta.cpp) -------------------
  void ToggleCTAButton(bool YesOrNo);
  platform::Task delayCTAButtonInitialization(std::vector<platform::Ref<platform::GameObject>> CTAButtons, float delay,
                                              float initialDelay);
  platform::Task openPopUpLink(float delay, std::string url);

  void start() override;
  void update() override;

 private:
  const QIRO::Metadata& record() const;
  bool recordSays(const char* key, std::int32_t value) const;
  void setTargetParts(bool enabled);
  void startDownload(QIROUtility::ContentType kind);
  void downloadStarted();
  void downloadEnded();
  void applySound();
  void schedulePopup();
  void ReturnDownloadDialogYes() { ReturnDownloadDialog(true); }
  void ReturnDownloadDialogNo() { ReturnDownloadDialog(false); }
};
