/*
 * Turns the object by the first finger's movement, in lateUpdate() so that the turn adds to what
 * the frame's updates did.
 */
#include "scan/RotatableContentController.h"

#include "platform/input/input.h"
#include "platform/runtime/transform.h"

namespace QIRO {

void RotatableContentController::describe(platform::TypeBuilder<RotatableContentController>& t) {
  t.field("xSpeed", &RotatableContentController::xSpeed);
  t.field("ySpeed", &RotatableContentController::ySpeed);
}

void RotatableContentController::lateUpdate() {
  namespace input = platform::input;
  if (input::touchCount() == 0) return;
  input::Touch touch = input::getTouch(0);
  if (touch.phase != input::TouchPhase::moved) return;
  glm::vec2 d = touch.deltaPosition;
  // With a gain of 200, a 10-pixel drag along x gives 10 * 200 * -0.02 = -40 degrees about z.
  glm::vec3 euler{d.y * ySpeed * kDegreesPerPixelAndGain, 0.0f, d.x * xSpeed * -kDegreesPerPixelAndGain};
  transform().rotate(euler, platform::Space::world);
}

}  // namespace QIRO
