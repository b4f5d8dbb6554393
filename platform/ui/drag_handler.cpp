/*
 * Walks up from the topmost hit object and returns the first active component that also casts to
 * DragHandler, which is no Component itself.
 */
#include "platform/ui/drag_handler.h"

#include "platform/runtime/component.h"
#include "platform/runtime/game_object.h"
#include "platform/ui/event_system.h"

namespace platform::ui {

Component* dragHandlerAt(glm::vec2 p) {
  for (GameObject* g = hitTest(p); g; g = g->parent()) {
    for (auto& c : g->components()) {
      if (dynamic_cast<DragHandler*>(c.get()) && c->isActiveAndEnabled()) return c.get();
    }
  }
  return nullptr;
}

}  // namespace platform::ui
