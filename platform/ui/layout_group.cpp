#include "platform/ui/layout_group.h"

#include "platform/runtime/game_object.h"
#include "platform/ui/rect_transform.h"

namespace platform::ui {

void VerticalLayoutGroup::describe(TypeBuilder<VerticalLayoutGroup>& t) {
  t.field("padding", &VerticalLayoutGroup::padding);
  t.field("spacing", &VerticalLayoutGroup::spacing);
  t.field("childControlWidth", &VerticalLayoutGroup::childControlWidth);
  t.field("fitHeight", &VerticalLayoutGroup::fitHeight);
}

float VerticalLayoutGroup::rebuild() {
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
    rt->anchorMin.y = 1;
    rt->anchorMax.y = 1;
    rt->sizeDelta.y = height;
    rt->anchoredPosition.y = -cursor - height * (1 - rt->pivot.y);
    if (childControlWidth) {
      rt->anchorMin.x = 0;
      rt->anchorMax.x = 1;
      rt->sizeDelta.x = -(left + right);
      rt->anchoredPosition.x = left - (left + right) * rt->pivot.x;
    }
    cursor += height;
  }
  const float total = cursor + bottom;
  if (fitHeight) {
    if (auto* own = gameObject().getComponent<RectTransform>()) {
      float parentHeight = 0;
      if (GameObject* parent = gameObject().parent()) parentHeight = RectTransform::unitRectOf(*parent).height;
      own->sizeDelta.y = total - (own->anchorMax.y - own->anchorMin.y) * parentHeight;
    }
  }
  return total;
}

}  // namespace platform::ui
