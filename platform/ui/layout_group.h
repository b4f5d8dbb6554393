// Stacks the active children of a UI object from top to bottom: the rows of a list.
//
//   {"type": "VerticalLayoutGroup", "padding": [16, 16, 12, 12], "spacing": 8}
//   group->rebuild();   // also runs by itself in every lateUpdate
//
// Children keep their own height and are placed one below the other in sibling order, inside the
// padding (left, right, top, bottom); with childControlWidth they are stretched to the width
// inside the padding. With fitHeight the group's own rectangle takes the height of its stack,
// which is what the content of a scroll view needs. A child's anchors are set to the top edge
// (stretched in x when the group controls widths); its pivot and height stay as they are.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

namespace platform::ui {

class VerticalLayoutGroup : public Component {
  QIRO_COMPONENT(VerticalLayoutGroup)
 public:
  static void describe(TypeBuilder<VerticalLayoutGroup>& t);

  glm::vec4 padding{0, 0, 0, 0};  // left, right, top, bottom
  float spacing = 0;
  bool childControlWidth = true;
  bool fitHeight = true;

  // Places the children now; returns the height of the stack, padding included.
  float rebuild();

  void lateUpdate() override { rebuild(); }
};

}  // namespace platform::ui
