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
// count as overflowing. Characters are code points. Measurements come from platform/ui/text_metrics.h.
// A frame in which the text, its size, alignment and weight, the box and the font are what the
// last frame measured does nothing: the rule would give the same text again.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/widgets.h"

#include <cstdint>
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

  // How many frames measured the text (tests and benchmarks).
  std::uint64_t measurements() const { return measurements_; }

 private:
  // What the last measurement was of.
  struct Measured {
    bool valid = false;
    std::string text;
    int pixels = 0;
    platform::ui::TextAnchor alignment = platform::ui::TextAnchor::upperLeft;
    bool bold = false;
    float width = 0, height = 0;
    std::string assets;  // the asset folder the font comes from
  };
  bool sameAsMeasured(const platform::ui::Text& element, int pixels, const platform::ui::Rect& box) const;

  std::string newText;
  Measured last_;
  std::uint64_t measurements_ = 0;
  platform::ui::TextMeasureCache measured_;
};
