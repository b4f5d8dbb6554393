// Shortens the text of its own text element with " ..." whenever it overflows the element's box,
// and keeps the full text in originText.
//
//   description->gameObject().addComponent<OverflowText>();   // after the text was set
//   std::string full = overflow->originText;                    // the text as it was at start
//
// Every frame: when the text is wider than the box unwrapped AND taller than the box wrapped, it
// becomes its first n - 2 characters plus " ...", n being the characters that fit the box; with
// fewer than 2 visible characters it stays. Repeated each frame, this settles on a text that
// maps to itself. A text that is only too tall but no line of which is wider than the box does not
// count as overflowing. Characters are code points. Measurements come from platform/ui/text_metrics.h
// and are reused while text and box stay the same.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/widgets.h"

#include <string>

class OverflowText : public platform::Component {
  QIRO_COMPONENT(OverflowText)
 public:
  static void describe(platform::TypeBuilder<OverflowText>& t);
  static constexpr const char* ellipsis = " ...";

  // The element's text when the component started; never updated afterwards.
  std::string originText;

  bool TextOverflow(const platform::ui::Text& element);
  static std::string GenerateEllipsis(const std::string& text) { return text + ellipsis; }

  void start() override;
  void update() override;

 private:
  std::string newText;
  platform::ui::TextMeasureCache measured_;
};
