#include "platform/ar/ar_camera.h"

#include "platform/ar/controller.h"

namespace platform::ar {

void ArCamera::describe(TypeBuilder<ArCamera>&) {}

void ArCamera::start() {
  started_ = true;
  controller().startCamera();
}

void ArCamera::onEnable() {
  if (started_) controller().startCamera();
}

void ArCamera::onDisable() { controller().stopCamera(); }

}  // namespace platform::ar
