// Stacks the active children of a UI object from top to bottom: the rows of a list.
//
//   {"type": "VerticalLayoutGroup", "padding": [16, 16, 12, 12], "spacing": 8}
//   group->rebuild();   // places the children now
//   group->refresh();   // the same, only when something it depends on changed (every lateUpdate)
//
// Children keep their own height and are placed one below the other in sibling order, inside the
// padding (left, right, top, bottom); with childControlWidth they are stretched to the width
// inside the padding. With fitHeight the group's own rectangle takes the height of its stack,
// which is what the content of a scroll view needs. A child's anchors are set to the top edge
// (stretched in x when the group controls widths); its pivot and height stay as they are.
// A rebuild is skipped while the children, their active flags and rectangle fields, the group's
// settings, its own rectangle fields and its parent's height are what the last rebuild left.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <vector>

namespace platform::ui {

class RectTransform;

class VerticalLayoutGroup : public Component {
  QIRO_COMPONENT(VerticalLayoutGroup)
 public:
  static void describe(TypeBuilder<VerticalLayoutGroup>& t);

  glm::vec4 padding{0, 0, 0, 0};  // left, right, top, bottom
  float spacing = 0;
  bool childControlWidth = true;
  bool fitHeight = true;
  // Room kept below the children, in layout units: for rows a list builds in later frames, so
  // that its scroll range is already that of the whole list.
  float reservedHeight = 0;

  // Places the children now; returns the height of the stack, padding included.
  float rebuild();
  // rebuild() when anything it depends on changed since the last one; returns the height.
  float refresh();
  // How many rebuilds ran (tests and benchmarks).
  std::uint64_t rebuilds() const { return rebuilds_; }

  void lateUpdate() override { refresh(); }

 private:
  struct Fields {
    glm::vec2 anchorMin, anchorMax, pivot, anchoredPosition, sizeDelta;
    friend bool operator==(const Fields&, const Fields&) = default;
  };
  struct Placed {
    const GameObject* object;
    bool active;
    bool leaving;         // destroyed, gone at the end of the frame
    RectTransform* rect;  // null: a child without a rectangle
    Fields fields;        // as the rebuild left them
  };
  static Fields fieldsOf(const RectTransform& rt);
  bool unchanged() const;

  std::uint64_t rebuilds_ = 0;
  bool built_ = false;
  std::uint64_t hierarchy_ = 0;
  glm::vec4 builtPadding_{0};
  float builtSpacing_ = 0;
  float builtReserved_ = 0;
  bool builtControlWidth_ = false, builtFitHeight_ = false;
  float builtParentHeight_ = 0;
  Fields builtOwn_{};
  float total_ = 0;
  std::vector<Placed> placed_;
};

}  // namespace platform::ui
