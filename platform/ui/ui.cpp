#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/ui/event_system.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <algorithm>

namespace platform::ui {

Rect Rect::intersect(const Rect& o) const {
  float x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  float x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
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
}

// ---- event system ------------------------------------------------------------------------------

namespace {

// Depth first in drawing order; canvases by sorting order.
void collectTargets(GameObject& g, std::vector<GameObject*>& out) {
  if (!g.activeSelf()) return;
  bool target = false;
  for (auto& c : g.components()) {
    if (auto* gr = dynamic_cast<Graphic*>(c.get()); gr && gr->raycastTarget && gr->enabled()) target = true;
    if (dynamic_cast<Selectable*>(c.get()) && c->enabled()) target = true;
  }
  if (target && g.getComponent<RectTransform>()) out.push_back(&g);
  for (auto& ch : g.children()) collectTargets(*ch, out);
}

struct Pointer {
  Ref<Selectable> pressed;
};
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
  std::stable_sort(roots.begin(), roots.end(), [](GameObject* a, GameObject* b) {
    auto* ca = a->getComponent<Canvas>();
    auto* cb = b->getComponent<Canvas>();
    return (ca ? ca->sortingOrder : 0) < (cb ? cb->sortingOrder : 0);
  });
  std::vector<GameObject*> targets;
  for (GameObject* r : roots) collectTargets(*r, targets);
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    if (RectTransform::rectOf(**it).contains(p)) return *it;
  }
  return nullptr;
}

Selectable* selectableAt(glm::vec2 p) {
  GameObject* hit = hitTest(p);
  for (GameObject* g = hit; g; g = g->parent()) {
    for (auto& c : g->components()) {
      if (auto* s = dynamic_cast<Selectable*>(c.get()); s && s->isActiveAndEnabled()) return s->interactable ? s : nullptr;
    }
  }
  return nullptr;
}

void installEventSystem(Engine& engine) {
  pointer() = Pointer{};
  engine.addInputHook([] {
    if (input::touchCount() == 0) return;
    input::Touch t = input::getTouch(0);
    if (t.phase == input::TouchPhase::began) {
      pointer().pressed = Ref<Selectable>(selectableAt(t.position));
    } else if (t.phase == input::TouchPhase::ended) {
      Selectable* pressed = pointer().pressed.lock();
      pointer().pressed.reset();
      if (pressed && selectableAt(t.position) == pressed) pressed->click();
    } else if (t.phase == input::TouchPhase::canceled) {
      pointer().pressed.reset();
    }
  });
}

}  // namespace platform::ui
