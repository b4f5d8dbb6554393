/*
 * Requests continuous autofocus from two callbacks that start() registers with the AR controller,
 * one for the camera's start and one for pausing.
 */
#include "scan/ScanCameraFocus.h"

#include "platform/ar/camera_device.h"
#include "platform/ar/controller.h"

namespace QIRO {

void ScanCameraFocus::describe(platform::TypeBuilder<ScanCameraFocus>&) {}

void ScanCameraFocus::start() {
  auto& ar = platform::ar::controller();
  ar.registerCameraStarted(*this, [this] { onCameraStarted(); });
  ar.registerOnPause(*this, [this](bool paused) { onPaused(paused); });
}

void ScanCameraFocus::onCameraStarted() {
  platform::ar::cameraDevice().setFocusMode(platform::ar::FocusMode::continuousAuto);
}

void ScanCameraFocus::onPaused(bool paused) {
  // The callback reports both directions; going into a pause needs no action.
  if (!paused) platform::ar::cameraDevice().setFocusMode(platform::ar::FocusMode::continuousAuto);
}

}  // namespace QIRO
