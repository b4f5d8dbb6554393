// Slides its own UI rectangle to an anchored position over animationDuration seconds.
//
//   slide->MoveSlide({0, 0});   // from wherever it is now
//
// Each frame the rectangle closes the share elapsed / duration of the gap that is left, reading its
// position anew (other movers count), so it eases out: at 60 frames per second and 1 s about 55 %
// of the way is done after 10 frames and practically all after 30. The first step does not move;
// there is no final snap to the target, and a duration of 0 or less does not move at all. Slides
// started while one runs do not stop it: both act every frame, and the later one ends last.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/rect_transform.h"

#include <glm/glm.hpp>

class genericMove : public platform::Component {
  QIRO_COMPONENT(genericMove)
 public:
  static void describe(platform::TypeBuilder<genericMove>& t);

  float animationDuration = 1;

  void MoveSlide(glm::vec2 position);
  platform::Task lerpToTarget2D(platform::Ref<platform::ui::RectTransform> target, glm::vec2 to, float time);
};
