// Lays UTF-8 text out in a box: preferred sizes, wrapping, the visible character count, and
// where each glyph goes for drawing. No drawing here; the UI painter draws a TextLayout.
//
//   platform::text::TextStyle style;              // 14 px, left / top, wrapping on
//   float w = preferredWidth(*font, "Hello world", style);          // one line per text line
//   float h = preferredHeight(*font, "Hello world", style, 40.0f);  // wrapped to 40 px
//   TextLayout l = layout(*font, "Hello world", style, 40.0f, 20.0f);
//   l.visibleCharacterCount;   // code points on the lines that fit in 40 x 20
//
// Rules. Text breaks at '\n' and, when wrapping, at spaces; a word wider than the box is broken
// between letters (a line always holds at least one character). Spaces at a break stay at the
// end of their line and add nothing to its width. Line i's top is at i x lineHeight x
// lineSpacing; the block of n lines is (n - 1) x lineHeight x lineSpacing + lineHeight tall.
// An empty text has no lines and no size. With VerticalOverflow::truncate only the lines whose
// bottom is inside the box are visible; characters are code points, and a visible line counts
// its trailing spaces and line break.
#pragma once

#include <string_view>
#include <vector>

#include "platform/text/font.h"

namespace platform::text {

enum class HorizontalAlign { left, center, right };
enum class VerticalAlign { top, middle, bottom };
enum class VerticalOverflow { truncate, overflow };

struct TextStyle {
  int pixelSize = 14;
  float lineSpacing = 1.0f;
  HorizontalAlign horizontal = HorizontalAlign::left;
  VerticalAlign vertical = VerticalAlign::top;
  bool wrap = true;
  VerticalOverflow verticalOverflow = VerticalOverflow::truncate;
};

// A glyph to draw: its pen position relative to the box's top-left corner, y down.
struct PlacedGlyph {
  char32_t codepoint = 0;
  int index = 0;  // code point index in the text
  float x = 0;
  float baseline = 0;
};

struct TextLine {
  int firstChar = 0;  // code point index
  int charCount = 0;  // including trailing spaces and the line break
  float x = 0;        // left edge after alignment, relative to the box
  float top = 0;      // relative to the box, after vertical alignment
  float baseline = 0;
  float width = 0;
};

struct TextLayout {
  std::vector<TextLine> lines;        // every line of the text
  std::vector<PlacedGlyph> glyphs;    // of the visible lines only, blanks left out
  int visibleLineCount = 0;
  int visibleCharacterCount = 0;
  int characterCount = 0;
  float width = 0;                    // the longest line
  float height = 0;                   // all lines
};

TextLayout layout(const Font& font, std::string_view text, const TextStyle& style, float boxWidth, float boxHeight);

// Width of the longest line without wrapping.
float preferredWidth(const Font& font, std::string_view text, const TextStyle& style);
// Height of all lines when wrapped to boxWidth (style.wrap decides whether it wraps at all).
float preferredHeight(const Font& font, std::string_view text, const TextStyle& style, float boxWidth);
int visibleCharacterCount(const Font& font, std::string_view text, const TextStyle& style, float boxWidth,
                          float boxHeight);

}  // namespace platform::text
