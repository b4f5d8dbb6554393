#include "scan/CloudContentManager.h"

#include "scan/BundleFetcher.h"
#include "scan/CallToActionOverlay.h"

#include "platform/bundles/bundle_request.h"
#include "platform/bundles/loaded_bundle.h"
#include "platform/bundles/texture_request.h"
#include "platform/media/animator.h"
#include "platform/media/audio_source.h"
#include "platform/media/video_player.h"
#include "platform/net/reachability.h"
#include "platform/prefs/prefs.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/system/system.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace QIRO {

using platform::GameObject;
using platform::Ref;
using platform::Task;

platform::Ref<CloudContentManager> CloudContentManager::Instance;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kPopupDelaySeconds = 3.0f;

// "0.1", "-2", "90": three decimals at most, no trailing zeros, no "-0".
std::string number(float v) {
  double r = std::round(static_cast<double>(v) * 1000.0) / 1000.0;
  if (r == 0) r = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", r);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string triple(const glm::vec3& v) { return number(v.x) + "," + number(v.y) + "," + number(v.z); }

std::string eulerTriple(const glm::vec3& e) {
  glm::vec3 w = e;
  for (int i = 0; i < 3; ++i)
    if (std::round(w[i] * 1000.0f) >= 360000.0f) w[i] = 0;  // 359.9999 reads as 0, like the angle it is
  return triple(w);
}

// Writes the spawn line of a content object when the step that created it ends, whether its
// placement finished or stopped at a key.
class SpawnTrace {
 public:
  explicit SpawnTrace(GameObject& g) : object_(g) {}
  ~SpawnTrace() {
    try {
      GameObject* g = object_.lock();
      if (!g) return;
      const platform::Transform& t = g->transform();
      platform::trace::emit("spawn", g->path() + " pos " + triple(t.localPosition()) + " rot " +
                                         eulerTriple(t.localEulerAngles()) + " scale " + triple(t.localScale()));
    } catch (...) {
      // A trace line is never worth ending the app for.
    }
  }
  SpawnTrace(const SpawnTrace&) = delete;
  SpawnTrace& operator=(const SpawnTrace&) = delete;

 private:
  Ref<GameObject> object_;
};

// A picture or video is a flat card that the camera may see from either side of the target's
// plane; a template whose material names its own culling keeps it.
void showBothSides(platform::render::Material& look) {
  if (!look.cullMode()) look.setCullMode(platform::render::CullMode::off);
}

float clampSetting(const char* name, float value, float lo, float hi) {
  if (value >= lo && value <= hi) return value;
  float c = std::clamp(value, lo, hi);
  platform::log::warning(std::string("CloudContentManager.") + name + " " + number(value) + " lies outside " +
                         number(lo) + " .. " + number(hi) + "; " + number(c) + " is used");
  return c;
}

}  // namespace

void CloudContentManager::describe(platform::TypeBuilder<CloudContentManager>& t) {
  t.field("targetName", &CloudContentManager::targetName);
  t.field("targetId", &CloudContentManager::targetId);
  t.field("mDownloadingGO", &CloudContentManager::mDownloadingGO);
  t.field("mVideoPlayBackTemplate", &CloudContentManager::mVideoPlayBackTemplate);
  t.field("mImageARTemplate", &CloudContentManager::mImageARTemplate);
  t.field("mDownloadDialogBox", &CloudContentManager::mDownloadDialogBox);
  t.field("mSizeLimitMbs", &CloudContentManager::mSizeLimitMbs);
  t.field("mForcePromptDownloadDialog", &CloudContentManager::mForcePromptDownloadDialog);
  t.field("mVideoShaderOpaque", &CloudContentManager::mVideoShaderOpaque);
  t.field("mVideoShaderTransparent", &CloudContentManager::mVideoShaderTransparent);
  t.field("mVideoShaderGreenToTransparent", &CloudContentManager::mVideoShaderGreenToTransparent);
  t.field("mCutOffPerc", &CloudContentManager::mCutOffPerc);
  t.field("mThreshold", &CloudContentManager::mThreshold);
  t.field("mSlope", &CloudContentManager::mSlope);
  t.action("downloadDialogEvent", &CloudContentManager::downloadDialogEvent);
  t.action("downloadDialogAccept", &CloudContentManager::downloadDialogAccept);
  t.action("downloadDialogDecline", &CloudContentManager::downloadDialogDecline);
}

void CloudContentManager::awake() {
  Instance = this;
  mCutOffPerc = clampSetting("mCutOffPerc", mCutOffPerc, -1.0f, 1.0f);
  mThreshold = clampSetting("mThreshold", mThreshold, 0.0f, 16.0f);
  mSlope = clampSetting("mSlope", mSlope, 0.0f, 1.0f);
}

void CloudContentManager::onDestroy() {
  if (Instance.raw() == this) Instance.reset();
}

