#include "scan/CloudContentManager.h"

#include "content/urls.h"
#include "scan/BundleFetcher.h"
#include "scan/CallToActionOverlay.h"

#include "content/consent.h"
#include "content/spawn.h"
#include "content/video_look.h"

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

constexpr float kPopupDelaySeconds = 3.0f;

// A picture or video is a flat card that the camera may see from either side of the target's
// plane; a template whose material names its own culling keeps it.
void showBothSides(platform::render::Material& look) {
  if (!look.cullMode()) look.setCullMode(platform::render::CullMode::off);
}

float clampSetting(const char* name, float value, float lo, float hi) {
  if (value >= lo && value <= hi) return value;
  float c = std::clamp(value, lo, hi);
  using content::traceNumber;
  platform::log::warning(std::string("CloudContentManager.") + name + " " + traceNumber(value) + " lies outside " +
                         traceNumber(lo) + " .. " + traceNumber(hi) + "; " + traceNumber(c) + " is used");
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
  t.field("mDownloadDialogMessage", &CloudContentManager::mDownloadDialogMessage);
  t.field("mDownloadingLabel", &CloudContentManager::mDownloadingLabel);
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
  // Content that arrived while the target was away belongs to the step before; the new step
  // brings it again (bundles from the cache), so it would show twice.
  for (auto& late : mLateContent)
    if (GameObject* g = late.lock()) {
      std::erase_if(mContentObjects, [g](const platform::Ref<GameObject>& o) { return o.get() == g; });
      content::destroyTraced(*g);
    }
  mLateContent.clear();
  mTracked = true;
  // An earlier content step still running goes on beside the new one.
  startTask(executeMetaImp(false));
}

void CloudContentManager::onTrackerLost() {
  mTracked = false;
  mLateContent.clear();
  for (auto& obj : mContentObjects)
    if (GameObject* g = obj.lock()) content::destroyTraced(*g);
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

const std::vector<ContentKindRow>& CloudContentManager::contentKinds() {
  using K = QIROUtility::ContentType;
  static const std::vector<ContentKindRow> rows = {
      {K::image, {".jpg", ".png"}, "bundleAndroid", &CloudContentManager::mImageARTemplate,
       [](CloudContentManager& m, std::string url, bool) { return m.downloadImage(std::move(url)); }},
      {K::video, {".mp4", ".3g2"}, "bundleAndroid", &CloudContentManager::mVideoPlayBackTemplate,
       [](CloudContentManager& m, std::string url, bool) { return m.downloadVideo(std::move(url)); }},
      {K::model, {}, "bundleAndroid", nullptr,
       [](CloudContentManager& m, std::string url, bool force) { return m.downloadBundle(std::move(url), force); }},
  };
  return rows;
}

const ContentKindRow& CloudContentManager::rowFor(std::string_view url) {
  const std::string ext = extensionOf(url);
  const ContentKindRow* fallback = nullptr;
  for (const ContentKindRow& row : contentKinds()) {
    if (row.extensions.empty()) {
      if (!fallback) fallback = &row;
      continue;
    }
    if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end()) return row;
  }
  return *fallback;
}

QIROUtility::ContentType CloudContentManager::contentKindOf(std::string_view url) { return rowFor(url).kind; }

GameObject& CloudContentManager::templateOf(QIROUtility::ContentType kind) {
  for (const ContentKindRow& row : contentKinds())
    if (row.kind == kind && row.contentTemplate) return *(this->*row.contentTemplate);
  throw platform::MissingObject("the scan screen has no template for this kind of content");
}

Task CloudContentManager::executeMetaImp(bool force) {
  // Every row reads the same key today; the first row's key finds the URL that picks the row.
  std::string url = currentRecord().text(contentKinds().front().recordKey);
  if (url.empty()) co_return;  // a target without content: nothing to show, nothing to follow
  const ContentKindRow& row = rowFor(url);
  if (row.recordKey != contentKinds().front().recordKey) url = currentRecord().text(row.recordKey);
  co_await startTask(row.download(*this, url, force));
  executeMeta();
}

