/*
 * Handles what the user does with scanned content: touches become animator triggers or open links
 * from its record, and a capture leads from the AR state to the Share state. SetDictionary
 * supplies the record and setARContentAndMarker the object; gestures, links and sound then work on
 * dict and ARContent. Calls, links and both state changes pass through BackToUnScanState, which
 * destroys the content but leaves dict filled. CancelButton leads back from Share to AR.
 */
#include "legacy_scan/ScanItController.h"

#include "legacy_scan/MessagePanelScript.h"
#include "shell/QIROUtility.h"
#include "shell/navigation.h"

#include "content/spawn.h"
#include "platform/ar/ar_camera.h"
#include "platform/ar/camera_device.h"
#include "platform/ar/controller.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/media/animator.h"
#include "platform/media/audio_source.h"
#include "platform/prefs/prefs.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/system/system.h"

#include <cmath>

using platform::GameObject;
using platform::Ref;
using platform::Task;

namespace {
// Both are in seconds and run one after the other: the flash comes 1.0 after the picture is saved,
// the Share state 0.6 after the flash, about 1.6 in all.
constexpr float kFlashDelay = 1.0f;
constexpr float kShareDelay = 0.6f;
}  // namespace

// Fields and actions are registered under the quoted names, which layouts use, so a member can be
// renamed here but its string cannot without changing the layouts.
void ScanItController::describe(platform::TypeBuilder<ScanItController>& t) {
  t.field("magnitudeRate", &ScanItController::magnitudeRate);
  t.field("flashEffect", &ScanItController::flashEffect);
  t.field("screenCaptureBG", &ScanItController::screenCaptureBG);
  t.field("ARCamera", &ScanItController::ARCamera);
  t.field("topBarPanel", &ScanItController::topBarPanel);
  t.field("CallToActionPanel", &ScanItController::CallToActionPanel);
  t.field("stayOnScreenCloseButton", &ScanItController::stayOnScreenCloseButton);
  t.field("mps", &ScanItController::mps);
  t.field("soundToggle", &ScanItController::soundToggle);
  t.field("minSwipeDistY", &ScanItController::minSwipeDistY);
  t.field("minSwipeDistX", &ScanItController::minSwipeDistX);
  t.field("mainColliderName", &ScanItController::mainColliderName);
  t.field("couponColliderName", &ScanItController::couponColliderName);
  t.field("webColliderName", &ScanItController::webColliderName);
  t.field("isTouchModel", &ScanItController::isTouchModel);
  t.field("isTouchCoupon", &ScanItController::isTouchCoupon);
  t.field("isTouchWeb", &ScanItController::isTouchWeb);
  t.field("currentState", &ScanItController::currentState);
  t.action("SwipeUp", &ScanItController::SwipeUp);
  t.action("SwipeDown", &ScanItController::SwipeDown);
  t.action("SwipeLeft", &ScanItController::SwipeLeft);
  t.action("SwipeRight", &ScanItController::SwipeRight);
  t.action("TapAnimation", &ScanItController::TapAnimation);
  t.action("CallAction", &ScanItController::CallAction);
  t.action("WebLinkAction", &ScanItController::WebLinkAction);
  t.action("CouponLinkAction", &ScanItController::CouponLinkAction);
  t.action("ToggleTorch", &ScanItController::ToggleTorch);
  t.action("ToggleSound", &ScanItController::ToggleSound);
  t.action("BackToUnScanState", &ScanItController::BackToUnScanState);
  t.action("ToggleShareButton", &ScanItController::ToggleShareButton);
  t.action("CancelButton", &ScanItController::CancelButton);
  t.action("CaptureScreenShotAction", &ScanItController::CaptureScreenShotAction);
  t.action("SharePicture", &ScanItController::SharePicture);
}

// The capture writes this one path and SharePicture looks for it, so both must get it from here.
std::string ScanItController::sharePath() { return platform::files::dataPath() + "/ScanShareScreen.png"; }

void ScanItController::awake() {
  // Shown as stored; nothing is written or muted for it.
  if (platform::ui::Toggle* toggle = soundToggle.lock()) toggle->setIsOnWithoutNotify(QIROUtility::soundOn());
}

void ScanItController::start() {
  TC = Ref<TransitionController>(gameObject().getComponent<TransitionController>());
  auto& ar = platform::ar::controller();
  ar.registerCameraStarted(*this, [] {
    platform::ar::cameraDevice().setFocusMode(platform::ar::FocusMode::continuousAuto);
  });
  // Called for pausing and for resuming; only the resume, with paused false, asks for the focus
  // mode again.
  ar.registerOnPause(*this, [](bool paused) {
    if (!paused) platform::ar::cameraDevice().setFocusMode(platform::ar::FocusMode::continuousAuto);
  });
}

// Replaces the previous record even when the text does not parse. With dict empty the call and
// link actions do nothing, and ToggleSound throws if there is content.
void ScanItController::SetDictionary(const std::string& metadata) { dict = QIRO::Metadata::parse(metadata); }

