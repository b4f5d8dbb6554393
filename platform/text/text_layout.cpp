/*
 * Turns UTF-8 text into lines and glyph positions inside a box. layout decodes the text, splits it
 * at line breaks, fills lines greedily, decides how many are visible, aligns them, and then places
 * glyphs for the visible ones. The measuring helpers run that same layout with adjusted styles, so
 * their answers agree with what is drawn. Positions in the text are code point indices, not bytes.
 */
#include "platform/text/text_layout.h"

#include <algorithm>
#include <limits>

#include "platform/text/utf8.h"

namespace platform::text {
namespace {

// Float sums of advances drift by tiny amounts; a text measured at its own preferred width
// must still fit on one line.
constexpr float kSlack = 0.01f;

bool isBreakSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r'; }

// Line breaks and carriage returns take no width, which keeps the missing-glyph shape out of the
// sums. A tab is a fixed four spaces wide, not a jump to a tab stop.
float advanceOf(const Font& font, char32_t c, int size) {
  if (c == U'\r' || c == U'\n') return 0;
  if (c == U'\t') return 4 * font.advance(U' ', size);
  return font.advance(c, size);
}

// A half-open range of code points. Within a paragraph each line starts where the previous one
// ended, so no character is lost or counted twice.
struct RawLine {
  int first = 0;
  int end = 0;  // exclusive, including trailing spaces and the line break
  float width = 0;
};

// Greedy line filling over one paragraph [start, stop) (no '\n' inside).
void breakParagraph(const Font& font, const std::u32string& cps, int start, int stop, const TextStyle& style,
                    float boxWidth, std::vector<RawLine>& out) {
  const int size = style.pixelSize;
  // An empty paragraph still yields a line, so blank lines take up height and the caller can rely
  // on raw.back().
  if (start == stop) {
    out.push_back({start, stop, 0});
    return;
  }
  int lineStart = start;
  while (lineStart < stop) {
    float pen = 0;
    float inkWidth = 0;        // width up to the last non-space
    int breakAfter = -1;       // first index after the latest run of spaces
    float widthAtBreak = 0;
    int j = lineStart;
    RawLine line{lineStart, stop, 0};
    bool broke = false;
    for (; j < stop; ++j) {
      const char32_t c = cps[static_cast<size_t>(j)];
      float a = advanceOf(font, c, size);
      // The first character of a line gets no kerning, as its left neighbour is on the line above.
      if (j > lineStart) a += font.kerning(cps[static_cast<size_t>(j - 1)], c, size);
      // Spaces move the pen but never cause a break, so they may run past the box edge.
      if (isBreakSpace(c)) {
        pen += a;
        breakAfter = j + 1;
        widthAtBreak = inkWidth;
        continue;
      }
      // The j > lineStart test keeps at least one character on each line; without it a box
      // narrower than a letter would loop forever.
      if (style.wrap && j > lineStart && pen + a > boxWidth + kSlack) {
        // In "ab cd", if 'd' at index 4 overflows, breakAfter is 3: this line is [0, 3) with the
        // width of "ab", and the next starts again at 'c'.
        if (breakAfter > lineStart) {
          line = {lineStart, breakAfter, widthAtBreak};
        } else {
          // No space on this line to break at, so the word is split before the character that did
          // not fit.
          line = {lineStart, j, inkWidth};
        }
        broke = true;
        break;
      }
      pen += a;
      inkWidth = pen;
    }
    if (!broke) line = {lineStart, stop, inkWidth};
    out.push_back(line);
    lineStart = line.end;
  }
}

}  // namespace

TextLayout layout(const Font& font, std::string_view text, const TextStyle& requested, float boxWidth,
                  float boxHeight) {
  TextStyle style = requested;
  style.pixelSize = std::clamp(style.pixelSize, 1, kMaxPixelSize);
  if (!(style.lineSpacing >= 0)) style.lineSpacing = 1.0f;  // also catches NaN
  if (!(boxWidth >= 0)) boxWidth = 0;
  if (!(boxHeight >= 0)) boxHeight = 0;

  TextLayout result;
  const std::u32string cps = decodeUtf8(text);
  result.characterCount = static_cast<int>(cps.size());
  if (cps.empty()) return result;

  std::vector<RawLine> raw;
  const int count = static_cast<int>(cps.size());
  int paragraphStart = 0;
  // Runs one step past the end to flush the last paragraph. "a\n" gives two lines: [0, 2) and the
  // empty [2, 2).
  for (int i = 0; i <= count; ++i) {
    if (i == count || cps[static_cast<size_t>(i)] == U'\n') {
      breakParagraph(font, cps, paragraphStart, i, style, boxWidth, raw);
      if (i < count) raw.back().end = i + 1;  // the line break belongs to the paragraph's last line
      paragraphStart = i + 1;
    }
  }

  const FontMetrics metrics = font.metrics(style.pixelSize);
  const float step = metrics.lineHeight * style.lineSpacing;
  // The last line adds its plain height, without extra spacing: 3 lines of height 16 at spacing
  // 1.5 give 2 x 24 + 16 = 64.
  const auto blockHeight = [&](int lines) { return lines == 0 ? 0.0f : (lines - 1) * step + metrics.lineHeight; };

  int visible = static_cast<int>(raw.size());
  // With lines of 16 at spacing 1 and a box 40 high, two lines (32) fit and a third (48) does not.
  if (style.verticalOverflow == VerticalOverflow::truncate) {
    visible = 0;
    while (visible < static_cast<int>(raw.size()) && blockHeight(visible + 1) <= boxHeight + kSlack) ++visible;
  }
  result.visibleLineCount = visible;
  result.height = blockHeight(static_cast<int>(raw.size()));

  // Aligns the visible block only, so hidden lines do not push the shown ones off centre. In
  // overflow mode the offset can be negative.
  const float shownHeight = blockHeight(visible);
  float offsetY = 0;
  if (style.vertical == VerticalAlign::middle) offsetY = (boxHeight - shownHeight) / 2;
  if (style.vertical == VerticalAlign::bottom) offsetY = boxHeight - shownHeight;

  for (size_t n = 0; n < raw.size(); ++n) {
    const RawLine& r = raw[n];
    TextLine line;
    line.firstChar = r.first;
    line.charCount = r.end - r.first;
    line.width = r.width;
    line.top = offsetY + static_cast<float>(n) * step;
    line.baseline = line.top + metrics.ascender;
    if (style.horizontal == HorizontalAlign::center) line.x = (boxWidth - r.width) / 2;
    if (style.horizontal == HorizontalAlign::right) line.x = boxWidth - r.width;
    result.width = std::max(result.width, r.width);
    result.lines.push_back(line);
  }

  for (int n = 0; n < visible; ++n) {
    const TextLine& line = result.lines[static_cast<size_t>(n)];
    result.visibleCharacterCount += line.charCount;
    float pen = line.x;
    for (int i = line.firstChar; i < line.firstChar + line.charCount; ++i) {
      const char32_t c = cps[static_cast<size_t>(i)];
      // Repeats the kerning and advance steps of breakParagraph; the two must stay alike, or
      // glyphs would drift from the measured widths.
      if (i > line.firstChar) pen += font.kerning(cps[static_cast<size_t>(i - 1)], c, style.pixelSize);
      if (!isBreakSpace(c) && c != U'\n') result.glyphs.push_back({c, i, pen, line.baseline});
      pen += advanceOf(font, c, style.pixelSize);
    }
  }
  return result;
}

float preferredWidth(const Font& font, std::string_view text, const TextStyle& style) {
  TextStyle unwrapped = style;
  unwrapped.wrap = false;
  unwrapped.verticalOverflow = VerticalOverflow::overflow;
  // The zero box is harmless: with wrapping off, the width does not depend on it.
  return layout(font, text, unwrapped, 0, 0).width;
}

float preferredHeight(const Font& font, std::string_view text, const TextStyle& style, float boxWidth) {
  TextStyle all = style;
  all.verticalOverflow = VerticalOverflow::overflow;
  // Top alignment keeps the huge box height passed below out of the line offsets.
  all.vertical = VerticalAlign::top;
  return layout(font, text, all, boxWidth, std::numeric_limits<float>::max()).height;
}

int visibleCharacterCount(const Font& font, std::string_view text, const TextStyle& style, float boxWidth,
                          float boxHeight) {
  return layout(font, text, style, boxWidth, boxHeight).visibleCharacterCount;
}

}  // namespace platform::text
