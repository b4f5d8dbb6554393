/*
 * Works out how many screen pixels one layout unit takes, and turns font sizes into pixels with
 * it. scale() feeds the current screen size to scaleFor(), which holds all the arithmetic.
 * canvasScaleOf() finds the scaler that governs an object, and scaledFontSize() builds on that.
 */
#include "platform/ui/canvas_scaler.h"

#include "platform/input/screen.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

void CanvasScaler::describe(TypeBuilder<CanvasScaler>& t) {
  t.field("uiScaleMode", &CanvasScaler::uiScaleMode);
  t.field("referenceResolution", &CanvasScaler::referenceResolution);
  t.field("screenMatchMode", &CanvasScaler::screenMatchMode);
  t.field("matchWidthOrHeight", &CanvasScaler::matchWidthOrHeight);
  t.field("scaleFactor", &CanvasScaler::scaleFactor);
}

namespace {
constexpr float kSmallest = 0.01f;  // a zero scale would make every rectangle a point

void warnOnce(const std::string& what) {
  static std::string last;
  if (last == what) return;
  last = what;
  log::warning(what);
}
}  // namespace

float CanvasScaler::scaleFor(float screenWidth, float screenHeight) const {
  if (uiScaleMode == "constantPixelSize") return std::max(kSmallest, std::isfinite(scaleFactor) ? scaleFactor : 1.0f);
  if (uiScaleMode != "scaleWithScreenSize")
    warnOnce("CanvasScaler: unknown uiScaleMode \"" + uiScaleMode + "\"; scaling with the screen size");
  // Without this a zero size would reach the divisions and log2 below; the scale falls back to 1
  // instead.
  if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screenWidth <= 0 || screenHeight <= 0) return 1.0f;
  const float byWidth = screenWidth / referenceResolution.x;
  const float byHeight = screenHeight / referenceResolution.y;
  float s = 1.0f;
  if (screenMatchMode == "matchWidthOrHeight") {
    const float m = std::clamp(std::isfinite(matchWidthOrHeight) ? matchWidthOrHeight : 0.0f, 0.0f, 1.0f);
    // Blending the logarithms gives a geometric mean: width ratio 2 and height ratio 1 at m = 0.5
    // give about 1.41, where a plain average would give 1.5.
    s = std::exp2(std::log2(byWidth) * (1 - m) + std::log2(byHeight) * m);
  } else if (screenMatchMode == "shrink") {
    s = std::max(byWidth, byHeight);
  } else {
    if (screenMatchMode != "expand")
      warnOnce("CanvasScaler: unknown screenMatchMode \"" + screenMatchMode + "\"; using expand");
    s = std::min(byWidth, byHeight);
  }
  return std::max(kSmallest, s);
}

float CanvasScaler::scale() const {
  return scaleFor(static_cast<float>(Screen::width()), static_cast<float>(Screen::height()));
}

float canvasScaleOf(const GameObject& object) {
  // A rectangle knows its canvas already; only other objects walk up to it.
  if (const auto* rt = object.getComponent<RectTransform>()) return rt->canvasScale();
  for (const GameObject* g = &object; g; g = g->parent()) {
    if (!g->getComponent<Canvas>()) continue;
    // The nearest canvas ends the walk even when it has no scaler or a disabled one; an outer
    // canvas is not asked.
    const auto* scaler = g->getComponent<CanvasScaler>();
    return scaler && scaler->enabled() ? scaler->scale() : 1.0f;
  }
  return 1.0f;
}

int scaledFontSize(const GameObject& object, int fontSize) {
  // Halves round away from zero, so 15 units at scale 1.5 (22.5) become 23 pixels; the floor of 1
  // keeps tiny text from reaching size 0.
  return std::max(1, static_cast<int>(std::lround(static_cast<float>(fontSize) * canvasScaleOf(object))));
}

}  // namespace platform::ui