void ScanItController::setARContentAndMarker(GameObject& currentModel, GameObject* currentImageTarget) {
  ARContent = currentModel;
  const platform::Transform& t = currentModel.transform();
  // The pose is the one relative to the parent at this moment, so a placement made after this call
  // is not in the stored values.
  originalContentScale = t.localScale();
  originalContentPosition = t.localPosition();
  originalContentRotation = t.localEulerAngles();
  ImageTarget = Ref<GameObject>(currentImageTarget);
}

// ---- gestures ----------------------------------------------------------------------------------

void ScanItController::update() {
  GameObject* content = ARContent.lock();
  // Content without an Animator of its own gets no coupon or web taps either, although only the
  // swipes and the tap use the animator.
  if (!content || platform::input::touchCount() == 0 || !content->getComponent<platform::Animator>()) return;
  // Only the first touch is followed; more fingers change nothing.
  const platform::input::Touch touch = platform::input::getTouch(0);
  using platform::input::TouchPhase;
  if (touch.phase == TouchPhase::began) {
    std::vector<platform::Camera*> cameras = platform::Camera::allCameras();
    if (!cameras.empty()) {
      auto hit = platform::raycast(platform::screenPointToRay(*cameras.front(), touch.position));
      if (hit && hit->collider) {
        const std::string& name = hit->collider->gameObject().name();
        // At most one flag is set per touch. If two configured names are equal, the model wins
        // over the coupon and the coupon over the web link.
        if (name == mainColliderName) isTouchModel = true;
        else if (name == couponColliderName) isTouchCoupon = true;
        else if (name == webColliderName) isTouchWeb = true;
      }
    }
    startPos = touch.position;
  } else if (touch.phase == TouchPhase::ended) {
    const glm::vec2 end = touch.position;
    // What the finger hit at the start decides; where it lifts is not tested against a collider. A
    // drag that began on the coupon therefore still opens the coupon link.
    if (isTouchModel) {
      float dy = std::abs(end.y - startPos.y);
      float dx = std::abs(end.x - startPos.x);
      bool vertical = false;
      // A vertical swipe wins over a horizontal one. With both limits at 50, a move of (60, 80) is
      // only SwipeUp, because vertical blocks the next test, and (60, 40) is SwipeRight.
      if (dy > minSwipeDistY) {
        if (end.y - startPos.y >= 0) SwipeUp();
        else SwipeDown();
        vertical = true;
      }
      if (dx > minSwipeDistX && !vertical) {
        if (end.x - startPos.x >= 0) SwipeRight();
        else SwipeLeft();
      }
      // The limits themselves still count as a tap: with both at 50, a move of (50, 50) is one,
      // and (51, 0) is not.
      if (dx <= minSwipeDistX && dy <= minSwipeDistY) TapAnimation();
      isTouchModel = false;
    }
    if (isTouchCoupon) {
      // Cleared before the action, since reading the link can throw and the flag would then still
      // be set at the next touch.
      isTouchCoupon = false;
      if (dict) CouponLinkAction();
    }
    if (isTouchWeb) {
      isTouchWeb = false;
      if (dict) WebLinkAction();
    }
  }
}

// ARContent is used without a check, so the content must still exist. update() makes sure of that,
// but the swipe and tap methods are also layout actions, where nothing here does.
void ScanItController::trigger(const char* name) {
  GameObject& content = *ARContent;
  auto* animator = content.getComponent<platform::Animator>();
  if (!animator) throw platform::MissingObject("the content '" + content.name() + "' has no animator");
  animator->setTrigger(name);
  // Written after setTrigger, so content without an animator throws and leaves no trace line.
  platform::trace::emit(platform::trace::kind::trigger, content.path() + " " + name);
}

// The content's animator has to use exactly these lower-case trigger names.
void ScanItController::SwipeUp() { trigger("swipeup"); }
void ScanItController::SwipeDown() { trigger("swipedown"); }
void ScanItController::SwipeLeft() { trigger("swipeleft"); }
void ScanItController::SwipeRight() { trigger("swiperight"); }
void ScanItController::TapAnimation() { trigger("tap"); }

// ---- actions -----------------------------------------------------------------------------------

void ScanItController::CallAction() {
  if (!dict) return;
  // Clearing the content does not touch dict, so the number can still be read. If that read
  // throws, the content and panels are already gone.
  BackToUnScanState();
  platform::system::openURL("tel://" + dict->text("tel"));
}

void ScanItController::openLink(const char* key) {
  if (!dict) return;
  BackToUnScanState();
  // A missing or blank link opens nothing, yet the content has been cleared by then. The contains
  // test comes first so that trimmedText is not asked for an absent key.
  if (dict->contains(key) && !dict->trimmedText(key).empty()) platform::system::openURL(dict->link(key));
}

void ScanItController::WebLinkAction() { openLink("weblink"); }
void ScanItController::CouponLinkAction() { openLink("couponLink"); }

