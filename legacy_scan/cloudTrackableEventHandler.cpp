/*
 * Drives one recognised target from record to visible content and back. LoadAR stores the record,
 * then status changes of the image target lead to OnTrackingFound or OnTrackingLost, which build,
 * float, return or remove the single object in testGO. currentDMID remembers which record that
 * object was built for, and currentContentType decides what a lost event does with it. update()
 * mirrors isDownloading and msgStatus onto the screen, so other code changes those two values and
 * not the widgets.
 */
#include "legacy_scan/cloudTrackableEventHandler.h"

#include "legacy_scan/MessagePanelScript.h"
#include "legacy_scan/ScanItController.h"
#include "scan/RotatableContentController.h"
#include "settings/QiroVibrationManager.h"

#include "content/spawn.h"
#include "platform/ar/image_target.h"
#include "platform/math/euler.h"
#include "platform/render/components.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"

#include <algorithm>

using platform::GameObject;
using platform::Ref;
using platform::Task;
using ContentType = QIROUtility::ContentType;

namespace {

constexpr float kMoveSeconds = 1.0f;
constexpr float kTurnSeconds = 0.5f;
// A local position: it counts from the AR camera only because OnTrackingLost re-parents the
// content to it before the move starts.
const glm::vec3 kInFrontOfCamera{0, 0, 2500};

// Renderers and colliders of an object and everything below it, inactive ones included.
void setDrawnAndHit(GameObject& root, bool enabled) {
  // An object that is inactive now would otherwise come up with its old drawing and hit state when
  // it is activated later.
  for (platform::Renderer* r : root.getComponentsInChildren<platform::Renderer>(true)) r->setEnabled(enabled);
  for (platform::BoxCollider* c : root.getComponentsInChildren<platform::BoxCollider>(true)) c->setEnabled(enabled);
}

}  // namespace

// Actions are registered without arguments, so the dialog's two answers go through the Yes and No
// wrappers, which pass true or false to ReturnDownloadDialog.
void cloudTrackableEventHandler::describe(platform::TypeBuilder<cloudTrackableEventHandler>& t) {
  t.field("sic", &cloudTrackableEventHandler::sic);
  t.field("callToActionContainer", &cloudTrackableEventHandler::callToActionContainer);
  t.field("callToActionButtons", &cloudTrackableEventHandler::callToActionButtons);
  t.field("videoPlayBackTemplate", &cloudTrackableEventHandler::videoPlayBackTemplate);
  t.field("imageARTemplate", &cloudTrackableEventHandler::imageARTemplate);
  t.field("loadingCloud", &cloudTrackableEventHandler::loadingCloud);
  t.field("ARCamera", &cloudTrackableEventHandler::ARCamera);
  t.field("ImageTarget", &cloudTrackableEventHandler::ImageTarget);
  t.field("markerWidth", &cloudTrackableEventHandler::markerWidth);
  t.field("formulaRate", &cloudTrackableEventHandler::formulaRate);
  t.field("opaqueVideoShader", &cloudTrackableEventHandler::opaqueVideoShader);
  t.field("transparentVideoShader", &cloudTrackableEventHandler::transparentVideoShader);
  t.field("greenScreenVideoShader", &cloudTrackableEventHandler::greenScreenVideoShader);
  t.field("cutOffPerc", &cloudTrackableEventHandler::cutOffPerc);
  t.field("threshold", &cloudTrackableEventHandler::threshold);
  t.field("slope", &cloudTrackableEventHandler::slope);
  t.field("keyColor", &cloudTrackableEventHandler::keyColor);
  t.field("vibrationController", &cloudTrackableEventHandler::vibrationController);
  t.field("stayOnScreenCloseButton", &cloudTrackableEventHandler::stayOnScreenCloseButton);
  t.field("msgStatus", &cloudTrackableEventHandler::msgStatus);
  t.field("mps", &cloudTrackableEventHandler::mps);
  t.field("DownloadDialogBox", &cloudTrackableEventHandler::DownloadDialogBox);
  t.field("downloadDialogMessage", &cloudTrackableEventHandler::downloadDialogMessage);
  t.field("sizeLimitMbs", &cloudTrackableEventHandler::sizeLimitMbs);
  t.field("isDownloading", &cloudTrackableEventHandler::isDownloading);
  t.field("isDownloadDialogPrompt", &cloudTrackableEventHandler::isDownloadDialogPrompt);
  t.field("originalDMID", &cloudTrackableEventHandler::originalDMID);
  t.field("currentDMID", &cloudTrackableEventHandler::currentDMID);
  t.field("currentObjectPosition", &cloudTrackableEventHandler::currentObjectPosition);
  t.field("currentObjectRotation", &cloudTrackableEventHandler::currentObjectRotation);
  t.field("currentContentType", &cloudTrackableEventHandler::currentContentType);
  t.field("isStayingOnScreen", &cloudTrackableEventHandler::isStayingOnScreen);
  t.action("ReturnDownloadDialog", &cloudTrackableEventHandler::ReturnDownloadDialog);
  t.action("ReturnDownloadDialogYes", &cloudTrackableEventHandler::ReturnDownloadDialogYes);
  t.action("ReturnDownloadDialogNo", &cloudTrackableEventHandler::ReturnDownloadDialogNo);
  t.action("stayOnScreenCloseButtonAction", &cloudTrackableEventHandler::stayOnScreenCloseButtonAction);
  t.action("resetCurrentDMID", &cloudTrackableEventHandler::resetCurrentDMID);
}

