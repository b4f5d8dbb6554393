#include "platform/render/window_fit.h"

#include <algorithm>
#include <cstdint>

namespace platform::render {

WindowPlacement fitWindow(int aspectWidth, int aspectHeight, DisplayArea usable, WindowBorders borders) {
  if (aspectWidth <= 0 || aspectHeight <= 0) {
    aspectWidth = 720;
    aspectHeight = 1280;
  }
  const int left = std::max(borders.left, 0), right = std::max(borders.right, 0);
  const int top = std::max(borders.top, 0), bottom = std::max(borders.bottom, 0);
  const std::int64_t roomW = std::max<std::int64_t>(std::int64_t{usable.width} - left - right, 1);
  const std::int64_t roomH = std::max<std::int64_t>(std::int64_t{usable.height} - top - bottom, 1);
  const std::int64_t aw = aspectWidth, ah = aspectHeight;
  std::int64_t w = 0, h = 0;
  // The side that runs out first is filled; the other is rounded to the nearest pixel, which
  // stays within the room because the exact value does.
  if (roomW * ah <= roomH * aw) {
    w = roomW;
    h = (2 * roomW * ah + aw) / (2 * aw);
  } else {
    h = roomH;
    w = (2 * roomH * aw + ah) / (2 * ah);
  }
  w = std::clamp<std::int64_t>(w, 1, roomW);
  h = std::clamp<std::int64_t>(h, 1, roomH);
  WindowPlacement p;
  p.width = static_cast<int>(w);
  p.height = static_cast<int>(h);
  p.x = static_cast<int>(std::int64_t{usable.x} + left + (roomW - w) / 2);
  p.y = static_cast<int>(std::int64_t{usable.y} + top + (roomH - h) / 2);
  return p;
}

}  // namespace platform::render
