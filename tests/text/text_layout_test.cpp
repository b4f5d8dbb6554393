/*
 * Checks how text is broken into lines, measured, clipped to a box and aligned. Expected sizes are
 * derived from the font itself, through preferredWidth and lineHeight, so the tests hold no fixed
 * pixel widths. The measuring functions are compared with the full layout, since both must agree
 * on where lines break. Character counts include spaces and line breaks; glyph counts do not
 * include line breaks.
 */
#include "platform/text/text_layout.h"

#include <gtest/gtest.h>

#include "platform/text/utf8.h"

namespace platform::text {
namespace {

const std::filesystem::path kAssets = std::filesystem::path(QIRO_SOURCE_DIR) / "assets";

class TextLayoutTest : public ::testing::Test {
 protected:
  // The font is loaded once and shared by all tests of the suite; they only read it.
  static void SetUpTestSuite() {
    std::string error;
    font_ = Font::load(Font::defaultPath(kAssets), &error);
    ASSERT_TRUE(font_) << error;
  }
  static void TearDownTestSuite() { font_.reset(); }
  const Font& font() const { return *font_; }
  // The default of 14 has to match the pixel size of a default TextStyle, because the tests
  // compare the two directly.
  float lineHeight(int size = 14) const { return font_->metrics(size).lineHeight; }

