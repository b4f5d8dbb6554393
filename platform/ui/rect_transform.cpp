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
  // Sizes and offsets are layout units of the canvas; anchors are fractions of the parent.
  const float s = canvasScaleOf(self);
  glm::vec2 size = (amax - amin) + sizeDelta * s;
  glm::vec2 pivotPos = amin + (amax - amin) * pivot + anchoredPosition * s;
  glm::vec2 origin = pivotPos - size * pivot;
  return {origin.x, origin.y, size.x, size.y};
}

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
