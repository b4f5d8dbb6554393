// Turns AR content with one finger: a drag anywhere on the screen turns every object that carries
// this component about the world's x and z axes.
//
// Layout data or a bundle's named component: {"type": "RotatableContentController",
// "xSpeed": 200, "ySpeed": 200}. Per frame, after the updates, the first touch's movement in
// pixels (when it moved in this frame) turns the object by dy * ySpeed * 0.02 degrees about world
// x and dx * xSpeed * -0.02 degrees about world z (Euler order z, x, y), on the left of its world
// rotation. No hit test is made. At the default gains one pixel is four degrees.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

namespace QIRO {

class RotatableContentController : public platform::Component {
  QIRO_COMPONENT(RotatableContentController)
 public:
  static void describe(platform::TypeBuilder<RotatableContentController>& t);

  // Gain times pixels times this factor gives degrees; a fixed factor, not the frame time.
  static constexpr float kDegreesPerPixelAndGain = 0.02f;

  float xSpeed = 200;
  float ySpeed = 200;

  void lateUpdate() override;
};

}  // namespace QIRO
