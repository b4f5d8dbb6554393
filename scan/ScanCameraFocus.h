// Keeps the scan screen's AR camera in continuous autofocus: set when the camera has started and
// again whenever the application comes back from a pause (a reopened camera starts in normal mode).
//
// Layout data: {"type": "ScanCameraFocus"} anywhere on the scan screen. The callbacks stay
// bound to the component and go with it. Whether the camera accepts the mode is not examined.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

namespace QIRO {

class ScanCameraFocus : public platform::Component {
  QIRO_COMPONENT(ScanCameraFocus)
 public:
  static void describe(platform::TypeBuilder<ScanCameraFocus>& t);

  void start() override;

 private:
  void onCameraStarted();
  void onPaused(bool paused);
};

}  // namespace QIRO
