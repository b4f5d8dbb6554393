/*
 * Trims a text element to its box over successive frames. start keeps the full text, and update
 * measures only when something differs from the last measurement, then writes back a shortened
 * text. That write is itself a difference, so the next frame measures again until the text stops
 * changing.
 */
#include "announcements/OverflowText.h"

#include "platform/files/files.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/text/utf8.h"
#include "platform/ui/canvas_scaler.h"

void OverflowText::describe(platform::TypeBuilder<OverflowText>& t) { t.field("originText", &OverflowText::originText); }

void OverflowText::start() {
  auto* element = gameObject().getComponent<platform::ui::Text>();
  if (!element) {
    platform::log::warning("OverflowText on '" + gameObject().path() + "' has no text element; it stays idle");
    setEnabled(false);
    return;
  }
  originText = element->text();
}

bool OverflowText::TextOverflow(const platform::ui::Text& element) {
  const platform::ui::TextMeasurement& m = measured_.measure(element);
  return m.preferredWidth > m.boxWidth && m.preferredHeight > m.boxHeight;
}

bool OverflowText::sameAsMeasured(const platform::ui::Text& element, int pixels, const platform::ui::Rect& box) const {
  // The strings are compared last, so a changed size or box settles the answer without them.
  return last_.valid && pixels == last_.pixels && element.alignment == last_.alignment && element.bold == last_.bold &&
         box.width == last_.width && box.height == last_.height && element.text() == last_.text &&
         platform::files::assetPath() == last_.assets;
}

void OverflowText::update() {
  auto* element = gameObject().getComponent<platform::ui::Text>();
  if (!element) return;
  const platform::ui::Rect box = platform::ui::RectTransform::rectOf(gameObject());
  const int pixels = platform::ui::scaledFontSize(gameObject(), element->fontSize);
  if (sameAsMeasured(*element, pixels, box)) return;
  ++measurements_;
  // Records the text as measured, before any shortening, so that a shortened text counts as
  // changed in the next frame.
  last_ = {true, element->text(), pixels, element->alignment, element->bold, box.width, box.height,
           platform::files::assetPath()};
  newText = element->text();
  if (!TextOverflow(*element)) return;
  const int visible = measured_.measure(*element).visibleCharacterCount;
  // Keeps the subtraction below from going negative, which the cast would turn into a huge length.
  // With 12 visible characters, 10 are kept and " ..." makes 14.
  if (visible < 2) return;
  newText = platform::text::utf8Prefix(newText, static_cast<std::size_t>(visible - 2));
  element->setText(GenerateEllipsis(newText));
}
