/*
 * Computes the screen rectangles of UI objects, runs the basic widgets and turns the first touch
 * into clicks and drags. The input hook keeps one shared Pointer from press to release. A press
 * looks up its target through selectableAt and hitTest, which searches the list built by
 * collectTargets from the topmost object down. Movement beyond the threshold turns the press into
 * a drag, and a release without a drag clicks the widget if it is still under the finger.
 */
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/ui/drag_handler.h"
#include "platform/ui/event_system.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/scroll_rect.h"
#include "platform/ui/rect_mask.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <algorithm>
#include <optional>

namespace platform::ui {

Rect Rect::intersect(const Rect& o) const {
  float x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  float x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
  // Rectangles that do not overlap give a size of zero, never a negative one: spans 0 to 10 and 20
  // to 30 meet in x 20, width 0.
  return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

void RectTransform::describe(TypeBuilder<RectTransform>& t) {
  t.field("anchorMin", &RectTransform::anchorMin);
  t.field("anchorMax", &RectTransform::anchorMax);
  t.field("pivot", &RectTransform::pivot);
  t.field("anchoredPosition", &RectTransform::anchoredPosition);
  t.field("sizeDelta", &RectTransform::sizeDelta);
}

Rect RectTransform::rectOf(const GameObject& object) {
  // A canvas fills the screen whatever its own RectTransform says, and an object without a
  // RectTransform counts as the full screen for its children.
  if (object.getComponent<Canvas>() || !object.getComponent<RectTransform>())
    return {0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
  return object.getComponent<RectTransform>()->screenRect();
}

Rect RectTransform::screenRect() const {
  const GameObject& self = gameObject();
  if (self.getComponent<Canvas>())
    return {0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
  Rect parent = self.parent() ? rectOf(*self.parent())
                              : Rect{0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
  glm::vec2 pmin{parent.x, parent.y}, psize{parent.width, parent.height};
  glm::vec2 amin = pmin + anchorMin * psize, amax = pmin + anchorMax * psize;
  // sizeDelta is added to the span between the anchors. In a parent 400 wide, anchors 0 and 1 with
  // sizeDelta -20 give 380; both anchors at 0.5 with sizeDelta 100 give 100, and with a pivot of
  // 0.5 and no offset the origin lies at 150.
  glm::vec2 size = (amax - amin) + sizeDelta;
  glm::vec2 pivotPos = amin + (amax - amin) * pivot + anchoredPosition;
  glm::vec2 origin = pivotPos - size * pivot;
  return {origin.x, origin.y, size.x, size.y};
}

glm::vec2 RectTransform::size() const {
  Rect r = screenRect();
  return {r.width, r.height};
}

void Canvas::describe(TypeBuilder<Canvas>& t) { t.field("sortingOrder", &Canvas::sortingOrder); }

void Image::describe(TypeBuilder<Image>& t) {
  t.field("color", &Image::color);
  t.field("raycastTarget", &Image::raycastTarget);
  t.field("sprite", &Image::sprite);
}

void Text::describe(TypeBuilder<Text>& t) {
  t.field("text", &Text::text_);
  t.field("color", &Text::color);
  t.field("raycastTarget", &Text::raycastTarget);
  t.field("fontSize", &Text::fontSize);
  t.field("alignment", &Text::alignment);
  t.field("bold", &Text::bold);
}

void Text::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  Scene* s = gameObject().scene();
  if (s && s->live()) trace::emit("text", gameObject().path() + " " + trace::quote(text_));
}

void Button::describe(TypeBuilder<Button>& t) {
  t.field("interactable", &Button::interactable);
  t.field("onClick", &Button::onClickCalls);
}

void Button::click() {
  if (!interactable || !isActiveAndEnabled()) return;
  // A bound call may destroy the button, so the listeners run only if it still exists.
  Ref<Button> self(this);
  invokeAll(onClickCalls);
  if (self) onClick.invoke();
}

void Toggle::describe(TypeBuilder<Toggle>& t) {
  t.field("interactable", &Toggle::interactable);
  t.field("isOn", &Toggle::isOn_);
  t.field("graphic", &Toggle::graphic);
  t.field("onValueChanged", &Toggle::onValueChangedCalls);
}

// Brings the graphic in line with the isOn value, which may have been set through its described
// field without passing a setter.
void Toggle::awake() { showGraphic(); }

void Toggle::showGraphic() {
  if (GameObject* g = graphic.lock()) g->setActive(isOn_);
}

void Toggle::setIsOnWithoutNotify(bool on) {
  isOn_ = on;
  showGraphic();
}

void Toggle::setIsOn(bool on) {
  if (on == isOn_) return;
  // The new state is in place before any callback runs, so listeners that read the toggle see the
  // new value.
  setIsOnWithoutNotify(on);
  Ref<Toggle> self(this);
  invokeAll(onValueChangedCalls, Json(on));
  if (self) onValueChanged.invoke(on);
}

void registerTypes() {
  auto& r = Registry::global();
  r.add<RectTransform>();
  r.add<Canvas>();
  r.add<Image>();
  r.add<Text>();
  r.add<Button>();
  r.add<Toggle>();
  r.add<RichText>();
  r.add<VerticalLayoutGroup>();
  r.add<ScrollRect>();
  r.add<RectMask>();
}

// ---- event system ------------------------------------------------------------------------------

namespace {

// Depth first in drawing order; canvases by sorting order.
struct Target {
  GameObject* object;
  std::optional<Rect> clip;  // what the masks above it leave visible
};

// Parts of an object clipped away by a RectMask above it are not drawn, so they catch no touch.
void collectTargets(GameObject& g, std::vector<Target>& out, std::optional<Rect> clip) {
  // Returning here also leaves out the whole subtree, so children of an inactive object catch no
  // touch.
  if (!g.activeSelf()) return;
  if (auto* canvas = g.getComponent<Canvas>(); canvas && !canvas->enabled()) return;  // not drawn
  bool target = false;
  for (auto& c : g.components()) {
    if (auto* gr = dynamic_cast<Graphic*>(c.get()); gr && gr->raycastTarget && gr->enabled()) target = true;
    if (dynamic_cast<Selectable*>(c.get()) && c->enabled()) target = true;
  }
  // Added before its children, so a later entry lies on top of an earlier one. The clip is the one
  // from above: a mask's own rectangle limits only its descendants.
  if (target && g.getComponent<RectTransform>()) out.push_back({&g, clip});
  if (g.getComponent<RectMask>()) {
    Rect own = RectTransform::rectOf(g);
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

// The handler is reached through its component, because the reference can then tell when the
// object has been destroyed during a drag.
DragHandler* handlerOf(const Ref<Component>& c) {
  Component* live = c.lock();
  return live ? dynamic_cast<DragHandler*>(live) : nullptr;
}

// Starts the drag once the finger has left the press point far enough; the press ends unclicked.
void beginDragIfMoved(Pointer& p, glm::vec2 position) {
  if (p.dragging || !handlerOf(p.dragTarget)) return;
  if (glm::length(position - p.pressPosition) < kDragThreshold) return;
  p.dragging = true;
  // Dropping the pressed widget is what keeps the release from clicking it.
  p.pressed.reset();
  glm::vec2 from = p.pressPosition;
  Engine::guard("begin drag", [&] { if (auto* h = handlerOf(p.dragTarget)) h->beginDrag(from); });
}
Pointer& pointer() {
  static Pointer p;
  return p;
}

}  // namespace

GameObject* hitTest(glm::vec2 p) {
  if (!Engine::exists()) return nullptr;
  Scene& scene = Engine::current().scene();
  std::vector<GameObject*> roots;
  for (auto& r : scene.roots()) roots.push_back(r.get());
  // A stable sort keeps scene order among roots with equal sorting order; a root without a canvas
  // counts as 0.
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
      // The nearest active selectable decides, so touching a label inside a button presses the
      // button. One that is not interactable ends the search with null instead of passing the
      // touch to a parent.
      if (auto* s = dynamic_cast<Selectable*>(c.get()); s && s->isActiveAndEnabled()) return s->interactable ? s : nullptr;
    }
  }
  return nullptr;
}

void installEventSystem(Engine& engine) {
  // The pointer is static and outlives an engine, so a press left from an earlier one must be
  // cleared.
  pointer() = Pointer{};
  engine.addInputHook([] {
    if (input::touchCount() == 0) return;
    input::Touch t = input::getTouch(0);
    Pointer& p = pointer();
    if (t.phase == input::TouchPhase::began) {
      p.pressed = Ref<Selectable>(selectableAt(t.position));
      p.dragTarget = Ref<Component>(dragHandlerAt(t.position));
      p.pressPosition = t.position;
      p.dragging = false;
    } else if (t.phase == input::TouchPhase::moved) {
      beginDragIfMoved(p, t.position);
      if (p.dragging) Engine::guard("drag", [&] { if (auto* h = handlerOf(p.dragTarget)) h->dragTo(t.position); });
    } else if (t.phase == input::TouchPhase::ended || t.phase == input::TouchPhase::canceled) {
      // A quick flick may bring its whole movement with the release; checking here makes it a drag
      // rather than a click. A canceled touch starts no drag, but still ends one that is running.
      if (t.phase == input::TouchPhase::ended) beginDragIfMoved(p, t.position);
      if (p.dragging) {
        Engine::guard("end drag", [&] { if (auto* h = handlerOf(p.dragTarget)) h->endDrag(t.position); });
      } else if (t.phase == input::TouchPhase::ended) {
        Selectable* pressed = p.pressed.lock();
        // Sliding off the widget before letting go cancels the click, even if the movement was too
        // short for a drag.
        if (pressed && selectableAt(t.position) == pressed) pressed->click();
      }
      p = Pointer{};
    }
  });
}

}  // namespace platform::ui
