/*
 * Moves the rectangle by a task that takes one step per frame, with the duration read once, when
 * the slide starts.
 */
#include "announcements/genericMove.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/time.h"

#include <algorithm>

void genericMove::describe(platform::TypeBuilder<genericMove>& t) {
  t.field("animationDuration", &genericMove::animationDuration);
}

void genericMove::MoveSlide(glm::vec2 position) {
  auto* rect = gameObject().getComponent<platform::ui::RectTransform>();
  if (!rect) throw platform::MissingObject("genericMove on '" + gameObject().path() + "' has no RectTransform");
  startTask(lerpToTarget2D(rect, position, animationDuration));
}

platform::Task genericMove::lerpToTarget2D(platform::Ref<platform::ui::RectTransform> target, glm::vec2 to,
                                           float time) {
  float elapsed = 0;
  // Entered only with a time above 0, so the division below never has a zero divisor.
  while (elapsed < time) {
    const glm::vec2 p = target->anchoredPosition;
    const float t = std::clamp(elapsed / time, 0.0f, 1.0f);
    // With 1 s and frames of 0.1 s, a gap of 100 becomes 100, 90, then 72.
    target->anchoredPosition = p + (to - p) * t;
    elapsed += platform::Time::deltaTime();
    co_await platform::wait::nextFrame();
  }
}
