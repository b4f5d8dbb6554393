// How a canvas turns layout units into screen pixels, so one layout fits every screen size.
//
//   {"type": "CanvasScaler"}                              // 720x1280 reference, expand: the default
//   {"type": "CanvasScaler", "screenMatchMode": "matchWidthOrHeight", "matchWidthOrHeight": 0.5}
//
// Without a scaler a canvas counts in pixels (scale 1). With one, a layout unit is `scale()`
// pixels: the sizes and positions of every rectangle under the canvas (sizeDelta,
// anchoredPosition), layout group padding and spacing and font sizes are in units; anchors stay
// fractions of the parent. The canvas itself still covers the whole screen, so it is
// screen / scale() units large.
//
// Modes ("uiScaleMode"): "scaleWithScreenSize" (the default) scales by the screen against
// `referenceResolution`; "constantPixelSize" uses `scaleFactor`. How the two ratios of width and
// height become one ("screenMatchMode"):
//   "expand"              the smaller ratio: the whole reference area is always on the screen,
//                         and the extra room goes to the longer side (a portrait layout in a
//                         landscape window keeps its full height and gains width)
//   "shrink"              the larger ratio: the screen is always inside the reference area
//   "matchWidthOrHeight"  between the width ratio (0) and the height ratio (1), geometrically
//                         by `matchWidthOrHeight`
// An unknown mode counts as "expand" (said once in the log).
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

#include <string>

namespace platform::ui {

class CanvasScaler : public Component {
  QIRO_COMPONENT(CanvasScaler)
 public:
  static void describe(TypeBuilder<CanvasScaler>& t);

  std::string uiScaleMode = "scaleWithScreenSize";
  glm::vec2 referenceResolution{720, 1280};
  std::string screenMatchMode = "expand";
  float matchWidthOrHeight = 0;  // 0 width .. 1 height
  float scaleFactor = 1;         // "constantPixelSize"

  // Pixels per layout unit on the current screen; never zero or negative.
  float scale() const;
  // The same for a screen of the given size in pixels.
  float scaleFor(float screenWidth, float screenHeight) const;
};

// Pixels per layout unit for a UI object: its own or nearest enclosing canvas's scaler, 1 when
// there is none.
float canvasScaleOf(const GameObject& object);

// A font size in units as the pixel size it is drawn and measured at.
int scaledFontSize(const GameObject& object, int fontSize);

}  // namespace platform::ui
