#include "platform/ar/backend.h"

#include "platform/ar/camera_device.h"
#include "platform/ar/controller.h"
#include "platform/ar/headless_backend.h"
#include "platform/ar/target_finder.h"
#include "platform/runtime/engine.h"

namespace platform::ar {

namespace {

std::unique_ptr<Backend>& installed() {
  static std::unique_ptr<Backend> b = std::make_unique<HeadlessBackend>();
  return b;
}

}  // namespace

std::unique_ptr<HeadlessBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

void install(Engine& engine, std::unique_ptr<Backend> backend) {
  controller().reset();
  targetFinder().reset();
  cameraDevice().reset();
  installed() = backend ? std::move(backend) : std::make_unique<HeadlessBackend>();
  engine.addPollHook([] { controller().poll(); });
}

Backend& backend() { return *installed(); }

HeadlessBackend* headlessBackend() { return dynamic_cast<HeadlessBackend*>(installed().get()); }

}  // namespace platform::ar
