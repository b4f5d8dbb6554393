/*
 * Passes focus and torch requests to the current engine's backend and records a setting once the
 * backend has accepted it, so after a refusal the getters still tell the earlier value.
 */
#include "platform/ar/camera_device.h"

#include "platform/ar/backend.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

namespace platform::ar {

bool CameraDevice::setFocusMode(FocusMode mode) {
  // Traced before the backend answers, so a refused mode appears in the trace too.
  trace::emit(trace::kind::focus, focusModeName(mode));
  if (!backend().setFocusMode(mode)) {
    log::info(std::string("the camera refused focus mode ") + focusModeName(mode) + "; it keeps " +
              focusModeName(focus_));
    return false;
  }
  focus_ = mode;
  return true;
}

bool CameraDevice::setTorch(bool on) {
  if (!backend().setTorch(on)) {
    log::info(std::string("the camera could not switch its torch ") + (on ? "on" : "off"));
    return false;
  }
  torch_ = on;
  return true;
}

bool CameraDevice::hasTorch() const { return backend().hasTorch(); }

void CameraDevice::cameraOpened() {
  focus_ = FocusMode::normal;
  torch_ = false;
}

void CameraDevice::reset() { cameraOpened(); }


}  // namespace platform::ar
