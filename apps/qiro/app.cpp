#include "apps/qiro/app.h"
#include "platform/bundles/bundle_request.h"

#include <algorithm>

#include "platform/ar/cloud_recognizer.h"
#include "platform/runtime/time.h"
#include "platform/ar/device_backend.h"
#include "platform/ar/headless_backend.h"
#include "platform/bundles/bundle_request.h"
#include "platform/files/files.h"
#include "platform/images/background_decode.h"
#include "platform/runtime/background_job.h"
#include "platform/images/codec.h"
#include "platform/input/sdl_input.h"
#include "platform/media/audio.h"
#include "platform/media/fullscreen_video.h"
#include "platform/media/video_player.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/scene_drawing.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/net/http.h"
#include "platform/net/reachability.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/log.h"
#include "platform/runtime/settings.h"
#include "platform/system/system.h"
#include "platform/ui/event_system.h"
#include "platform/ui/widgets.h"
#include "shell/QIROUtility.h"
#include "scan/register.h"
#include "settings/register.h"
#include "shell/register.h"
#include "announcements/register.h"
#include "legacy_scan/register.h"
#include "location/register.h"
#include "test_scenes/register.h"
#include "platform/system/location.h"

#include <cstdlib>
#include <filesystem>

#ifndef QIRO_SOURCE_DIR
#define QIRO_SOURCE_DIR "."
#endif