// Gives an empty name, not an error, when the object has no ImageTarget; the found and lost log
// lines use it.
std::string cloudTrackableEventHandler::targetName() const {
  auto* t = gameObject().getComponent<platform::ar::ImageTarget>();
  return t ? t->targetName() : std::string();
}

void cloudTrackableEventHandler::start() {
  // msgStatus is also a registered field, so a value from the layout is overwritten here.
  msgStatus = QIROUtility::MessageStatus::nostatus;
  platform::log::warning("Trackable event Starts !");
  auto* trackable = gameObject().getComponent<platform::ar::ImageTarget>();
  if (!trackable) {
    platform::log::warning("cloudTrackableEventHandler on '" + gameObject().path() +
                           "' has no ImageTarget: it will see no found or lost event");
    return;
  }
  trackable->onStatusChanged.addListener(*this, [this](platform::ar::TrackingStatus previous, platform::ar::TrackingStatus now) {
    OnTrackableStateChanged(previous, now);
  });
}

// Applied afresh each frame, so switching the indicator or the panel on or off elsewhere lasts
// only until the next update. The indicator comes first because it must work without a message
// panel too.
void cloudTrackableEventHandler::update() {
  if (GameObject* indicator = loadingCloud.lock()) indicator->setActive(isDownloading);
  MessagePanelScript* panel = mps.lock();
  if (!panel) return;
  switch (msgStatus) {
    case QIROUtility::MessageStatus::nostatus: panel->gameObject().setActive(false); break;
    // The text is left alone here, unlike in the error case, because the download writes its own
    // progress into the panel.
    case QIROUtility::MessageStatus::displayDownload: panel->gameObject().setActive(true); break;
    case QIROUtility::MessageStatus::error:
      panel->SetMessage("No internet connection.", QIROUtility::MessageType::alert);
      panel->gameObject().setActive(true);
      break;
  }
}

// Throws rather than returning something empty, so a caller stops at this point and none of its
// later steps run.
const QIRO::Metadata& cloudTrackableEventHandler::record() const {
  if (!dict) throw QIRO::MetadataError("the target has no metadata record");
  return *dict;
}

// A missing record or key counts as "no", which lets optional flags such as "stayOnScreen" and
// "xrot" be left out of the record.
bool cloudTrackableEventHandler::recordSays(const char* key, std::int32_t value) const {
  return dict && dict->contains(key) && dict->integer(key) == value;
}

// Replaces only the record. testGO and currentDMID keep describing the content built before, which
// is what the next found event compares with. The controller gets the raw text because it keeps
// its own copy.
void cloudTrackableEventHandler::LoadAR(const std::string& metadata) {
  platform::log::warning("LOAD AR FUNCTION - should be first to fire.");
  dict = QIRO::Metadata::parse(metadata);
  sic->SetDictionary(metadata);
}

