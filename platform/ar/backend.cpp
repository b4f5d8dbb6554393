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

namespace {
// What installing puts into the engine: the AR session's poll.
class ArService final : public Service {};
}  // namespace

void install(Engine& engine, std::unique_ptr<Backend> backend) {
  controller().reset();
  targetFinder().reset();
  cameraDevice().reset();
  installed() = backend ? std::move(backend) : std::make_unique<HeadlessBackend>();
  engine.install(std::make_unique<ArService>()).keep(engine.addPollHook([] { controller().poll(); }));
}

Backend& backend() { return *installed(); }

HeadlessBackend* headlessBackend() { return dynamic_cast<HeadlessBackend*>(installed().get()); }

}  // namespace platform::ar
