/*
 * Finds the topmost UI object under a point and turns the first touch into clicks and drags.
 * hitTest() gathers targets in drawing order and searches that list from its end; selectableAt()
 * climbs from the hit to a control. The input hook remembers what lay under the finger when the
 * touch began, lets the later phases decide between a drag and a click, and resets that state when
 * the touch ends.
 */
#include "platform/ui/event_system.h"

#include "platform/input/input.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/ui/drag_handler.h"
#include "platform/ui/rect_mask.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <algorithm>
#include <optional>

namespace platform::ui {

namespace {

// Depth first in drawing order; canvases by sorting order.
struct Target {
  GameObject* object;
  std::optional<Rect> clip;  // what the masks above it leave visible
};

// Parts of an object clipped away by a RectMask above it are not drawn, so they catch no touch.
void collectTargets(GameObject& g, std::vector<Target>& out, std::optional<Rect> clip) {
  if (!g.activeSelf()) return;
  if (auto* canvas = g.getComponent<Canvas>(); canvas && !canvas->enabled()) return;  // not drawn
  bool target = false;
  for (auto& c : g.components()) {
    if (auto* gr = dynamic_cast<Graphic*>(c.get()); gr && gr->raycastTarget && gr->enabled()) target = true;
    if (dynamic_cast<Selectable*>(c.get()) && c->enabled()) target = true;
  }
  // Added before its children, so they land later in the list and win the reverse search.
  if (target && g.getComponent<RectTransform>()) out.push_back({&g, clip});
  if (g.getComponent<RectMask>()) {
    Rect own = RectTransform::rectOf(g);
    // The mask narrows only the by-value copy handed to the children; the object itself was added
    // with the outer clip.
    clip = clip ? clip->intersect(own) : own;
  }
  for (auto& ch : g.children()) collectTargets(*ch, out, clip);
}

struct Pointer {
  Ref<Selectable> pressed;
  Ref<Component> dragTarget;  // the drag handler under the finger when it went down
  glm::vec2 pressPosition{0, 0};
  bool dragging = false;
};

DragHandler* handlerOf(const Ref<Component>& c) {
  Component* live = c.lock();
  return live ? dynamic_cast<DragHandler*>(live) : nullptr;
}

// Starts the drag once the finger has left the press point far enough; the press ends unclicked.
void beginDragIfMoved(Pointer& p, glm::vec2 position) {
  // Without a live drag handler the press survives any distance, and still clicks if the finger is
  // lifted over the same control.
  if (p.dragging || !handlerOf(p.dragTarget)) return;
  // A move of (6, 8) has length 10, which is not below the threshold, so it starts the drag.
  if (glm::length(position - p.pressPosition) < kDragThreshold) return;
  p.dragging = true;
  p.pressed.reset();
  glm::vec2 from = p.pressPosition;
  Engine::guard("begin drag", [&] { if (auto* h = handlerOf(p.dragTarget)) h->beginDrag(from); });
}
}  // namespace

GameObject* hitTest(glm::vec2 p) {
  if (!Engine::exists()) return nullptr;
  Scene& scene = Engine::current().scene();
  std::vector<GameObject*> roots;
  for (auto& r : scene.roots()) roots.push_back(r.get());
  // Only roots are sorted; a root without a canvas counts as 0, and the stable sort keeps scene
  // order among equals.
  std::stable_sort(roots.begin(), roots.end(), [](GameObject* a, GameObject* b) {
    auto* ca = a->getComponent<Canvas>();
    auto* cb = b->getComponent<Canvas>();
    return (ca ? ca->sortingOrder : 0) < (cb ? cb->sortingOrder : 0);
  });
  std::vector<Target> targets;
  for (GameObject* r : roots) collectTargets(*r, targets, std::nullopt);
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    if (it->clip && !it->clip->contains(p)) continue;
    if (RectTransform::rectOf(*it->object).contains(p)) return it->object;
  }
  return nullptr;
}

Selectable* selectableAt(glm::vec2 p) {
  GameObject* hit = hitTest(p);
  for (GameObject* g = hit; g; g = g->parent()) {
    for (auto& c : g->components()) {
      // The first active, enabled control decides: one that is not interactable gives null rather
      // than passing the touch on to a parent.
      if (auto* s = dynamic_cast<Selectable*>(c.get()); s && s->isActiveAndEnabled()) return s->interactable ? s : nullptr;
    }
  }
  return nullptr;
}

namespace {
// What installing puts into the engine: the pointer (one per engine) and its input step.
class EventSystemService final : public Service {
 public:
  Pointer pointer;
};
}  // namespace

void installEventSystem(Engine& engine) {
  auto& service = engine.install(std::make_unique<EventSystemService>());
  service.keep(engine.addInputHook([&service] {
    if (input::touchCount() == 0) return;
    input::Touch t = input::getTouch(0);
    Pointer& p = service.pointer;
    if (t.phase == input::TouchPhase::began) {
      p.pressed = Ref<Selectable>(selectableAt(t.position));
      p.dragTarget = Ref<Component>(dragHandlerAt(t.position));
      p.pressPosition = t.position;
      p.dragging = false;
    } else if (t.phase == input::TouchPhase::moved) {
      beginDragIfMoved(p, t.position);
      if (p.dragging) Engine::guard("drag", [&] { if (auto* h = handlerOf(p.dragTarget)) h->dragTo(t.position); });
    } else if (t.phase == input::TouchPhase::ended || t.phase == input::TouchPhase::canceled) {
      // A fast flick may cross the threshold only in its last step, so the distance is tested once
      // more; a cancelled touch starts no new drag.
      if (t.phase == input::TouchPhase::ended) beginDragIfMoved(p, t.position);
      if (p.dragging) {
        Engine::guard("end drag", [&] { if (auto* h = handlerOf(p.dragTarget)) h->endDrag(t.position); });
      } else if (t.phase == input::TouchPhase::ended) {
        Selectable* pressed = p.pressed.lock();
        // Hit testing again makes sure the control is still on top, enabled and interactable at
        // release.
        if (pressed && selectableAt(t.position) == pressed) pressed->click();
      }
      p = Pointer{};
    }
  }));
}

}  // namespace platform::ui
