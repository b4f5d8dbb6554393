// Layout rectangle of a UI object, relative to its parent's rectangle (or the screen for a canvas).
//
//   anchors (min, max) pick a box in the parent as fractions of its size; sizeDelta grows that box;
//   the pivot (fractions of the own size) sits at the anchor box's pivot point plus
//   anchoredPosition.
//
// The rectangle on the screen is worked out once and reused while it would come out the same: its
// own five fields, its parent's rectangle, the screen's size, the canvas scale and its place in the
// tree (parent, canvas, the components on the way) are checked on every call, each a compare, so
// that writing a field directly is as safe as anything else. sizeDelta and anchoredPosition are layout units of the canvas (pixels
//   unless its CanvasScaler says otherwise, canvas_scaler.h); screenRect() is pixels, origin at
//   the screen's bottom left, y up.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

#include <cstdint>

namespace platform::ui {

class CanvasScaler;

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  glm::vec2 center() const { return {x + width / 2, y + height / 2}; }
  friend bool operator==(const Rect&, const Rect&) = default;
  bool contains(glm::vec2 p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
  Rect intersect(const Rect& o) const;
};

class RectTransform : public Component {
  QIRO_COMPONENT(RectTransform)
 public:
  static void describe(TypeBuilder<RectTransform>& t);

  glm::vec2 anchorMin{0.5f, 0.5f};
  glm::vec2 anchorMax{0.5f, 0.5f};
  glm::vec2 pivot{0.5f, 0.5f};
  glm::vec2 anchoredPosition{0, 0};
  glm::vec2 sizeDelta{100, 100};

  // The rectangle on the screen, in pixels.
  Rect screenRect() const;
  // The size of the own rectangle, in pixels.
  glm::vec2 size() const;
  // The same in layout units, the measure sizeDelta and anchoredPosition take.
  glm::vec2 unitSize() const;
  // Layout units per screen pixel here: a drag of N pixels moves anchoredPosition N * this.
  float unitsPerPixel() const;
  // Pixels per layout unit here (canvasScaleOf this object, without the walk up to the canvas).
  float canvasScale() const;

  // How often this rectangle was worked out anew instead of being reused (tests and benchmarks).
  std::uint64_t layoutComputations() const { return computations_; }

  // The rectangle of any object: its RectTransform's, or the screen for objects without one.
  static Rect rectOf(const GameObject& object);
  // rectOf in layout units of the object's canvas.
  static Rect unitRectOf(const GameObject& object);

 private:
  struct Cache {
    // What the walk up the tree found, good while the hierarchy version stays.
    std::uint64_t hierarchy = 0;
    bool isCanvas = false;
    const RectTransform* parent = nullptr;  // null: the parent area is the screen
    const CanvasScaler* scaler = nullptr;   // the canvas's scaler; null: scale 1
    // The inputs of the last rectangle and the rectangle.
    bool valid = false;
    glm::vec2 anchorMin{0}, anchorMax{0}, pivot{0}, anchoredPosition{0}, sizeDelta{0};
    float scale = 0;
    Rect parentRect;
    Rect rect;
  };
  void findLinks() const;
  const Rect& rect(float scale) const;

  mutable Cache cache_;
  mutable std::uint64_t computations_ = 0;
};

}  // namespace platform::ui