// The previous status is not looked at. Vibration comes after OnTrackingFound so that an exception
// thrown there, for example by record(), skips it.
void cloudTrackableEventHandler::OnTrackableStateChanged(platform::ar::TrackingStatus, platform::ar::TrackingStatus newStatus) {
  if (newStatus == platform::ar::TrackingStatus::tracked) {
    platform::log::warning("TRACKING FOUND FUNCTION - should be second to fire.");
    OnTrackingFound();
    vibrationController->executeVibration();
  } else {
    OnTrackingLost();
  }
}

void cloudTrackableEventHandler::OnTrackingFound() {
  record();  // no record: nothing changes and nothing vibrates
  if (recordSays("stayOnScreen", 1)) {
    // A record without "dmid" yields -1, the same value that closing the content stores in
    // currentDMID.
    originalDMID = dict->contains("dmid") ? dict->integer("dmid") : -1;
    // Without its object (videos go at the lost event; a "dmid" of 0 matches before the first scan)
    // there is nothing to bring back: the target is scanned afresh so that it shows its content
    // again, unless its download or its download question is still under way.
    const bool nothingToReturn = !testGO && !isDownloading && !isDownloadDialogPrompt;
    if (originalDMID == currentDMID && !nothingToReturn) {
      // The content of this target is still there (floating, or on the target): bring it back.
      GameObject& content = *testGO;
      // Re-parent first: the move and turn work on local values, so their start and goal must both
      // be measured from the target. Keeping the world pose makes the glide begin where the user
      // sees the content.
      content.transform().setParent(&transform(), true);
      moveAndRotate(content, currentObjectPosition, currentObjectRotation);
      isStayingOnScreen = false;
      stayOnScreenCloseButton->setActive(false);
      // Touch rotation belongs to the floating state only. The parts are disabled, not removed, so
      // the next lost event finds them and switches them on again instead of adding new ones.
      if (recordSays("xrot", 1)) {
        if (auto* box = content.getComponent<platform::BoxCollider>()) box->setEnabled(false);
        if (auto* turn = content.getComponent<QIRO::RotatableContentController>()) turn->setEnabled(false);
      }
      // No setTargetParts(true) is needed on this path, since the departure in OnTrackingLost does
      // not switch the renderers off.
      return;
    }
  }
  ScanFunction();
}

void cloudTrackableEventHandler::ScanFunction() {
  // testGO refers to one object only, so the old content has to go before a download puts its own
  // there; afterwards nothing here could find it to remove it.
  if (GameObject* old = testGO.lock()) content::destroyTraced(*old);
  const QIRO::Metadata& r = record();
  currentDMID = r.integer("dmid");
  // The kind is judged from the iOS address while the Android one is downloaded, so both must name
  // the same kind of content.
  currentContentType = QIROUtility::CheckExtension(r.text("bundleIOS"));
  contentDispatch(r.text("bundleAndroid"), currentContentType);
  // Undoes the switching off by an earlier UnScanFunction.
  setTargetParts(true);
  platform::log::info("Trackable " + targetName() + " found");
}

void cloudTrackableEventHandler::OnTrackingLost() {
  if (!testGO && !isDownloadDialogPrompt) return;
  isDownloadDialogPrompt = false;
  DownloadDialogBox->setActive(false);
  if (dict && dict->contains("stayOnScreen") && dict->integer("stayOnScreen") == 1) {
    switch (currentContentType) {
      case ContentType::video: UnScanFunction(); break;
      case ContentType::model: {
        GameObject* content = testGO.lock();
        if (!content) return;  // lost while the download dialog of a 3D target was open
        content->transform().setParent(&ARCamera->transform(), true);
        // Built from the placed rotation, which stays unchanged, and not from the present one.
        // Content placed at z 30 floats at 120, a second lost event gives 120 again, and the
        // return goes back to 30.
        glm::vec3 turned = currentObjectRotation + glm::vec3(0, 0, 90);
        moveAndRotate(*content, kInFrontOfCamera, turned);
        isStayingOnScreen = true;
        stayOnScreenCloseButton->setActive(true);
        if (recordSays("xrot", 1)) {
          if (auto* box = content->getComponent<platform::BoxCollider>()) {
            box->setEnabled(true);
          } else {
            auto* added = content->addComponent<platform::BoxCollider>();
            // Read after the re-parenting, so the scale is relative to the camera object: a local
            // scale of 2 gives a side of 200. A box that already exists keeps its own size.
            added->size = content->transform().localScale() * 100.0f;
          }
          if (auto* turn = content->getComponent<QIRO::RotatableContentController>()) turn->setEnabled(true);
          else content->addComponent<QIRO::RotatableContentController>();
        }
        break;
      }
      default: break;  // pictures and unknown content stay where they were drawn last
    }
    return;
  }
  UnScanFunction();
}