  static std::shared_ptr<Font> font_;
};
std::shared_ptr<Font> TextLayoutTest::font_;

const char* kLongText =
    "Scan the poster with your phone and the picture comes to life: a short film, a model to turn "
    "with one finger, and a link to the full story.";

TEST_F(TextLayoutTest, PreferredWidthGrowsWithTheTextAndTakesTheLongestLine) {
  const TextStyle style;
  float previous = 0;
  for (const char* text : {"a", "ab", "abc", "abc d", "abc def", "abc defghij"}) {
    const float width = preferredWidth(font(), text, style);
    EXPECT_GT(width, previous) << text;
    previous = width;
  }
  // With line breaks the preferred width is that of the widest line, not of the whole text.
  EXPECT_FLOAT_EQ(preferredWidth(font(), "short\nmuch longer line\nmid", style),
                  preferredWidth(font(), "much longer line", style));
  TextStyle big = style;
  big.pixelSize = 28;
  // Double the pixel size gives about double the width; the 3 pixels leave room for advances
  // rounded per glyph.
  EXPECT_NEAR(preferredWidth(font(), "abc def", big), 2 * preferredWidth(font(), "abc def", style), 3.0f);
}

TEST_F(TextLayoutTest, WrappingAtWordsMakesTheTextTaller) {
  const TextStyle style;
  const float oneLine = lineHeight();
  const float wide = preferredWidth(font(), kLongText, style);
  // A box exactly as wide as the text must not wrap it, so the preferred width can be used as a
  // box width.
  EXPECT_FLOAT_EQ(preferredHeight(font(), kLongText, style, wide), oneLine);
  float previous = oneLine;
  for (float box : {wide / 2, wide / 4, wide / 8}) {
    const float height = preferredHeight(font(), kLongText, style, box);
    EXPECT_GT(height, previous) << "box " << box;
    previous = height;
  }
  TextStyle noWrap = style;
  noWrap.wrap = false;
  // Without wrapping the box width has no effect on the height, even at an eighth of the text's
  // width.
  EXPECT_FLOAT_EQ(preferredHeight(font(), kLongText, noWrap, wide / 8), oneLine);

  // "hello hello" in a box just wide enough for "hello": the break is at the space, which stays
  // on the first line without widening it.
  const float hello = preferredWidth(font(), "hello", style);
  const TextLayout l = layout(font(), "hello hello", style, hello + 1, 1000);
  ASSERT_EQ(l.lines.size(), 2u);
  // Five letters and the space. The space counts as a character of the first line but not in its
  // width, so the second line starts at character 6.
  EXPECT_EQ(l.lines[0].charCount, 6);
  EXPECT_FLOAT_EQ(l.lines[0].width, hello);
  EXPECT_EQ(l.lines[1].firstChar, 6);
  EXPECT_EQ(l.lines[1].charCount, 5);
}

TEST_F(TextLayoutTest, WordsWiderThanTheBoxAreBrokenBetweenLetters) {
  const TextStyle style;
  const std::string word = "Augmentedrealityposter";
  struct Case {
    const char* name;
    float box;
  };
  // The second box is narrower than a letter. A line still takes at least one character there,
  // otherwise the layout could never advance.
  for (const Case& c : {Case{"a few letters wide", preferredWidth(font(), "Augm", style)}, Case{"narrower than a letter", 1.0f}}) {
    SCOPED_TRACE(c.name);
    const TextLayout l = layout(font(), word, style, c.box, 10000);
    ASSERT_GT(l.lines.size(), 1u);
    int total = 0;
    for (const TextLine& line : l.lines) {
      EXPECT_GE(line.charCount, 1);
      // A line of a single letter may be wider than the box, so the width limit applies only from
      // two letters on.
      if (line.charCount > 1) {
        EXPECT_LE(line.width, c.box + 0.01f);
      }
      // Lines must follow one another without gap or overlap: the first character of a line is the
      // sum of the counts before it.
      EXPECT_EQ(line.firstChar, total);
      total += line.charCount;
    }
    EXPECT_EQ(total, static_cast<int>(word.size()));
    EXPECT_EQ(l.visibleCharacterCount, total);
  }
}

TEST_F(TextLayoutTest, VisibleCharacterCountShrinksWithTheBoxAndEndsOnALine) {
  const TextStyle style;
  // At a fifth of the full width the text needs at least five lines, which gives the loop below
  // enough heights to step through.
  const float width = preferredWidth(font(), kLongText, style) / 5;
  const TextLayout all = layout(font(), kLongText, style, width, 10000);
  ASSERT_GE(all.lines.size(), 5u);
  EXPECT_EQ(all.visibleCharacterCount, static_cast<int>(utf8Length(kLongText)));

  // One more than the full count, so that the strict comparison also holds in the first round,
  // where all lines fit.
  int previous = all.visibleCharacterCount + 1;
  for (int lines = static_cast<int>(all.lines.size()); lines >= 1; --lines) {
    // Room for exactly this many lines: the steps down to the last line plus that line's own
    // height.
    const float boxHeight = (lines - 1) * lineHeight() + lineHeight();
    const TextLayout l = layout(font(), kLongText, style, width, boxHeight);
    EXPECT_EQ(l.visibleLineCount, lines);
    EXPECT_LT(l.visibleCharacterCount, previous);
    const TextLine& last = all.lines[static_cast<size_t>(lines - 1)];
    // The visible count ends on a whole line: the start of the last line that fits plus its
    // length, taken from the unclipped layout.
    EXPECT_EQ(l.visibleCharacterCount, last.firstChar + last.charCount);
    EXPECT_EQ(visibleCharacterCount(font(), kLongText, style, width, boxHeight), l.visibleCharacterCount);
    previous = l.visibleCharacterCount;
  }
  // One pixel less than a line shows nothing; a line that fits only in part is not counted.
  EXPECT_EQ(visibleCharacterCount(font(), kLongText, style, width, lineHeight() - 1), 0);

  // The overflow test of a two-line box: too wide unwrapped and too tall wrapped, and the
  // characters that fit are fewer than the text has.
  const float twoLines = lineHeight() * 2;
  EXPECT_GT(preferredWidth(font(), kLongText, style), width);
  EXPECT_GT(preferredHeight(font(), kLongText, style, width), twoLines);
  EXPECT_LT(visibleCharacterCount(font(), kLongText, style, width, twoLines), static_cast<int>(utf8Length(kLongText)));
}

TEST_F(TextLayoutTest, EmptyTextAndLineBreaks) {
  const TextStyle style;
  const TextLayout empty = layout(font(), "", style, 100, 100);
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_TRUE(empty.glyphs.empty());
  EXPECT_EQ(empty.visibleCharacterCount, 0);
  EXPECT_EQ(preferredWidth(font(), "", style), 0);
  EXPECT_EQ(preferredHeight(font(), "", style, 100), 0);

  const TextLayout breaks = layout(font(), "ab\n\ncd\n", style, 1000, 1000);
  ASSERT_EQ(breaks.lines.size(), 4u);  // "ab", "", "cd", ""
  EXPECT_EQ(breaks.lines[0].charCount, 3);
  EXPECT_EQ(breaks.lines[1].charCount, 1);
  EXPECT_EQ(breaks.lines[1].width, 0);
  EXPECT_EQ(breaks.visibleCharacterCount, 7);
  // Only a, b, c and d get glyphs; the three line breaks do not.
  EXPECT_EQ(breaks.glyphs.size(), 4u);
  EXPECT_FLOAT_EQ(breaks.height, 4 * lineHeight());
}

TEST_F(TextLayoutTest, AlignmentAndLineSpacingMoveTheLines) {
  const float boxW = 300, boxH = 200;
  const float w = preferredWidth(font(), "Share", TextStyle{});
  struct Case {
    HorizontalAlign h;
    VerticalAlign v;
    float x, top;
  };
  const float h = lineHeight();
  // Left and top put the line at 0, centre and middle at half of the free space, right and bottom
  // at all of it.
  for (const Case& c : {Case{HorizontalAlign::left, VerticalAlign::top, 0, 0},
                        Case{HorizontalAlign::center, VerticalAlign::middle, (boxW - w) / 2, (boxH - h) / 2},
                        Case{HorizontalAlign::right, VerticalAlign::bottom, boxW - w, boxH - h}}) {
    TextStyle style;
    style.horizontal = c.h;
    style.vertical = c.v;
    const TextLayout l = layout(font(), "Share", style, boxW, boxH);
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_FLOAT_EQ(l.lines[0].x, c.x);
    EXPECT_FLOAT_EQ(l.lines[0].top, c.top);
    ASSERT_FALSE(l.glyphs.empty());
    EXPECT_FLOAT_EQ(l.glyphs[0].x, c.x);
    // A glyph is placed by its baseline, which lies the font's ascender below the top of the line.
    EXPECT_FLOAT_EQ(l.glyphs[0].baseline, c.top + font().metrics(14).ascender);
  }
  TextStyle spaced;
  spaced.lineSpacing = 2.0f;
  // Spacing stretches the step between lines but not the last line: two steps of 2h plus h make
  // 5h, and the third line starts at 4h.
  EXPECT_FLOAT_EQ(preferredHeight(font(), "a\nb\nc", spaced, 100), h + 2 * 2 * h);
  const TextLayout l = layout(font(), "a\nb\nc", spaced, 100, 100);
  EXPECT_FLOAT_EQ(l.lines[2].top, 4 * h);
}

TEST_F(TextLayoutTest, CharactersAreCodePoints) {
  const TextStyle style;
  // The literal is split before the e because a hex escape takes in all hex digits that follow,
  // and e is one.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";  // 5 code points in 7 bytes
  const TextLayout l = layout(font(), text, style, 1000, 1000);
  EXPECT_EQ(l.characterCount, 5);
  EXPECT_EQ(l.visibleCharacterCount, 5);
  ASSERT_EQ(l.glyphs.size(), 5u);
  // Index 2 is the third code point; counted in bytes it would still be the start of the same
  // letter, but the next glyph would already be off.
  EXPECT_EQ(l.glyphs[2].codepoint, U'ü');
  // A broken byte is one replacement character, not a failure.
  EXPECT_EQ(layout(font(), "a\xFF" "b", style, 1000, 1000).characterCount, 3);
}

}  // namespace
}  // namespace platform::text