// ---- results and tracking ----------------------------------------------------------------------

void CloudContentManager::handleTargetFinderResult(const CloudSearchResult& targetSearchResult) {
  // The first result per name stays for the life of the screen: a target whose metadata changed
  // on the server shows its new content only when the screen is opened again.
  mSearchResultHistory.try_emplace(targetSearchResult.targetName, targetSearchResult);
}

void CloudContentManager::onTrackerFound(const std::string& name) {
  auto it = mSearchResultHistory.find(name);
  if (it == mSearchResultHistory.end()) {
    platform::log::info("target '" + name + "' is tracked, but no recognition result is known for it");
    return;
  }
  const CloudSearchResult& r = it->second;
  targetName = r.targetName;
  metaData = r.metaData.value_or("");
  targetId = r.uniqueTargetId;
  mMetadata = Metadata::parse(r.metaData);
  platform::log::info("target found: " + targetName);
  // An earlier content step still running goes on beside the new one.
  startTask(executeMetaImp(false));
}

void CloudContentManager::onTrackerLost() {
  for (auto& obj : mContentObjects) {
    if (GameObject* g = obj.lock()) {
      platform::trace::emit("destroy", g->path());
      platform::destroy(*g);
    }
  }
  mContentObjects.clear();
  mDownloadDialogBox->setActive(false);
}

// ---- the content step --------------------------------------------------------------------------

const Metadata& CloudContentManager::currentRecord() const {
  if (!mMetadata) throw MetadataError("the current target has no metadata record");
  return *mMetadata;
}

std::string CloudContentManager::extensionOf(std::string_view url) {
  std::size_t dot = url.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == url.size()) return {};
  std::size_t slash = url.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return {};
  return std::string(url.substr(dot));
}

QIROUtility::ContentType CloudContentManager::contentKindOf(std::string_view url) {
  std::string ext = extensionOf(url);
  if (ext == ".jpg" || ext == ".png") return QIROUtility::ContentType::image;
  if (ext == ".mp4" || ext == ".3g2") return QIROUtility::ContentType::video;
  return QIROUtility::ContentType::model;
}

Task CloudContentManager::executeMetaImp(bool force) {
  std::string url = currentRecord().text("bundleAndroid");
  if (url.empty()) co_return;  // a target without content: nothing to show, nothing to follow
  switch (contentKindOf(url)) {
    case QIROUtility::ContentType::image: co_await startTask(downloadImage(url)); break;
    case QIROUtility::ContentType::video: co_await startTask(downloadVideo(url)); break;
    default: co_await startTask(downloadBundle(url, force)); break;
  }
  executeMeta();
}

bool CloudContentManager::mustAskBeforeDownload() const {
  const Metadata& record = currentRecord();
  std::int64_t size = record.contains("fileSize") ? record.integer("fileSize") : 0;
  // In 64 bits: a limit of a few thousand megabytes must not wrap into a negative product.
  std::int64_t limit = static_cast<std::int64_t>(mSizeLimitMbs) * 1000000;
  bool carrier = platform::net::reachability() == platform::net::Reachability::carrierData;
  return (carrier && size > limit) || mForcePromptDownloadDialog;
}

void CloudContentManager::downloadDialogEvent(bool isYes) {
  if (isYes) startTask(executeMetaImp(true));
  mDownloadDialogBox->setActive(false);
}

void CloudContentManager::setIndicator(bool shown) { mDownloadingGO->setActive(shown); }

// ---- downloads ---------------------------------------------------------------------------------

Task CloudContentManager::downloadBundle(std::string url, bool force) {
  // Shared with the fetch task, which may outlive this frame only to be ended with it.
  auto received = std::make_shared<std::shared_ptr<platform::bundles::LoadedBundle>>();
  auto keep = [received](std::shared_ptr<platform::bundles::LoadedBundle> b) { *received = std::move(b); };
  if (platform::bundles::appCache().isCached(url, 1)) {
    co_await startTask(BundleFetcher::download(url, 1, keep));
  } else {
    if (!force && mustAskBeforeDownload()) {
      mDownloadDialogBox->setActive(true);
      co_return;
    }
    setIndicator(true);
    co_await startTask(BundleFetcher::download(url, 1, keep));
    setIndicator(false);
  }
  std::shared_ptr<platform::bundles::LoadedBundle> bundle = *received;
  if (!bundle) co_return;
  for (const platform::bundles::BundleObject& obj : bundle->loadAllObjects()) loadAsset(obj);
  bundle->unload();
}

void CloudContentManager::loadAsset(const platform::bundles::BundleObject& obj) {
  // Controllers, textures, materials and sounds arrive with the templates that use them.
  if (obj.kind != platform::bundles::BundleObject::Kind::gameObject) return;
  GameObject& copy = platform::instantiate(*obj.gameObject, &transform());
  mContentObjects.emplace_back(copy);
  SpawnTrace spawn(copy);
  executeMetaForGO(copy);
}