bool CloudContentManager::mustAskBeforeDownload() const {
  const Metadata& record = currentRecord();
  std::int64_t size = record.contains("fileSize") ? record.integer("fileSize") : 0;
  // In 64 bits: a limit of a few thousand megabytes must not wrap into a negative product. Only
  // uncached bundles come here (downloadBundle).
  bool carrier = platform::net::reachability() == platform::net::Reachability::carrierData;
  return content::mustAskBeforeDownload({.onCarrierData = carrier,
                                         .fileSize = size,
                                         .sizeLimitMbs = mSizeLimitMbs,
                                         .product = content::LimitProduct::wide64,
                                         .cached = false}) ||
         mForcePromptDownloadDialog;
}

void CloudContentManager::downloadDialogEvent(bool isYes) {
  if (isYes) startTask(executeMetaImp(true));
  mDownloadDialogBox->setActive(false);
}

void CloudContentManager::hideUnlessTracked(GameObject& copy) {
  if (mTracked) return;
  // Drawn with nothing tracked it would hang in the camera picture at a stale pose; the target's
  // found event shows it (with its other children) if it comes back.
  for (auto* r : copy.getComponentsInChildren<platform::Renderer>(true)) r->setEnabled(false);
  for (auto* b : copy.getComponentsInChildren<platform::BoxCollider>(true)) b->setEnabled(false);
  for (auto* v : copy.getComponentsInChildren<platform::ui::Canvas>(true)) v->setEnabled(false);
  mLateContent.emplace_back(copy);
  platform::log::info("content arrived after the target was lost: " + copy.name() + " stays hidden");
}

void CloudContentManager::setIndicator(bool shown) {
  if (shown) showProgress(0, 0);
  mDownloadingGO->setActive(shown);
}

void CloudContentManager::showProgress(std::uint64_t received, std::uint64_t total) {
  if (auto* label = mDownloadingLabel.lock()) label->setText(content::downloadingText(received, total));
}

void CloudContentManager::askBeforeDownload() {
  const Metadata& record = currentRecord();
  const std::int64_t size = record.contains("fileSize") ? record.integer("fileSize") : 0;
  const bool carrier = platform::net::reachability() == platform::net::Reachability::carrierData;
  if (auto* message = mDownloadDialogMessage.lock()) message->setText(content::downloadQuestion(size, carrier));
  mDownloadDialogBox->setActive(true);
}

// ---- downloads ---------------------------------------------------------------------------------

