// The app as the runner and the integration tests start it: folders, backends, services, types.
//
//   qiro::App app({.dataDir = dir, .headless = true});
//   app.start("Splash");
//   app.engine().runFor(35);
#pragma once

#include "platform/runtime/engine.h"
#include "platform/runtime/subscription.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::render {
class Device;
struct DeviceOptions;
}

namespace qiro {

struct AppOptions {
  std::string dataDir;    // persistent data folder
  std::string cacheDir;   // temporary cache folder; default: <dataDir>/cache
  std::string assetsDir;  // default: the source tree's assets/
  std::string scenesDir;  // default: the source tree's scenes/
  std::string apiEndpoint;  // overrides the setting when not empty
  std::string network;      // "wifi", "carrier", "none" or empty (ask the system)
  bool headless = true;
  double step = 1.0 / 60;
  int screenWidth = 720, screenHeight = 1280;
  // Headless frames wait this long (real time, at most) for network answers while transfers run,
  // so that the virtual clock does not race ahead of a server on this machine.
  double networkWaitSeconds = 0.05;
  // Likewise for pictures on the decoding worker (images/background_decode.h): at most this long.
  double pictureWaitSeconds = 2.0;
  // Makes a graphics device (headless: EGL; desktop: a window). Without one the app runs without
  // pictures, which it says once.
  bool graphics = true;
  // Headless: whether the scripted camera has a torch (a desktop camera never has one here).
  bool torch = true;
  // The AR camera: "scripted" (the headless default), "webcam[:N]", a file, or
  // "synthetic:IMAGE[:SEED]"; empty on the desktop: a webcam when there is one, else the sample clip.
  std::string camera;
  std::string intrinsics;           // "FX,FY,CX,CY" or "@FILE"; empty: 60 degrees across
  std::vector<std::string> tracks;  // "IMAGE[=NAME[,WIDTH_M]]": targets followed on the device
  std::string poseLog;              // CSV of every processed camera frame's outlines
  // The recognition service's base URL (queries go to URL + "/api/reco/query") or
  // "embedded:DIR" (a target folder searched in process); empty: the configured service.
  std::string recognition;
};

// Registers every component type of the app (idempotent).
void registerAppTypes();

class App {
 public:
  explicit App(AppOptions options);
  ~App();
  platform::Engine& engine() { return *engine_; }
  const AppOptions& options() const { return options_; }
  // Loads the first scene; false (with a log line) when the name is unknown.
  bool start(const std::string& scene);
  // Writes the whole screen as PNG after this frame's drawing (false when there are no pictures).
  bool screenshot(const std::string& path);
  bool hasPictures() const { return static_cast<bool>(device_); }
  // Runs in every input step before the frame's input is applied (the automation script).
  void setBeforeInput(std::function<void()> fn) { beforeInput_ = std::move(fn); }

 private:
  // The one place that knows which backend runs: each installs the services of its kind of run
  // into the engine, in the order they are needed (torn down in reverse).
  void installHeadlessServices();
  void installDesktopServices();
  using MakeDevice = std::unique_ptr<platform::render::Device> (*)(const platform::render::DeviceOptions&, std::string*);
  void openGraphics(MakeDevice make);
  void installCamera();
  AppOptions options_;
  std::unique_ptr<platform::render::Device> device_;
  std::unique_ptr<platform::Engine> engine_;
  std::vector<std::string> pendingShots_;
  std::function<void()> beforeInput_;
  platform::Subscription closeVideoOnQuit_;
};

// The source tree's folders, for defaults.
std::string sourceDir();

}  // namespace qiro
