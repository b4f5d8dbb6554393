// The AR camera's device settings: focus mode and flash torch.
//
//   platform::ar::cameraDevice().setFocusMode(platform::ar::FocusMode::continuousAuto);
//   platform::ar::cameraDevice().setTorch(true);
//
// Each call is traced ("focus continuous"; the torch as the system service traces it, "torch on")
// and handed to the backend. A refusal (no such mode, the camera not running, no torch) returns
// false with a log line; the camera keeps its previous setting.
#pragma once

#include "platform/ar/types.h"

namespace platform::ar {

class CameraDevice {
 public:
  bool setFocusMode(FocusMode mode);
  // The last mode the camera accepted; normal after a (re)start.
  FocusMode focusMode() const { return focus_; }
  bool setTorch(bool on);
  bool torch() const { return torch_; }
  // False on a camera without a torch: a torch control should not be offered.
  bool hasTorch() const;
  // The camera (re)opened: it runs in normal focus mode with the torch off.
  void cameraOpened();
  void reset();

 private:
  FocusMode focus_ = FocusMode::normal;
  bool torch_ = false;
};

// The current engine's camera device (backend.h).
CameraDevice& cameraDevice();

}  // namespace platform::ar
