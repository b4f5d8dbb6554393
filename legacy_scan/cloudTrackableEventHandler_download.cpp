// Content download and cache of the older scan screen: the dispatch with its consent question,
// the download dialog's answer, and the three download tasks with their placement.
//
// Shared steps of the tasks: isDownloading and msgStatus displayDownload at the start (indicator
// and panel show); the panel's text is the progress every frame while the request runs, then one
// more frame; isDownloading false and nostatus at the end. Pictures and 3D content then set every
// audio source of the scene (on active objects) to the "sound" preference (QIROUtility::soundOn:
// on when never written, like every other reader);
// a record with a non-blank "popupLink" starts the pop-up step after "popupdelay" seconds (blank or
// absent: 3).
//
// Video URLs other than http(s) are refused (content/urls.h). Videos are kept in the file cache
// (content/file_cache.h): a hit is played without a request, a successful download is stored and
// played from its file, a failed one is logged, stored nowhere,
// and builds no content. A video URL whose last segment cannot name a file is played from the
// network and never stored. Bundles go through the engine's bundle cache at version 1; pictures
// are fetched on every scan.
#include "legacy_scan/cloudTrackableEventHandler.h"

#include "legacy_scan/MessagePanelScript.h"
#include "legacy_scan/ScanItController.h"

#include "content/consent.h"
#include "content/file_cache.h"
#include "content/spawn.h"
#include "content/urls.h"
#include "content/video_look.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/bundle_request.h"
#include "platform/math/euler.h"
#include "platform/media/animator.h"
#include "platform/media/audio_source.h"
#include "platform/media/video_player.h"
#include "platform/net/http.h"
#include "platform/net/reachability.h"
#include "platform/prefs/prefs.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"

#include <cmath>
#include <cstdio>

using platform::GameObject;
using platform::Ref;
using platform::Task;
using ContentType = QIROUtility::ContentType;

namespace {

constexpr float kDefaultPopupDelay = 3.0f;
constexpr float kVideoSettleSeconds = 1.0f;
constexpr float kLightIntensity = 0.8f;
constexpr float kLightTiltDegrees = 50.0f;

platform::render::Material& ownMaterial(GameObject& g, const char* what) {
  auto* renderer = g.getComponent<platform::Renderer>();
  if (!renderer || !renderer->sharedMaterial())
    throw platform::MissingObject(std::string("the ") + what + " template '" + g.name() + "' has no renderer of its own");
  return *renderer->sharedMaterial();
}

}  // namespace

std::string cloudTrackableEventHandler::progressText(float progress) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(progress) * 100.0);
  return std::string("Download Progress : ") + digits + "%";
}

glm::vec4 cloudTrackableEventHandler::hexToColor(const std::string& hex) { return QIRO::hexToColor(hex); }

std::optional<std::string> cloudTrackableEventHandler::videoCachePath(const std::string& url) {
  return content::FileCache::pathFor(url);
}

// ---- dispatch and dialog -----------------------------------------------------------------------

void cloudTrackableEventHandler::contentDispatch(const std::string& url, ContentType kind) {
  const QIRO::Metadata& r = record();
  std::int64_t size = r.contains("fileSize") ? r.integer("fileSize") : 0;
  bool cached = false;
  switch (kind) {
    case ContentType::video:
    case ContentType::image: {
      // The first URL's name, even when the task stores under the second one.
      auto path = content::FileCache::pathFor(url);
      cached = path && content::FileCache::isHit(*path);
      break;
    }
    case ContentType::model: cached = platform::bundles::appCache().isCached(url, 1); break;
    case ContentType::unknown: cached = false; break;
  }
  const bool carrier = platform::net::reachability() == platform::net::Reachability::carrierData;
  bool ask = content::mustAskBeforeDownload(
      {.onCarrierData = carrier,
       .fileSize = size,
       .sizeLimitMbs = sizeLimitMbs,
       .product = content::LimitProduct::signed32,
       .cached = cached});
  if (!ask) {
    startDownload(kind);
    return;
  }
  isDownloadDialogPrompt = true;
  if (platform::ui::Text* message = downloadDialogMessage.lock()) message->setText(content::downloadQuestion(size, carrier));
  DownloadDialogBox->setActive(true);
}

