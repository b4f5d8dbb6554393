#include "platform/ui/rect_transform.h"

#include "platform/input/screen.h"
#include "platform/runtime/game_object.h"
#include "platform/ui/canvas_scaler.h"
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

namespace {

Rect screenArea() { return {0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())}; }

// `scale` is the layout scale of the canvas above, the same on every level up to it: asking for
// it once keeps a deep rectangle's cost to one step per ancestor.
Rect layoutRect(const RectTransform& rt, float scale) {
  const GameObject& self = rt.gameObject();
  if (self.getComponent<Canvas>()) return screenArea();
  Rect parent = screenArea();
  if (const GameObject* up = self.parent()) {
    const auto* parentRt = up->getComponent<RectTransform>();
    if (parentRt && !up->getComponent<Canvas>()) parent = layoutRect(*parentRt, scale);
  }
  glm::vec2 pmin{parent.x, parent.y}, psize{parent.width, parent.height};
  glm::vec2 amin = pmin + rt.anchorMin * psize, amax = pmin + rt.anchorMax * psize;
  // Sizes and offsets are layout units of the canvas; anchors are fractions of the parent.
  glm::vec2 size = (amax - amin) + rt.sizeDelta * scale;
  glm::vec2 pivotPos = amin + (amax - amin) * rt.pivot + rt.anchoredPosition * scale;
  glm::vec2 origin = pivotPos - size * rt.pivot;
  return {origin.x, origin.y, size.x, size.y};
}

}  // namespace

Rect RectTransform::rectOf(const GameObject& object) {
  const auto* rt = object.getComponent<RectTransform>();
  if (!rt || object.getComponent<Canvas>()) return screenArea();
  return rt->screenRect();
}

Rect RectTransform::screenRect() const { return layoutRect(*this, canvasScaleOf(gameObject())); }

glm::vec2 RectTransform::size() const {
  Rect r = screenRect();
  return {r.width, r.height};
}

glm::vec2 RectTransform::unitSize() const { return size() / canvasScaleOf(gameObject()); }
float RectTransform::unitsPerPixel() const { return 1.0f / canvasScaleOf(gameObject()); }

Rect RectTransform::unitRectOf(const GameObject& object) {
  Rect r = rectOf(object);
  const float s = canvasScaleOf(object);
  return {r.x / s, r.y / s, r.width / s, r.height / s};
}

}  // namespace platform::ui
