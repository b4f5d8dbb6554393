/*
 * Turns anchors, pivot, offset and size into a pixel rectangle, working out the parent's rectangle
 * first. screenRect() fetches the canvas scale once and passes it up the recursion in rect(),
 * which ends at a canvas or the screen. findLinks() caches the tree lookups under the hierarchy
 * version, while rect() compares its other inputs before reusing a result. The layout unit
 * variants divide pixels by the scale.
 */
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
  // Rectangles that do not overlap give size 0, not a negative one.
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

}  // namespace

void RectTransform::findLinks() const {
  const GameObject& self = gameObject();
  cache_.hierarchy = GameObject::hierarchyVersion();
  // New links can mean a different parent, so the stored rectangle must not be reused.
  cache_.valid = false;
  cache_.isCanvas = self.getComponent<Canvas>() != nullptr;
  cache_.parent = nullptr;
  if (const GameObject* up = self.parent()) {
    const auto* parentRt = up->getComponent<RectTransform>();
    // A parent that is a canvas covers the screen, so null stands for it as well as for a parent
    // without a rectangle.
    if (parentRt && !up->getComponent<Canvas>()) cache_.parent = parentRt;
  }
  cache_.scaler = nullptr;
  for (const GameObject* g = &self; g; g = g->parent()) {
    if (!g->getComponent<Canvas>()) continue;
    cache_.scaler = g->getComponent<CanvasScaler>();
    break;
  }
}

float RectTransform::canvasScale() const {
  if (cache_.hierarchy != GameObject::hierarchyVersion()) findLinks();
  const CanvasScaler* scaler = cache_.scaler;
  // Only the pointer is cached; the enabled flag and the scale are read on each call, so a resized
  // screen takes effect at once.
  return scaler && scaler->enabled() ? scaler->scale() : 1.0f;
}

// `scale` is the layout scale of the canvas above, the same on every level up to it.
const Rect& RectTransform::rect(float scale) const {
  if (cache_.hierarchy != GameObject::hierarchyVersion()) findLinks();
  if (cache_.isCanvas) {
    cache_.rect = screenArea();
    return cache_.rect;
  }
  const Rect parent = cache_.parent ? cache_.parent->rect(scale) : screenArea();
  Cache& c = cache_;
  if (c.valid && c.scale == scale && c.parentRect == parent && c.anchorMin == anchorMin && c.anchorMax == anchorMax &&
      c.pivot == pivot && c.anchoredPosition == anchoredPosition && c.sizeDelta == sizeDelta)
    return c.rect;
  ++computations_;
  glm::vec2 pmin{parent.x, parent.y}, psize{parent.width, parent.height};
  glm::vec2 amin = pmin + anchorMin * psize, amax = pmin + anchorMax * psize;
  // Sizes and offsets are layout units of the canvas; anchors are fractions of the parent.
  glm::vec2 size = (amax - amin) + sizeDelta * scale;
  // Across a parent 1440 pixels wide at x = 0, anchors 0 and 1, sizeDelta -32, pivot 0.5, no
  // offset and scale 2 give a width of 1376, the pivot at 720 and the left edge at 32.
  glm::vec2 pivotPos = amin + (amax - amin) * pivot + anchoredPosition * scale;
  glm::vec2 origin = pivotPos - size * pivot;
  c.valid = true;
  c.scale = scale;
  c.parentRect = parent;
  c.anchorMin = anchorMin;
  c.anchorMax = anchorMax;
  c.pivot = pivot;
  c.anchoredPosition = anchoredPosition;
  c.sizeDelta = sizeDelta;
  c.rect = {origin.x, origin.y, size.x, size.y};
  return c.rect;
}

Rect RectTransform::rectOf(const GameObject& object) {
  const auto* rt = object.getComponent<RectTransform>();
  // A canvas fills the screen whatever its own fields say.
  if (!rt || object.getComponent<Canvas>()) return screenArea();
  return rt->screenRect();
}

Rect RectTransform::screenRect() const { return rect(canvasScale()); }

glm::vec2 RectTransform::size() const {
  Rect r = screenRect();
  return {r.width, r.height};
}

glm::vec2 RectTransform::unitSize() const { return size() / canvasScale(); }
float RectTransform::unitsPerPixel() const { return 1.0f / canvasScale(); }

Rect RectTransform::unitRectOf(const GameObject& object) {
  Rect r = rectOf(object);
  const float s = canvasScaleOf(object);
  return {r.x / s, r.y / s, r.width / s, r.height / s};
}

}  // namespace platform::ui