void cloudTrackableEventHandler::startDownload(ContentType kind) {
  const QIRO::Metadata& r = record();
  switch (kind) {
    case ContentType::model: startTask(DownloadModel(r.text("bundleAndroid"))); break;
    case ContentType::video: startTask(DownloadVideo(r.text("bundleIOS"))); break;
    case ContentType::image: startTask(DownloadImage(r.text("bundleIOS"))); break;
    case ContentType::unknown: break;
  }
}

void cloudTrackableEventHandler::ReturnDownloadDialog(bool isYes) {
  if (isYes) {
    const QIRO::Metadata& r = record();
    r.text("bundleIOS");
    r.text("bundleAndroid");
    startDownload(currentContentType);
  }
  isDownloadDialogPrompt = false;
  DownloadDialogBox->setActive(false);
}

// ---- shared steps ------------------------------------------------------------------------------

void cloudTrackableEventHandler::downloadStarted() {
  isDownloading = true;
  msgStatus = QIROUtility::MessageStatus::displayDownload;
}

void cloudTrackableEventHandler::downloadEnded() {
  isDownloading = false;
  msgStatus = QIROUtility::MessageStatus::nostatus;
}

void cloudTrackableEventHandler::applySound() {
  bool muted = !QIROUtility::soundOn();
  std::vector<Ref<platform::AudioSource>> sources;
  platform::Engine::current().scene().forEach([&](GameObject& g) {
    if (!g.activeInHierarchy()) return;
    for (auto& c : g.components())
      if (auto* a = dynamic_cast<platform::AudioSource*>(c.get())) sources.emplace_back(a);
  });
  for (auto& a : sources)
    if (a) a->setMute(muted);
}

void cloudTrackableEventHandler::schedulePopup() {
  const QIRO::Metadata& r = record();
  if (!r.contains("popupLink") || r.trimmedText("popupLink").empty()) return;
  float delay = kDefaultPopupDelay;
  if (r.contains("popupdelay") && !r.trimmedText("popupdelay").empty()) delay = r.real("popupdelay");
  startTask(openPopUpLink(delay, r.text("popupLink")));
}

// ---- the tasks ---------------------------------------------------------------------------------

Task cloudTrackableEventHandler::DownloadImage(std::string imageUrl) {
  downloadStarted();
  platform::log::info("imageURL : " + platform::log::redactUrl(imageUrl));
  platform::http::Request request = platform::http::get(imageUrl);
  while (!request.isDone()) {
    mps->SetMessage(progressText(request.progress()), QIROUtility::MessageType::info);
    co_await platform::wait::nextFrame();
  }
  co_await platform::wait::nextFrame();
  if (request.failed()) {
    platform::log::error("There is an error downloading the files : " + request.error());
    co_await platform::wait::nextFrame();
  }
  downloadEnded();

  // Built from what the reply holds; a reply that is no picture leaves the template's look.
  std::shared_ptr<platform::render::Texture2D> picture;
  if (!request.bytes().empty()) picture = platform::render::Texture2D::decode(request.bytes(), "content picture");
  GameObject& copy = content::spawnUnder(*imageARTemplate, transform(), content::Parenting::keepWorldPose);
  testGO = copy;
  content::SpawnTrace spawn(copy);
  platform::render::Material& look = ownMaterial(copy, "image");
  if (picture) look.setMainTexture(picture);
  const QIRO::Metadata& r = record();
  platform::Transform& t = copy.transform();
  float s = t.lossyScale().x * r.real("scale");
  t.setLocalScale({s, s, s});
  glm::vec3 p = t.position();
  t.setLocalPosition({r.real("transx") / 100 + p.x, r.real("transy") / 100 + p.y, r.real("transz") / 100 + p.z});
  glm::vec3 e = t.localEulerAngles();
  float rx = r.real("rotx"), ry = r.real("roty"), rz = r.real("rotz");
  t.setLocalEulerAngles({rx, ry + e.y, rz});
  currentObjectPosition = t.localPosition();
  currentObjectRotation = t.localEulerAngles();
  sic->setARContentAndMarker(copy, ImageTarget.lock());
  applySound();
  schedulePopup();
  copy.setActive(true);
  ToggleCTAButton(true);
}

