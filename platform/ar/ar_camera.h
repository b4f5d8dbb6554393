// The AR camera of a screen: while this component is active and enabled, the device camera runs
// (controller.h) and the screen can see targets.
//
// Layout data: {"type": "ArCamera"} on the object with the screen's AR view Camera. The camera
// opens when the component starts, so that the screen's other components have started (and
// registered their camera callbacks) before the device reports it running. Disabling or
// destroying the component (leaving the screen) closes the camera; enabling it again reopens it.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

namespace platform::ar {

class ArCamera : public Component {
  QIRO_COMPONENT(ArCamera)
 public:
  static void describe(TypeBuilder<ArCamera>& t);

  void start() override;
  void onEnable() override;
  void onDisable() override;

 private:
  bool started_ = false;
};

}  // namespace platform::ar
