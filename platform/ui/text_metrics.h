// How text elements measure themselves with the bundled fonts: preferred sizes and the number of
// characters that fit their box.
//
//   platform::ui::TextMeasurement m = platform::ui::measure(*textElement);
//   if (m.preferredWidth > m.boxWidth && m.preferredHeight > m.boxHeight) { /* overflows */ }
//   platform::ui::TextMeasureCache cache;              // keep one per element measured every frame
//   const auto& again = cache.measure(*textElement);   // laid out anew only when something changed
//
// The font is the asset folder's DejaVu Sans (DejaVu Sans Bold for bold elements), at the element's
// fontSize scaled by its canvas (canvas_scaler.h), so measurements are pixels; the box is the element's RectTransform (the screen for an object without one). Text
// wraps at the box's width, lines below the box are cut (text_layout.h has the rules).
// preferredWidth is the unwrapped width of the longest line, preferredHeight the height when
// wrapped to the box's width, visibleCharacterCount the code points on the lines that fit the box.
// A rich text is measured by its plain text. When the font file cannot be read, the error is
// logged once and every measurement is zero (nothing overflows).
#pragma once

#include "platform/text/font.h"
#include "platform/text/text_layout.h"
#include "platform/ui/widgets.h"

#include <memory>
#include <string>

namespace platform::ui {

class RichText;

struct TextMeasurement {
  float preferredWidth = 0;
  float preferredHeight = 0;
  int visibleCharacterCount = 0;
  int characterCount = 0;
  float boxWidth = 0;
  float boxHeight = 0;
};

// The shared UI font; null when it cannot be loaded.
std::shared_ptr<const text::Font> uiFont(bool bold);
text::TextStyle textStyle(int fontSize, TextAnchor alignment);

TextMeasurement measure(const text::Font* font, std::string_view text, const text::TextStyle& style,
                        float boxWidth, float boxHeight);
TextMeasurement measure(const Text& element);
TextMeasurement measure(const RichText& element);

// The last measurement of one element, reused while its text, size, style and box stay the same.
class TextMeasureCache {
 public:
  const TextMeasurement& measure(const Text& element);

 private:
  bool valid_ = false;
  std::string text_;
  int fontSize_ = 0;
  TextAnchor alignment_ = TextAnchor::upperLeft;
  bool bold_ = false;
  float boxWidth_ = 0, boxHeight_ = 0;
  const text::Font* font_ = nullptr;
  TextMeasurement result_;
};

}  // namespace platform::ui