Task cloudTrackableEventHandler::DownloadVideo(std::string videoUrl) {
  downloadStarted();
  platform::log::info("videoURL : " + platform::log::redactUrl(videoUrl));
  // The player would open local files and any protocol its library knows: a record names
  // network content only.
  if (!content::isNetworkUrl(videoUrl)) {
    platform::log::error("video URL refused (only http and https are played): " + content::urlForLog(videoUrl));
    downloadEnded();
    co_return;
  }
  const std::optional<std::string> localFilePath = videoCachePath(videoUrl);
  bool playable = localFilePath && content::FileCache::isHit(*localFilePath);
  std::string playFrom = playable ? *localFilePath : videoUrl;
  if (!playable) {
    platform::http::Request request = platform::http::get(videoUrl);
    while (!request.isDone()) {
      mps->SetMessage(progressText(request.progress()), QIROUtility::MessageType::info);
      co_await platform::wait::nextFrame();
    }
    co_await platform::wait::nextFrame();
    if (request.failed()) {
      // An error reply stored here would be taken for the video on every later scan.
      platform::log::error("There is an error downloading the files : " + request.error());
      downloadEnded();
      co_return;
    }
    if (localFilePath && content::FileCache::storeDownload(*localFilePath, request, "video")) playFrom = *localFilePath;
  }
  downloadEnded();

  GameObject& copy = platform::instantiate(*videoPlayBackTemplate);
  testGO = copy;
  content::SpawnTrace spawn(copy);
  if (auto* player = copy.getComponent<platform::VideoPlayer>()) {
    player->source = platform::VideoSource::url;
    player->url = playFrom;
  }
  const QIRO::Metadata& r = record();
  std::int32_t transparent = r.integer("transparentVideo");
  std::int32_t greenScreen = r.contains("isGreenScreen") ? r.integer("isGreenScreen") : 0;
  platform::render::Material& look = ownMaterial(copy, "video");
  const content::VideoLook kind = content::videoLookFor(transparent, greenScreen);
  content::applyVideoLook(look, kind,
                          {.opaqueShader = opaqueVideoShader,
                           .cutOffShader = transparentVideoShader,
                           .keyedShader = greenScreenVideoShader,
                           .cutOffPerc = cutOffPerc,
                           .threshold = threshold,
                           .slope = slope},
                          [&] { return hexToColor(r.text("chromaKeyColor")); });
  if (kind != content::VideoLook::opaque) {
    GameObject& lamp = platform::Engine::current().scene().createObject("Directional Light");
    auto* light = lamp.addComponent<platform::Light>();
    light->intensity = kLightIntensity;
    lamp.transform().setRotation(platform::math::fromEuler({kLightTiltDegrees, 0, 0}));
    lamp.transform().setParent(&copy.transform(), true);
  }
  copy.transform().setParent(&transform(), true);
  r.real("scale");  // read, but a video surface keeps its template's size
  sic->setARContentAndMarker(copy, ImageTarget.lock());
  copy.transform().setLocalEulerAngles({180, 0, 0});
  co_await platform::wait::seconds(kVideoSettleSeconds);

  GameObject* g = testGO.lock();
  if (!g || g != &copy) co_return;  // removed (target lost) or replaced while it settled
  platform::Transform& t = copy.transform();
  glm::vec3 p = t.position();
  if (kind == content::VideoLook::cutOff) p.x += std::abs(t.localScale().x * 0.25f * 10.0f);
  t.setLocalPosition({r.real("transx") / 100 + p.x, r.real("transy") / 100 + p.y, r.real("transz") / 100 + p.z});
  glm::vec3 e = t.localEulerAngles();
  float rx = r.real("rotx"), ry = r.real("roty"), rz = r.real("rotz");
  t.setLocalEulerAngles({e.x + rx, e.y + ry, e.z + rz});
  currentObjectPosition = t.localPosition();
  currentObjectRotation = t.localEulerAngles();
  ToggleCTAButton(true);
  e = t.localEulerAngles();
  t.setLocalEulerAngles({e.x - 180, e.y, e.z});
  schedulePopup();
}

