// Two behaviours screens attach to objects: a flash that plays once whenever its object is shown
// and then hides the object, and a steady spin about the world's vertical axis.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

// Needs an Animator on the same object with the integer parameter "animationID" (1 plays, 0 idles).
class AutoInvokeAnimation : public platform::Component {
  QIRO_COMPONENT(AutoInvokeAnimation)
 public:
  static void describe(platform::TypeBuilder<AutoInvokeAnimation>& t);
  float animationDuration = 0;
  void onEnable() override;

 private:
  platform::Task play();
};

// 100 degrees per second about the world's y axis; x and z stay as they were at start.
class Rotate : public platform::Component {
  QIRO_COMPONENT(Rotate)
 public:
  static void describe(platform::TypeBuilder<Rotate>& t);
  glm::vec3 angle{0, 0, 0};  // degrees; y keeps growing and is never wrapped
  void start() override;
  void update() override;
};