Task CloudContentManager::downloadImage(std::string imageUrl) {
  setIndicator(true);
  platform::bundles::TextureRequest request = platform::bundles::requestTexture(imageUrl);
  co_await request;
  if (request.failed()) {
    platform::log::error("There is an error downloading the files : " + request.error());
    setIndicator(false);
    co_return;
  }
  setIndicator(false);
  GameObject& copy = platform::instantiate(*mImageARTemplate, &transform());
  mContentObjects.emplace_back(copy);
  SpawnTrace spawn(copy);
  auto* renderer = copy.getComponent<platform::Renderer>();
  if (!renderer) throw platform::MissingObject("the image template '" + copy.name() + "' has no renderer");
  platform::render::Material& look = *renderer->sharedMaterial();
  look.setMainTexture(request.texture());
  showBothSides(look);
  executeMetaForGO(copy);
}

Task CloudContentManager::downloadVideo(std::string videoUrl) {
  GameObject& copy = platform::instantiate(*mVideoPlayBackTemplate, &transform());
  mContentObjects.emplace_back(copy);
  SpawnTrace spawn(copy);
  auto* player = copy.getComponent<platform::VideoPlayer>();
  if (!player) throw platform::MissingObject("the video template '" + copy.name() + "' has no video player");
  // The player streams the video itself once it starts; nothing here waits for it.
  player->source = platform::VideoSource::url;
  player->url = videoUrl;

  const Metadata& record = currentRecord();
  std::int32_t transparent = record.integer("transparentVideo");
  std::int32_t greenScreen = record.contains("isGreenScreen") ? record.integer("isGreenScreen") : 0;
  auto* renderer = copy.getComponentInChildren<platform::MeshRenderer>(true);
  if (!renderer) throw platform::MissingObject("the video template '" + copy.name() + "' has no mesh renderer");
  platform::render::Material& look = renderer->material;
  showBothSides(look);
  if (transparent != 1) {
    look.setShader(mVideoShaderOpaque);
  } else if (greenScreen == 1) {
    look.setShader(mVideoShaderGreenToTransparent);
    look.setFloat("_thresh", mThreshold);
    look.setFloat("_slope", mSlope);
    look.setColor("_keyingColor", record.colour("chromaKeyColor"));
  } else {
    look.setShader(mVideoShaderTransparent);
    look.setFloat("_Cutoff", mCutOffPerc);
  }
  executeMetaForGO(copy);
  co_await platform::wait::nextFrame();
}

// ---- placement and follow-up -------------------------------------------------------------------

void CloudContentManager::executeMetaForGO(GameObject& targetGO) {
  const Metadata& record = currentRecord();
  platform::Transform& t = targetGO.transform();
  t.setLocalPosition({record.real("transx"), record.real("transy"), record.real("transz")});

  float rx = record.real("rotx") * kDegreesToRadians;
  float ry = record.real("roty") * kDegreesToRadians;
  float rz = record.real("rotz") * kDegreesToRadians;
  glm::quat qx = glm::angleAxis(rx, glm::vec3(1, 0, 0));
  glm::quat qy = glm::angleAxis(ry, glm::vec3(0, 1, 0));
  glm::quat qz = glm::angleAxis(rz, glm::vec3(0, 0, 1));
  t.setLocalRotation(qy * qx * qz);

  float s = record.real("scale");
  t.setLocalScale({s, s, s});

  std::int32_t code = record.wrapCode("animation");
  auto* animator = targetGO.getComponent<platform::Animator>();
  if (animator && animator->runtimeAnimatorController) {
    for (auto& clip : animator->runtimeAnimatorController->animationClips)
      if (clip) clip->wrapMode = static_cast<platform::AnimationWrapMode>(code);
  }

  bool muted = platform::prefs::getInt("sound", 0) == 0;
  for (platform::AudioSource* a : targetGO.getComponentsInChildren<platform::AudioSource>(true)) a->setMute(muted);
}

void CloudContentManager::executeMeta() {
  std::string popup;
  if (mMetadata && mMetadata->contains("popupLink")) popup = mMetadata->trimmedText("popupLink");
  if (!popup.empty()) startTask(waitAndOpenURL(popup, kPopupDelaySeconds));

  CallToActionOverlay* overlay = CallToActionOverlay::current().lock();
  if (!overlay) {
    platform::log::error("the scan screen has no overlay: call-to-action buttons cannot be shown");
    return;
  }
  overlay->setCallToActionButton(currentRecord());
}

Task CloudContentManager::waitAndOpenURL(std::string url, float delay) {
  co_await platform::wait::seconds(delay);
  platform::system::openURL(url);
}

}  // namespace QIRO