void ScanItController::ToggleTorch(bool toggle) { platform::ar::cameraDevice().setTorch(toggle); }

void ScanItController::ToggleSound(bool toggle) {
  if (ARContent) {
    // Throws before the preference is written, so the stored sound setting stays as it was.
    if (!dict) throw QIRO::MetadataError("sound: the content has no record");
    // For other kinds of content only the preference changes; no source is muted here.
    if (QIROUtility::CheckExtension(dict->text("bundleIOS")) == QIROUtility::ContentType::model) {
      std::vector<Ref<platform::AudioSource>> sources;
      platform::Engine::current().scene().forEach([&](GameObject& g) {
        // The walk covers the whole scene, not just the content. Sources on inactive objects are
        // passed over and keep their present mute state.
        if (!g.activeInHierarchy()) return;
        for (auto& c : g.components())
          if (auto* a = dynamic_cast<platform::AudioSource*>(c.get())) sources.emplace_back(a);
      });
      for (auto& a : sources)
        if (a) a->setMute(!toggle);
    }
  }
  platform::prefs::setInt("sound", toggle ? 1 : 0);
}

// May be called with no content left: then only the button and the panel are hidden. currentState
// is not changed, so a caller that switches state sets it itself.
void ScanItController::BackToUnScanState() {
  if (GameObject* content = ARContent.lock()) content::destroyTraced(*content);
  stayOnScreenCloseButton->setActive(false);
  CallToActionPanel->setActive(false);
}

// ---- states and capture ------------------------------------------------------------------------

void ScanItController::setArCameraRunning(bool on) {
  auto* camera = ARCamera->getComponent<platform::ar::ArCamera>();
  if (!camera) throw platform::MissingObject("'" + ARCamera->path() + "' has no AR camera");
  // Only the component is switched; the object that carries it stays active.
  camera->setEnabled(on);
}

// The content is removed in both directions, so coming back from Share starts with none.
void ScanItController::ToggleShareButton(bool toggle) {
  topBarPanel->setActive(!toggle);
  BackToUnScanState();
}

// Undoes what a finished capture left behind: the hidden top bar, the stopped camera and the
// picture over the screen.
void ScanItController::CancelButton() {
  ToggleShareButton(false);
  setArCameraRunning(true);
  screenCaptureBG->gameObject().setActive(false);
  currentState = SceneState::AR;
}

void ScanItController::CaptureScreenShotAction() { startTask(CaptureScreenAndApplyTexture()); }

Task ScanItController::CaptureScreenAndApplyTexture() {
  std::vector<Ref<GameObject>> hidden{topBarPanel, CallToActionPanel};
  // Everything in the list is switched on after the shot, so a close button that is hidden now
  // must stay out of it or it would appear.
  if (stayOnScreenCloseButton && stayOnScreenCloseButton->activeSelf()) hidden.push_back(stayOnScreenCloseButton);
  for (auto& g : hidden)
    if (GameObject* o = g.lock()) o->setActive(false);
  // The panels vanish from the pixels only once a frame has been drawn without them, so the read
  // has to wait for the end of this one.
  co_await platform::wait::endOfFrame();

  const int width = platform::Screen::width();
  const int height = platform::Screen::height();
  auto shot = std::make_shared<platform::render::Texture2D>(width, height, platform::Bitmap::RGB24);
  shot->readPixels({0, 0, width, height}, 0, 0);
  shot->apply();
  screenCaptureBG->picture = std::make_shared<const platform::Bitmap>(shot->image());
  // Comes after the read; shown earlier, the backdrop could end up in the picture.
  screenCaptureBG->gameObject().setActive(true);
  for (auto& g : hidden)
    if (GameObject* o = g.lock()) o->setActive(true);

  platform::images::EncodeResult png = shot->encodeToPng();
  const std::string path = sharePath();
  // A failed encode or write ends the task before the flash and the Share state, with the hidden
  // panels already back.
  if (!png) {
    platform::log::error("the screenshot could not be encoded: " + png.error);
    co_return;
  }
  if (!platform::files::writeAllBytes(path, *png)) {
    platform::log::error("the screenshot could not be written to " + path);
    co_return;
  }
  platform::log::info("Image Path : " + path);
  platform::trace::emit(platform::trace::kind::screenshot, path);

  co_await platform::wait::seconds(kFlashDelay);
  flashEffect->setActive(true);
  co_await platform::wait::seconds(kShareDelay);
  ToggleShareButton(true);
  // The captured picture now takes the place of the live view, until CancelButton starts the
  // camera again.
  setArCameraRunning(false);
  currentState = SceneState::Share;
  BackToUnScanState();
}

// The file decides, not currentState, so an earlier capture can be shared from either state.
void ScanItController::SharePicture() {
  const std::string path = sharePath();
  if (!platform::files::exists(path)) {
    platform::log::warning("there is no screenshot to share yet");
    return;
  }
  platform::system::share(path);
}
