#include "announcements/OverflowText.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/text/utf8.h"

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

void OverflowText::update() {
  auto* element = gameObject().getComponent<platform::ui::Text>();
  if (!element) return;
  newText = element->text();
  if (!TextOverflow(*element)) return;
  const int visible = measured_.measure(*element).visibleCharacterCount;
  if (visible < 2) return;
  newText = platform::text::utf8Prefix(newText, static_cast<std::size_t>(visible - 2));
  element->setText(GenerateEllipsis(newText));
}
