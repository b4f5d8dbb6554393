// Drags of the first finger on the UI: a component that also derives from DragHandler receives them.
//
//   class ScrollRect : public platform::Component, public platform::ui::DragHandler {
//     void beginDrag(glm::vec2 pressPoint) override;  // where the finger went down
//     void dragTo(glm::vec2 point) override;          // every frame the finger moved
//     void endDrag(glm::vec2 point) override;         // where it was lifted (or the touch was cancelled)
//   };
//
// The event system (event_system.h) picks the handler when a finger goes down: the nearest active
// and enabled DragHandler on the topmost raycast target under the finger or one of its parents. Once
// the finger has moved kDragThreshold pixels from where it went down, the drag begins and the
// press ends without a click, so a drag that starts on a list row does not open the row. Screen
// pixels, origin bottom left, y up.
#pragma once

#include <glm/glm.hpp>

namespace platform {
class Component;
}

namespace platform::ui {

constexpr float kDragThreshold = 10.0f;

class DragHandler {
 public:
  virtual ~DragHandler() = default;
  virtual void beginDrag(glm::vec2 pressPoint) = 0;
  virtual void dragTo(glm::vec2 point) = 0;
  virtual void endDrag(glm::vec2 point) = 0;
};

// The component whose DragHandler a touch at that point would drag, or nullptr.
Component* dragHandlerAt(glm::vec2 screenPoint);

}  // namespace platform::ui