// currentDMID is left as it is; the callers that want the target forgotten set it to -1 first.
void cloudTrackableEventHandler::UnScanFunction() {
  setTargetParts(false);
  platform::log::info("Trackable " + targetName() + " lost");
  // Floating content hangs below the camera, out of reach of setTargetParts, so it is removed
  // through testGO wherever its parent is.
  if (GameObject* content = testGO.lock()) content::destroyTraced(*content);
  ToggleCTAButton(false);
  stayOnScreenCloseButton->setActive(false);
  // The next update() hides the loading indicator because of this.
  isDownloading = false;
}

void cloudTrackableEventHandler::setTargetParts(bool enabled) { setDrawnAndHit(gameObject(), enabled); }

// Two separate tasks: the turn is over after half a second while the move goes on to the full
// second.
void cloudTrackableEventHandler::moveAndRotate(GameObject& target, glm::vec3 toPosition, glm::vec3 toRotation) {
  startTask(lerpToTarget3D(Ref<GameObject>(target), toPosition, kMoveSeconds));
  startTask(rotateToTarget3D(Ref<GameObject>(target), toRotation, kTurnSeconds));
}

Task cloudTrackableEventHandler::lerpToTarget3D(Ref<GameObject> target, glm::vec3 to, float time) {
  float elapsed = 0;
  while (elapsed < time) {
    GameObject* g = target.lock();
    if (!g) co_return;  // removed while it moved (close button, a new scan)
    glm::vec3 p = g->transform().localPosition();
    // The fraction applies to the distance still left, not to the whole path. Over 100 units with
    // frames of 0.1 s the positions are 0, 10, 28, 49.6, so the curve depends on the frame rate. A
    // time of 0 skips the loop and with it the division.
    float f = std::clamp(elapsed / time, 0.0f, 1.0f);
    // From where it is now: most of the way early, slowing towards the goal.
    g->transform().setLocalPosition(p + (to - p) * f);
    elapsed += static_cast<float>(platform::Time::deltaTime());
    co_await platform::wait::nextFrame();
  }
  // The loop ends before the fraction reaches 1, so the exact goal is set here.
  if (GameObject* g = target.lock()) g->transform().setLocalPosition(to);
}

Task cloudTrackableEventHandler::rotateToTarget3D(Ref<GameObject> target, glm::vec3 to, float time) {
  float elapsed = 0;
  GameObject* g = target.lock();
  if (!g) co_return;
  // Start and goal are taken once, so unlike the move this turn runs evenly in time: after 0.25 s
  // of 0.5 s it is half way.
  const glm::quat from = g->transform().localRotation();
  const glm::quat goal = platform::math::fromEuler(to);
  while (elapsed < time) {
    // Looked up again after each wait, because the object may have been destroyed while the task
    // was suspended.
    g = target.lock();
    if (!g) co_return;
    g->transform().setLocalRotation(platform::math::slerp(from, goal, std::clamp(elapsed / time, 0.0f, 1.0f)));
    elapsed += static_cast<float>(platform::Time::deltaTime());
    co_await platform::wait::nextFrame();
  }
  if ((g = target.lock())) g->transform().setLocalEulerAngles(to);
}

void cloudTrackableEventHandler::stayOnScreenCloseButtonAction() {
  if (!testGO) return;
  // With "dmid" 7 on the target, the next found event compares 7 with -1 and scans afresh instead
  // of bringing content back.
  currentDMID = -1;
  UnScanFunction();
}

// Unlike the close button this runs without content too, so it also hides the buttons and clears
// isDownloading when nothing has been placed yet.
void cloudTrackableEventHandler::resetCurrentDMID() {
  currentDMID = -1;
  UnScanFunction();
}
