// A scroll view: a finger drags its content inside its rectangle, past the ends with elastic
// over-scroll, and the content springs back when let go.
//
//   {"type": "ScrollRect", "content": "Canvas/List/Content", "vertical": true}
//   scroll->onValueChanged.addListener(*this, [](glm::vec2 v) { ... });  // normalised position
//   scroll->onEndDrag.addListener(*this, [] { ... });                       // the finger was lifted
//
// The viewport is the own rectangle unless `viewport` names another; the content is a child
// rectangle that moves by its anchoredPosition (a VerticalLayoutGroup on it is brought up to date
// first in every lateUpdate). Drags come from the event system (drag_handler.h); the object needs a raycast
// target (an Image) so that touches between the rows reach it.
//
// Normalised position: x = 0 at the left end and 1 at the right end; y = 1 at the top and 0 at the
// bottom. Pulled past an end it goes beyond 1 or below 0 by the pull over the hidden length (the
// content's size minus the view's). Content no larger than the view rests at the top-left, and a
// pull is measured against the view's own size there: pulled down by a tenth of the view, y is 1.1.
// onValueChanged fires whenever that position changes (in a drag at once, else in lateUpdate);
// onEndDrag fires after the last position of the drag has been reported. Layout data may bind calls
// too: "onValueChanged" calls get [x, y] as their argument, "onEndDrag" calls none.
//
// Past an end, the content follows the finger less and less: a pull of d pixels shows as
// L * d / (d + L) with L half the view's size. Released, it springs back in about `elasticity`
// seconds; inside the ends it glides on with its drag speed, losing all but `decelerationRate`
// of it per second (inertia).
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/event.h"
#include "platform/runtime/registry.h"
#include "platform/ui/drag_handler.h"
#include "platform/ui/rect_transform.h"

#include <glm/glm.hpp>

namespace platform::ui {

class ScrollRect : public Component, public DragHandler {
  QIRO_COMPONENT(ScrollRect)
 public:
  static void describe(TypeBuilder<ScrollRect>& t);

  Ref<RectTransform> content;
  Ref<RectTransform> viewport;  // unset: the own rectangle
  bool horizontal = false;
  bool vertical = true;
  float elasticity = 0.1f;
  bool inertia = true;
  float decelerationRate = 0.135f;
  PersistentCalls onValueChangedCalls;
  PersistentCalls onEndDragCalls;
  Event<glm::vec2> onValueChanged;
  Event<> onEndDrag;

  glm::vec2 normalizedPosition() const;
  glm::vec2 velocity() const { return velocity_; }
  bool dragging() const { return dragging_; }
  // The viewport's rectangle on the screen.
  Rect viewRect() const;

  void beginDrag(glm::vec2 pressPoint) override;
  void dragTo(glm::vec2 point) override;
  void endDrag(glm::vec2 point) override;

  void lateUpdate() override;
  void onDisable() override;

 private:
  // How far the content must move to sit within its ends (0 where it does).
  glm::vec2 boundsOffset() const;
  void reportIfMoved();

  bool dragging_ = false;
  glm::vec2 pointerStart_{0, 0};
  glm::vec2 contentStart_{0, 0};
  glm::vec2 velocity_{0, 0};
  glm::vec2 previousPosition_{0, 0};
  bool havePrevious_ = false;
  glm::vec2 reported_{0, 0};
  bool haveReported_ = false;
};

}  // namespace platform::ui