Task CloudContentManager::downloadBundle(std::string url, bool force) {
  // Shared with the fetch task, which may outlive this frame only to be ended with it.
  auto received = std::make_shared<std::shared_ptr<platform::bundles::LoadedBundle>>();
  auto keep = [received](std::shared_ptr<platform::bundles::LoadedBundle> b) { *received = std::move(b); };
  if (platform::bundles::appCache().isCached(url, 1)) {
    co_await startTask(BundleFetcher::download(url, 1, keep));
  } else {
    if (!force && mustAskBeforeDownload()) {
      askBeforeDownload();
      co_return;
    }
    setIndicator(true);
    const Metadata& record = currentRecord();
    std::int64_t announced = record.contains("fileSize") ? record.integer("fileSize") : 0;
    platform::Ref<CloudContentManager> self(this);
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice,
    // and the closure's second end would release the Ref's count a second time.
    BundleFetcher::Progress progress = [self](std::uint64_t received, std::uint64_t total) {
      if (self) self->showProgress(received, total);
    };
    co_await startTask(BundleFetcher::download(url, 1, keep, announced > 0 ? static_cast<std::uint64_t>(announced) : 0,
                                               std::move(progress)));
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
  GameObject& copy = content::spawnUnder(*obj.gameObject, transform());
  mContentObjects.emplace_back(copy);
  hideUnlessTracked(copy);
  content::SpawnTrace spawn(copy);
  executeMetaForGO(copy);
}

Task CloudContentManager::downloadImage(std::string imageUrl) {
  setIndicator(true);
  platform::bundles::TextureRequest request = platform::bundles::requestTexture(imageUrl);
  // The share in per cent while the reply's length is known; without one the indicator stays
  // "Downloading ..." rather than guess.
  while (!request.isDone()) {
    showProgress(request.bytesReceived(), request.bytesExpected());
    co_await platform::wait::nextFrame();
  }
  co_await request;
  if (request.failed()) {
    platform::log::error("There is an error downloading the files : " + request.error());
    setIndicator(false);
    co_return;
  }
  setIndicator(false);
  GameObject& copy = content::spawnUnder(templateOf(QIROUtility::ContentType::image), transform());
  mContentObjects.emplace_back(copy);
  hideUnlessTracked(copy);
  content::SpawnTrace spawn(copy);
  auto* renderer = copy.getComponent<platform::Renderer>();
  if (!renderer) throw platform::MissingObject("the image template '" + copy.name() + "' has no renderer");
  platform::render::Material& look = *renderer->sharedMaterial();
  look.setMainTexture(request.texture());
  showBothSides(look);
  executeMetaForGO(copy);
}

Task CloudContentManager::downloadVideo(std::string videoUrl) {
  // The player would open local files and any protocol its library knows; content comes from
  // the network only, as for pictures and bundles.
  if (!content::isNetworkUrl(videoUrl)) {
    platform::log::error("video URL refused (only http and https are played): " + content::urlForLog(videoUrl));
    co_return;
  }
  GameObject& copy = content::spawnUnder(templateOf(QIROUtility::ContentType::video), transform());
  mContentObjects.emplace_back(copy);
  hideUnlessTracked(copy);
  content::SpawnTrace spawn(copy);
  auto* player = copy.getComponent<platform::VideoPlayer>();
  if (!player) throw platform::MissingObject("the video template '" + copy.name() + "' has no video player");
  // The player streams the video itself once it starts; nothing here waits for it.
  player->source = platform::VideoSource::url;
  player->url = videoUrl;

  const Metadata& record = currentRecord();
  std::int32_t transparent = record.contains("transparentVideo") ? record.integer("transparentVideo") : 0;
  std::int32_t greenScreen = record.contains("isGreenScreen") ? record.integer("isGreenScreen") : 0;
  auto* renderer = copy.getComponentInChildren<platform::MeshRenderer>(true);
  if (!renderer) throw platform::MissingObject("the video template '" + copy.name() + "' has no mesh renderer");
  platform::render::Material& look = renderer->material;
  showBothSides(look);
  content::applyVideoLook(look, content::videoLookFor(transparent, greenScreen),
                          {.opaqueShader = mVideoShaderOpaque,
                           .cutOffShader = mVideoShaderTransparent,
                           .keyedShader = mVideoShaderGreenToTransparent,
                           .cutOffPerc = mCutOffPerc,
                           .threshold = mThreshold,
                           .slope = mSlope},
                          [&] { return record.colour("chromaKeyColor"); });
  executeMetaForGO(copy);
  co_await platform::wait::nextFrame();
}

// ---- placement and follow-up -------------------------------------------------------------------

void CloudContentManager::executeMetaForGO(GameObject& targetGO) {
  const Metadata& record = currentRecord();
  // An absent key has its default (a record may name only its content); a present one that does
  // not convert still ends the placement.
  auto real = [&](std::string_view key, float fallback) { return record.contains(key) ? record.real(key) : fallback; };
  platform::Transform& t = targetGO.transform();
  t.setLocalPosition({real("transx", 0), real("transy", 0), real("transz", 0)});

  // The record's angles follow the engine's convention (z, then x, then y; math/euler.h).
  t.setLocalEulerAngles({real("rotx", 0), real("roty", 0), real("rotz", 0)});

  float s = real("scale", 1);
  t.setLocalScale({s, s, s});

  std::int32_t code = record.contains("animation") ? record.wrapCode("animation") : 0;
  auto* animator = targetGO.getComponent<platform::Animator>();
  if (animator && animator->runtimeAnimatorController) {
    for (auto& clip : animator->runtimeAnimatorController->animationClips)
      if (clip) clip->wrapMode = static_cast<platform::AnimationWrapMode>(code);
  }

  bool muted = !QIROUtility::soundOn();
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
  if (!content::isOpenableUrl(url)) {
    platform::log::warning("the popupLink is not opened: only http, https, tel and mailto links are (" +
                           content::urlForLog(url) + ")");
    co_return;
  }
  platform::system::openURL(url);
}

}  // namespace QIRO
