/*
 * Turns a text element's font size, alignment and box into a measurement by the layout engine. The
 * overloads for elements gather the box, the shared font and the scaled pixel size, then hand them
 * to the overload that takes a plain font and string. The cache gathers the same inputs first and
 * lays the text out again only if one of them differs from the last call.
 */
#include "platform/ui/text_metrics.h"

#include "platform/files/files.h"
#include "platform/runtime/log.h"
#include "platform/ui/canvas_scaler.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/rich_text.h"

#include <map>

namespace platform::ui {
namespace {

struct FontSlot {
  std::shared_ptr<const text::Font> font;
  bool tried = false;
};

}  // namespace

std::shared_ptr<const text::Font> uiFont(bool bold) {
  // Keyed by path: tests and runs may point the asset folder elsewhere.
  static std::map<std::string, FontSlot> fonts;
  const std::string path = (bold ? text::Font::boldPath(files::assetPath()) : text::Font::defaultPath(files::assetPath())).string();
  FontSlot& slot = fonts[path];
  // A failed load is remembered as well, so a missing font is tried and logged once per path
  // instead of on each measurement.
  if (!slot.tried) {
    slot.tried = true;
    std::string error;
    slot.font = text::Font::load(path, &error);
    if (!slot.font) log::error("UI font unavailable, text is not measured: " + error);
  }
  return slot.font;
}

text::TextStyle textStyle(int fontSize, TextAnchor alignment) {
  text::TextStyle style;
  style.pixelSize = fontSize;
  const int a = static_cast<int>(alignment);
  // The alignment counts row by row, three columns to a row: 5 gives column 2 and row 1, which is
  // right and middle. A value outside 0 to 8 falls back to the upper left.
  const int column = (a >= 0 && a <= 8) ? a % 3 : 0;
  const int row = (a >= 0 && a <= 8) ? a / 3 : 0;
  style.horizontal = column == 0 ? text::HorizontalAlign::left
                     : column == 1 ? text::HorizontalAlign::center
                                   : text::HorizontalAlign::right;
  style.vertical = row == 0 ? text::VerticalAlign::top : row == 1 ? text::VerticalAlign::middle : text::VerticalAlign::bottom;
  style.wrap = true;
  style.verticalOverflow = text::VerticalOverflow::truncate;
  return style;
}

TextMeasurement measure(const text::Font* font, std::string_view text, const text::TextStyle& style, float boxWidth,
                        float boxHeight) {
  TextMeasurement m;
  m.boxWidth = boxWidth;
  m.boxHeight = boxHeight;
  // Without a font the box sizes are still filled in, while the counts and preferred sizes stay
  // zero.
  if (!font) return m;
  const text::TextLayout inBox = text::layout(*font, text, style, boxWidth, boxHeight);
  m.visibleCharacterCount = inBox.visibleCharacterCount;
  m.characterCount = inBox.characterCount;
  m.preferredWidth = text::preferredWidth(*font, text, style);
  m.preferredHeight = text::preferredHeight(*font, text, style, boxWidth);
  return m;
}

namespace {
Rect boxOf(const Component& c) { return RectTransform::rectOf(c.gameObject()); }
}  // namespace

// Measured in pixels, at the size the text is drawn.
TextMeasurement measure(const Text& element) {
  const Rect box = boxOf(element);
  auto font = uiFont(element.bold);
  const int pixels = scaledFontSize(element.gameObject(), element.fontSize);
  return measure(font.get(), element.text(), textStyle(pixels, element.alignment), box.width, box.height);
}

TextMeasurement measure(const RichText& element) {
  const Rect box = boxOf(element);
  auto font = uiFont(element.bold);
  const int pixels = scaledFontSize(element.gameObject(), element.fontSize);
  return measure(font.get(), element.plainText(), textStyle(pixels, element.alignment), box.width, box.height);
}

const TextMeasurement& TextMeasureCache::measure(const Text& element) {
  const Rect box = boxOf(element);
  auto font = uiFont(element.bold);
  const int pixels = scaledFontSize(element.gameObject(), element.fontSize);
  // Compares the scaled pixel size, not the element's fontSize, so a change of canvas scale also
  // causes a new layout. An input added to the measurement must be added here too, or stale
  // results are returned.
  if (valid_ && text_ == element.text() && fontSize_ == pixels && alignment_ == element.alignment &&
      bold_ == element.bold && boxWidth_ == box.width && boxHeight_ == box.height && font_ == font.get())
    return result_;
  valid_ = true;
  text_ = element.text();
  fontSize_ = pixels;
  alignment_ = element.alignment;
  bold_ = element.bold;
  boxWidth_ = box.width;
  boxHeight_ = box.height;
  font_ = font.get();
  // The qualifier is needed because the member function of the same name hides the free ones. The
  // result is overwritten in place, so a reference from an earlier call shows the new values.
  result_ = ui::measure(font.get(), text_, textStyle(fontSize_, alignment_), boxWidth_, boxHeight_);
  return result_;
}

}  // namespace platform::ui
