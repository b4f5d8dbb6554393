// Rectangles of the render API, in pixels (or normalised where a field says so), with the
// origin at the top-left corner and y growing downwards, like the UI and like Bitmap rows.
#pragma once

#include <algorithm>

namespace platform::render {

struct RectInt {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const RectInt&, const RectInt&) = default;
};

struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool empty() const { return !(width > 0) || !(height > 0); }
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  friend bool operator==(const RectF&, const RectF&) = default;

  // The overlap of two rectangles (empty when they do not meet).
  static RectF intersect(const RectF& a, const RectF& b) {
    const float left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const float right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
    return {left, top, std::max(0.0f, right - left), std::max(0.0f, bottom - top)};
  }
};

}  // namespace platform::render
