/*
 * Places the active children of an object in a column and can size the object to fit them.
 * refresh() asks unchanged() whether anything differs from the snapshot of the last rebuild() and,
 * if not, returns the stored total. rebuild() places the children, fits the object's own height
 * and then takes a new snapshot.
 */
#include "platform/ui/layout_group.h"

#include "platform/runtime/game_object.h"
#include "platform/ui/rect_transform.h"

#include <algorithm>

namespace platform::ui {

void VerticalLayoutGroup::describe(TypeBuilder<VerticalLayoutGroup>& t) {
  t.field("padding", &VerticalLayoutGroup::padding);
  t.field("spacing", &VerticalLayoutGroup::spacing);
  t.field("childControlWidth", &VerticalLayoutGroup::childControlWidth);
  t.field("fitHeight", &VerticalLayoutGroup::fitHeight);
}

VerticalLayoutGroup::Fields VerticalLayoutGroup::fieldsOf(const RectTransform& rt) {
  return {rt.anchorMin, rt.anchorMax, rt.pivot, rt.anchoredPosition, rt.sizeDelta};
}

namespace {
float parentUnitHeight(const GameObject& self) {
  const GameObject* parent = self.parent();
  return parent ? RectTransform::unitRectOf(*parent).height : 0;
}
}  // namespace

// The hierarchy version must be compared before the loop: placed_ holds raw pointers to children
// and rectangles, which are followed only while that version stands.
bool VerticalLayoutGroup::unchanged() const {
  // The same hierarchy version means the same children with the same components.
  if (!built_ || hierarchy_ != GameObject::hierarchyVersion()) return false;
  if (padding != builtPadding_ || spacing != builtSpacing_ || reservedHeight != builtReserved_ || childControlWidth != builtControlWidth_ ||
      fitHeight != builtFitHeight_)
    return false;
  for (const Placed& p : placed_) {
    if (p.object->activeSelf() != p.active || p.object->pendingDestroy() != p.leaving) return false;
    if (p.rect && !(fieldsOf(*p.rect) == p.fields)) return false;
  }
  if (fitHeight) {
    const auto* own = gameObject().getComponent<RectTransform>();
    if (own && !(fieldsOf(*own) == builtOwn_)) return false;
    if (parentUnitHeight(gameObject()) != builtParentHeight_) return false;
  }
  return true;
}

float VerticalLayoutGroup::refresh() {
  if (unchanged()) return total_;
  return rebuild();
}

float VerticalLayoutGroup::rebuild() {
  ++rebuilds_;
  const float left = padding.x, right = padding.y, top = padding.z, bottom = padding.w;
  float cursor = top;
  bool first = true;
  for (auto& child : gameObject().children()) {
    if (!child->activeSelf() || child->pendingDestroy()) continue;
    auto* rt = child->getComponent<RectTransform>();
    if (!rt) continue;
    // The current height, whatever anchors the child came with, becomes its fixed height.
    const float height = rt->unitSize().y;
    if (!first) cursor += spacing;
    first = false;
    // With both anchors on the parent's top edge sizeDelta.y alone is the height, so the old
    // height had to be read before they move.
    rt->anchorMin.y = 1;
    rt->anchorMax.y = 1;
    rt->sizeDelta.y = height;
    // With top 12, spacing 8 and two children of height 100 and pivot 0.5, y becomes -62 and then
    // -170.
    rt->anchoredPosition.y = -cursor - height * (1 - rt->pivot.y);
    if (childControlWidth) {
      rt->anchorMin.x = 0;
      rt->anchorMax.x = 1;
      rt->sizeDelta.x = -(left + right);
      // Left 16, right 24 and pivot 0.5 give x = -4, which puts the left edge 16 units in.
      rt->anchoredPosition.x = left - (left + right) * rt->pivot.x;
    }
    cursor += height;
  }
  const float total = cursor + std::max(0.0f, reservedHeight) + bottom;
  const float parentHeight = parentUnitHeight(gameObject());
  if (fitHeight) {
    if (auto* own = gameObject().getComponent<RectTransform>()) {
      // Stretched anchors already supply part of the height: for a total of 232 in a parent of 200
      // with anchors 0 and 1, sizeDelta.y is 32.
      own->sizeDelta.y = total - (own->anchorMax.y - own->anchorMin.y) * parentHeight;
      builtOwn_ = fieldsOf(*own);
    }
  }
  // What the next refresh compares against.
  built_ = true;
  hierarchy_ = GameObject::hierarchyVersion();
  builtPadding_ = padding;
  builtSpacing_ = spacing;
  builtReserved_ = reservedHeight;
  builtControlWidth_ = childControlWidth;
  builtFitHeight_ = fitHeight;
  builtParentHeight_ = parentHeight;
  total_ = total;
  // Skipped children are recorded too, so that one becoming active is noticed. The fields are read
  // after placing, or the group's own writes would look like a change.
  placed_.clear();
  for (auto& child : gameObject().children()) {
    auto* rt = child->getComponent<RectTransform>();
    placed_.push_back({child.get(), child->activeSelf(), child->pendingDestroy(), rt, rt ? fieldsOf(*rt) : Fields{}});
  }
  return total;
}

}  // namespace platform::ui