namespace qiro {
namespace {
// What the app itself installs into its engine: its input, screenshot and waiting steps.
class AppService final : public platform::Service {};
}  // namespace

std::string sourceDir() { return QIRO_SOURCE_DIR; }

void registerAppTypes() {
  platform::ui::registerTypes();
  platform::registerRenderTypes();
  platform::registerMediaTypes();
  shell::registerTypes();
  settings::registerTypes();
  QIRO::registerTypes();
  legacy_scan::registerTypes();
  announcements::registerTypes();
  location::registerTypes();
  test_scenes::registerTypes();
}

App::App(AppOptions options) : options_(std::move(options)) {
  if (options_.cacheDir.empty()) options_.cacheDir = options_.dataDir + "/cache";
  if (options_.assetsDir.empty()) options_.assetsDir = sourceDir() + "/assets";
  if (options_.scenesDir.empty()) options_.scenesDir = sourceDir() + "/scenes";

  registerAppTypes();
  platform::files::configure({options_.dataDir, options_.cacheDir, options_.assetsDir});
  platform::bundles::appCache().removeUnfinishedStores();
  platform::prefs::open(options_.dataDir + "/prefs.json");
  platform::settings::clear();
  platform::settings::load(options_.assetsDir + "/settings.json");
  if (!options_.apiEndpoint.empty()) platform::settings::setOverride("apiEndpoint", options_.apiEndpoint);
  QIROUtility::initialise();
  platform::Screen::setSize(options_.screenWidth, options_.screenHeight);

  platform::Engine::Options eo;
  eo.fixedStep = options_.step;
  eo.realClock = !options_.headless;
  engine_ = std::make_unique<platform::Engine>(eo);
  if (!options_.network.empty()) {
    auto kind = options_.network == "wifi" ? std::optional(platform::net::Reachability::localNetwork)
                                           : platform::net::parseReachability(options_.network);
    if (kind) platform::net::setOverride(*kind);
    else platform::log::error("unknown network kind '" + options_.network + "'");
  }
  if (options_.headless) installHeadlessServices();
  else installDesktopServices();
  engine_->scenes().setLayoutDir(options_.scenesDir);
  bool desktop = !options_.headless && device_;
  // The app's own steps: its input (the window, the script), its screenshots and its waits.
  auto& own = engine_->install(std::make_unique<AppService>());
  own.keep(engine_->addInputHook([this, desktop] {
    if (desktop && platform::input::pumpDesktopEvents()) platform::system::quit();
    if (beforeInput_) beforeInput_();
    platform::input::beginFrame();
  }));
  // The full-screen player covers the screen: it takes the input before the UI sees it.
  platform::FullscreenVideo::installInput(*engine_);
  platform::ui::installEventSystem(*engine_);
  bool headless = options_.headless;
  double wait = options_.networkWaitSeconds;
  if (device_) platform::render::installSceneDrawing(*engine_, *device_);
  platform::FullscreenVideo::install(*engine_, device_.get());
  // A video playing at quit ends before the quit line, however the app quits.
  closeVideoOnQuit_ = platform::system::beforeQuit([] { platform::FullscreenVideo::close(); });
  if (device_) {
    // After the drawing hook: the screen holds this frame's picture.
    own.keep(engine_->addRenderHook([this] {
      for (auto& path : pendingShots_) {
        platform::Bitmap shot = device_->readScreen();
        auto png = platform::images::encodePng(shot);
        if (png && !png->empty() && platform::files::writeAllBytes(path, *png))
          platform::trace::emit(platform::trace::kind::screenshot, path);
        else
          platform::log::error("screenshot " + path + " could not be written");
      }
      pendingShots_.clear();
      device_->present();
    }));
  }
  // Nor ahead of the picture and bundle workers: what they were given is done before the frame
  // goes on, so content appears on the same frame on any machine. Their results arrive here, at
  // the same point of every frame, headless or not.
  const double workerWait = headless ? std::max(0.0, options_.pictureWaitSeconds) : 0.0;
  own.keep(engine_->addPollHook([workerWait] {
    platform::images::waitForBackgroundDecodes(workerWait);
    platform::bundles::waitForBackgroundBundles(workerWait);
    platform::waitForBackgroundJobs(workerWait);
  }));
  own.keep(engine_->addPollHook([headless, wait] {
    auto& client = platform::http::Client::current();
    if (headless && wait > 0 && !client.idle()) client.waitForActivity(wait);
    client.poll();
  }));
}

App::~App() {
  // A video still playing ends now, while the engine's clock still dates its trace line.
  platform::FullscreenVideo::close();
  // The player and the drawing hold resources of the device: they go with the engine, first.
  engine_.reset();
  platform::render::releaseSceneDrawing();
  device_.reset();
}

// The backends of a headless run: system calls only traced, location scripted (off until a test
// or the runner sets it up), the scripted camera unless --camera names a real source, the mix
// taken on the clock, and an off-screen graphics device.
void App::installHeadlessServices() {
  namespace p = platform;
  openGraphics(p::render::makeHeadlessDevice);
  p::system::install(*engine_, p::system::makeHeadlessBackend(options_.torch));
  p::location::install(*engine_, p::location::makeHeadlessBackend());
  installCamera();
  p::audio::install(*engine_, p::audio::makeHeadlessBackend());
}

// The backends of a desktop run: the desktop's URL opener, GeoClue2, the webcam (or the sample
// clip), the default sound device and a window. Each says itself what the machine lacks.
void App::installDesktopServices() {
  namespace p = platform;
  openGraphics(p::render::makeDesktopDevice);
  // A window opens at the size that fits the display, not at --screen's: the screen, and with
  // it the layout, is what the window got.
  if (device_) {
    const p::render::ScreenSize got = device_->screen();
    if (got.width > 0 && got.height > 0) p::Screen::setSize(got.width, got.height);
  }
  p::system::install(*engine_, p::system::makeDesktopBackend());
  p::location::install(*engine_, p::location::makeDesktopBackend());
  installCamera();
  p::audio::install(*engine_, p::audio::makeDesktopBackend());
}

void App::openGraphics(MakeDevice make) {
  if (!options_.graphics) return;
  platform::render::DeviceOptions d;
  d.width = options_.screenWidth;
  d.height = options_.screenHeight;
  d.assetFolder = options_.assetsDir;
  std::string why;
  device_ = make(d, &why);
  if (!device_) platform::log::warning("no graphics device (" + why + "); running without pictures");
}

// The AR camera's device side: the scripted one, or a real source with the tracker.
void App::installCamera() {
  std::string camera = options_.camera;
  if (camera.empty() && !options_.headless) {
    std::error_code ec;
    camera = std::filesystem::exists("/dev/video0", ec) ? "webcam:0" : options_.assetsDir + "/targets/sample_clip.mp4";
  }
  if (camera.empty() || camera == "scripted") {
    if (!options_.tracks.empty()) platform::log::warning("--track needs a device camera (--camera); the scripted camera follows no pictures");
    if (!options_.recognition.empty()) platform::log::warning("--recognition needs a device camera (--camera); the scripted camera's results come from the script");
    platform::ar::install(*engine_, platform::ar::makeHeadlessBackend());
    return;
  }
  platform::ar::DeviceOptions d;
  d.camera = camera;
  d.poseLog = options_.poseLog;
  d.deterministic = options_.headless;
  d.loop = !options_.headless;
  if (!options_.intrinsics.empty()) {
    std::string why;
    auto k = options_.intrinsics[0] == '@' ? platform::ar::Intrinsics::readFile(options_.intrinsics.substr(1), &why)
                                           : platform::ar::Intrinsics::parse(options_.intrinsics, &why);
    if (k) d.intrinsics = *k;
    else platform::log::error(why + "; using a 60 degree field of view");
  }
  auto device = platform::ar::makeDesktopBackend(d);
  std::vector<std::string> tracks = options_.tracks;
  // A desktop user without targets of their own sees the sample print followed, in the sample clip
  // or held up to the webcam; with a recognition service named, the service finds it instead.
  if (tracks.empty() && options_.camera.empty() && !options_.headless && options_.recognition.empty())
    tracks.push_back(options_.assetsDir + "/targets/sample_target.png");
  for (const std::string& trackArg : tracks) {
    // IMAGE[=NAME[,WIDTH_M]]
    std::string image = trackArg, name, width;
    if (auto eq = trackArg.rfind('='); eq != std::string::npos) {
      image = trackArg.substr(0, eq);
      name = trackArg.substr(eq + 1);
      if (auto comma = name.find(','); comma != std::string::npos) {
        width = name.substr(comma + 1);
        name = name.substr(0, comma);
      }
    }
    std::filesystem::path path(image);
    if (name.empty()) name = path.stem().string();
    double widthM = 0.21;
    if (!width.empty()) {
      char* end = nullptr;
      widthM = std::strtod(width.c_str(), &end);
      if (end != width.c_str() + width.size()) widthM = -1;
    }
    auto bytes = platform::files::readAllBytes(image);
    auto decoded = bytes ? platform::images::decode(*bytes) : platform::images::DecodeResult{};
    if (!decoded) {
      platform::log::error("--track " + trackArg + ": " + (bytes ? "not a picture: " + decoded.error : "cannot read " + image));
      continue;
    }
    // The target's record, when one lies beside its picture (poster.png: poster.json).
    std::optional<std::string> metadata = platform::files::readAllText(path.replace_extension(".json").string());
    if (auto why = device->addLocalTarget({name, std::move(*decoded), widthM}, metadata))
      platform::log::error("target '" + name + "' refused: " + *why);
  }
  // Camera frames are searched by the recognition service; the client says itself when it has no
  // key or cannot reach the service.
  platform::ar::CloudClientOptions rc;
  rc.service = options_.recognition.empty() ? platform::ar::recognitionService() : options_.recognition;
  rc.key = platform::ar::recognitionKey();
  rc.deterministic = options_.headless;
  rc.clock = [] { return platform::Time::time(); };
  if (rc.service.empty()) platform::log::info("recognition: no service configured; camera frames are not searched");
  else device->setRecognizer(std::make_unique<platform::ar::CloudRecognizer>(rc));
  platform::ar::install(*engine_, std::move(device));
}

bool App::screenshot(const std::string& path) {
  if (!device_) {
    platform::log::warning("screenshot " + path + ": there are no pictures without a graphics device");
    return false;
  }
  pendingShots_.push_back(path);
  return true;
}

bool App::start(const std::string& scene) {
  return static_cast<bool>(engine_->scenes().loadSceneAsync(scene));
}

}  // namespace qiro
