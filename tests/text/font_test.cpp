/*
 * Checks font loading, metrics and glyph bitmaps against the bundled font files. Fonts come from a
 * path or from bytes, and a failed load gives a null pointer and a reason in the error string. The
 * size tests compare the same glyph at 12 and 48 pixels rather than fixing exact values, so
 * rounding in the rasterizer does not upset them.
 */
#include "platform/text/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <numeric>

namespace platform::text {
namespace {

const std::filesystem::path kAssets = std::filesystem::path(QIRO_SOURCE_DIR) / "assets";

// A failed load is recorded here but null is still returned, so callers need their own ASSERT
// before using the font.
std::shared_ptr<Font> defaultFont() {
  std::string error;
  auto font = Font::load(Font::defaultPath(kAssets), &error);
  EXPECT_TRUE(font) << error;
  return font;
}

// Sums the pixel values, so anything above 0 means the glyph left some ink. The int start value
// keeps the sum from wrapping at 255.
int coverage(const GlyphBitmap& g) { return std::accumulate(g.pixels.begin(), g.pixels.end(), 0); }

TEST(Font, BundledFontsLoadAndUnusableFilesAreRefused) {
  std::string error;
  auto regular = Font::load(Font::defaultPath(kAssets), &error);
  ASSERT_TRUE(regular) << error;
  auto bold = Font::load(Font::boldPath(kAssets), &error);
  ASSERT_TRUE(bold) << error;
  EXPECT_EQ(regular->familyName(), "DejaVu Sans");
  EXPECT_EQ(bold->styleName(), "Bold");
  EXPECT_NE(regular->id(), bold->id());

  struct Case {
    const char* name;
    std::function<std::shared_ptr<Font>(std::string*)> open;
    const char* errorPart;
  };
  const std::vector<Case> cases = {
      {"missing file", [](std::string* e) { return Font::load(kAssets / "fonts" / "NoSuchFont.ttf", e); },
       "NoSuchFont.ttf"},
      {"empty bytes", [](std::string* e) { return Font::fromBytes({}, e); }, "empty"},
      {"not a font", [](std::string* e) { return Font::fromBytes(std::vector<uint8_t>(500, 0x42), e); },
       "not a usable font"},
      {"a font cut short", [](std::string* e) {
         // Only the first 64 bytes of a real font: the beginning is genuine, but the data it
         // refers to is absent.
         std::ifstream in(Font::defaultPath(kAssets), std::ios::binary);
         std::vector<uint8_t> bytes(64);
         in.read(reinterpret_cast<char*>(bytes.data()), 64);
         return Font::fromBytes(bytes, e);
       }, "font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_FALSE(c.open(&reason));
    EXPECT_NE(reason.find(c.errorPart), std::string::npos) << reason;
  }
}

TEST(Font, MetricsAndGlyphsScaleWithThePixelSize) {
  auto font = defaultFont();
  ASSERT_TRUE(font);
  const FontMetrics small = font->metrics(12);
  const FontMetrics large = font->metrics(48);
  EXPECT_GT(small.ascender, 0);
  EXPECT_LT(small.descender, 0);
  // 48 / 12 gives 4; the tolerance allows for metrics rounded at the small size.
  EXPECT_NEAR(large.lineHeight / small.lineHeight, 4.0f, 0.35f);
  EXPECT_GT(font->advance(U'W', 48), font->advance(U'i', 48));

  const GlyphBitmap a12 = font->rasterize(U'A', 12);
  const GlyphBitmap a48 = font->rasterize(U'A', 48);
  EXPECT_GT(a48.width, 2 * a12.width);
  EXPECT_GT(a48.height, 2 * a12.height);
  EXPECT_EQ(a48.pixels.size(), static_cast<size_t>(a48.width * a48.height));
  EXPECT_GT(coverage(a48), 0);
  // The capital sits on the baseline: its bitmap top is about the cap height above it.
  EXPECT_NEAR(a48.top, a48.height, 2);
  EXPECT_GT(a48.advance, 0);

  const GlyphBitmap space = font->rasterize(U' ', 48);
  // A space has no bitmap yet still moves the pen.
  EXPECT_EQ(space.width, 0);
  EXPECT_GT(space.advance, 0);
}

TEST(Font, OutOfRangeSizesAndMissingGlyphsDoNotFail) {
  auto font = defaultFont();
  ASSERT_TRUE(font);
  // Sizes are clamped: 0 acts as 1, and 100000 acts as kMaxPixelSize.
  EXPECT_EQ(font->advance(U'a', 0), font->advance(U'a', 1));
  EXPECT_EQ(font->advance(U'a', 100000), font->advance(U'a', kMaxPixelSize));
  EXPECT_FALSE(font->hasGlyph(U'\U0010FFFD'));
  const GlyphBitmap missing = font->rasterize(U'\U0010FFFD', 20);
  EXPECT_GT(missing.advance, 0);  // drawn as the font's missing-glyph box
}

}  // namespace
}  // namespace platform::text