Task cloudTrackableEventHandler::DownloadModel(std::string modelUrl) {
  isDownloading = true;
  msgStatus = QIROUtility::MessageStatus::displayDownload;
  platform::bundles::BundleRequest request = platform::bundles::requestBundle(modelUrl, 1);
  platform::log::info("modelURL : " + platform::log::redactUrl(modelUrl));
  while (!request.isDone()) {
    std::string text = progressText(request.progress());
    mps->SetMessage(text, QIROUtility::MessageType::info);
    platform::log::info(text);
    co_await platform::wait::nextFrame();
  }
  co_await platform::wait::nextFrame();
  downloadEnded();
  if (request.failed()) throw std::runtime_error(request.error());
  std::shared_ptr<platform::bundles::LoadedBundle> bundle = request.bundle();
  if (!bundle) co_return;

  downloadedObjectContainer = bundle->loadAllObjects();
  platform::log::info("COUNT : " + std::to_string(downloadedObjectContainer.size()));
  const platform::bundles::BundleObject* model = nullptr;
  std::shared_ptr<platform::AnimatorController> controller;
  for (const platform::bundles::BundleObject& o : downloadedObjectContainer) {
    if (o.kind == platform::bundles::BundleObject::Kind::gameObject) model = &o;
    else if (o.kind == platform::bundles::BundleObject::Kind::animatorController) controller = o.animatorController;
  }
  // Copied before the bundle's own data goes; a bundle without a template gets an empty object.
  GameObject& copy = model && model->gameObject ? platform::instantiate(*model->gameObject)
                                                : platform::Engine::current().scene().createObject("New Game Object");
  bundle->unload();
  platform::log::warning("START CALLING OUT OBJECT");
  testGO = copy;
  content::SpawnTrace spawn(copy);
  if (controller) {
    auto* animator = copy.getComponent<platform::Animator>();
    if (!animator) throw platform::MissingObject("the content '" + copy.name() + "' has no animator for its controller");
    animator->runtimeAnimatorController = controller;
  }
  copy.transform().setParent(&transform(), true);
  const QIRO::Metadata& r = record();
  platform::Transform& t = copy.transform();
  float s = (t.lossyScale().x / formulaRate / markerWidth) * r.real("scale");
  t.setLocalScale({s, s, s});
  glm::vec3 p = t.position();
  t.setLocalPosition({r.real("transx") / 100 + p.x, r.real("transy") / 100 + p.y, r.real("transz") / 100 + p.z});
  float rx = r.real("rotx"), ry = r.real("roty"), rz = r.real("rotz");
  t.setLocalEulerAngles({rx, ry, rz});
  currentObjectPosition = t.localPosition();
  currentObjectRotation = t.localEulerAngles();
  sic->setARContentAndMarker(copy, ImageTarget.lock());
  applySound();
  std::vector<platform::ParticleSystem*> particles = copy.getComponentsInChildren<platform::ParticleSystem>(false);
  for (platform::ParticleSystem* ps : particles) {
    ps->startSize /= formulaRate;
    ps->startSpeed /= formulaRate;
  }
  if (particles.empty()) platform::log::info("Particle NOT Found");
  else platform::log::info("Particle Found (" + std::to_string(particles.size()) + ").");
  schedulePopup();
  copy.setActive(true);
  ToggleCTAButton(true);
}
