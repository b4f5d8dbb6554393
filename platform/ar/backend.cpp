#include "platform/ar/backend.h"

#include "platform/ar/camera_device.h"
#include "platform/ar/controller.h"
#include "platform/ar/headless_backend.h"
#include "platform/ar/target_finder.h"
#include "platform/runtime/engine.h"

namespace platform::ar {

namespace {

// One engine's AR session: the device side and what drives it. The backend goes last: the others
// may still reach it while they go.
class ArService final : public Service {
 public:
  std::unique_ptr<Backend> backend = std::make_unique<HeadlessBackend>();
  Controller controller;
  TargetFinder targetFinder;
  CameraDevice cameraDevice;
  bool polled = false;  // the controller is hooked into the poll step
};

ArService& session() { return Engine::currentService<ArService>(); }

}  // namespace

std::unique_ptr<HeadlessBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

void install(Engine& engine, std::unique_ptr<Backend> backend) {
  ArService& s = engine.use<ArService>();
  s.controller.reset();
  s.targetFinder.reset();
  s.cameraDevice.reset();
  s.backend = backend ? std::move(backend) : std::make_unique<HeadlessBackend>();
  if (!s.polled) {
    s.polled = true;
    s.keep(engine.addPollHook([&s] { s.controller.poll(); }));
  }
}

Backend& backend() { return *session().backend; }

HeadlessBackend* headlessBackend() { return dynamic_cast<HeadlessBackend*>(session().backend.get()); }

Controller& controller() { return session().controller; }
TargetFinder& targetFinder() { return session().targetFinder; }
CameraDevice& cameraDevice() { return session().cameraDevice; }

}  // namespace platform::ar
