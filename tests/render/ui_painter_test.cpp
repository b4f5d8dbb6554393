// The interface painter: rectangles on exact pixels, sprites, clipping and text.
#include <gtest/gtest.h>

#include "platform/render/ui_painter.h"
#include "render_fixture.h"

namespace platform::render {
namespace {

using namespace testing;

// Draws with a UiPainter onto a screen cleared to black and checks the pixels read back. Draw
// calls go between begin() and end(), and the screen is read after end(). Pixel positions count
// from the top left, for the painter and the screenshots alike. What was drawn stays on the screen
// until the renderer draws an empty camera view again, so tests that compare several drawings
// clear it in between. The font loaded in SetUp serves the text tests.
class UiPainterTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be checked here before the
    // device is used.
    if (IsSkipped()) return;
    std::string error;
    font_ = text::Font::load(text::Font::defaultPath(assetFolder()), &error);
    ASSERT_TRUE(font_) << error;
    renderer().render(flatCamera({0, 0, 0, 1}), {});  // black screen
  }

  // Pixels brighter than the black background, inside and outside `box`.
  static std::pair<int, int> litInsideAndOutside(const Bitmap& shot, const RectF& box) {
    int inside = 0, outside = 0;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        // Only the red channel is looked at, so callers draw in white or red; green or blue shapes
        // would not be counted.
        if (shot.pixel(x, y)[0] < 16) continue;
        // The right and bottom edges are exclusive: a box at x 20 with width 20 holds columns
        // 20..39.
        const bool in = x >= box.x && x < box.right() && y >= box.y && y < box.bottom();
        (in ? inside : outside)++;
      }
    }
    return {inside, outside};
  }

  std::shared_ptr<text::Font> font_;
};

TEST_F(UiPainterTest, RectanglesCoverExactlyTheirPixelsAndBlend) {
  UiPainter painter(device());
  painter.begin();
  // Covers columns 10..39 and rows 20..24. The checks below take two opposite corner pixels and a
  // pixel just beyond each of the four sides.
  painter.fillRect({10, 20, 30, 5}, {1, 0, 0, 1});
  painter.fillRect({0, 40, 64, 10}, {1, 1, 1, 0.5f});
  painter.end();
  const Bitmap shot = device().readScreen();
  EXPECT_TRUE(closeTo(shot.pixel(10, 20), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(39, 24), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(9, 20), kBlack));
  EXPECT_TRUE(closeTo(shot.pixel(40, 24), kBlack));
  EXPECT_TRUE(closeTo(shot.pixel(10, 19), kBlack));
  EXPECT_TRUE(closeTo(shot.pixel(10, 25), kBlack));
  // White at half opacity over black gives 127.5, so the tolerance allows for rounding either way.
  EXPECT_TRUE(closeTo(shot.pixel(32, 45), {128, 128, 128, 255}, 2));
}

TEST_F(UiPainterTest, SpritesShowTheirPictureUprightAndTinted) {
  auto picture = texture(2, 2, {kRed, kGreen, kBlue, kWhite});
  UiPainter painter(device());
  painter.begin();
  painter.drawImage({0, 0, 32, 32}, picture);
  painter.drawImage({32, 32, 32, 32}, picture, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f});  // bottom-right texel only
  painter.drawImage({32, 0, 32, 32}, nullptr, {0, 1, 1, 1});  // no texture: the tint alone
  painter.end();
  const Bitmap shot = device().readScreen();
  // The 2 x 2 picture is stretched to 32 x 32, so each texel covers 16 pixels; 8 and 24 are the
  // middles, where blending with neighbours hardly matters.
  EXPECT_TRUE(closeTo(shot.pixel(8, 8), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(24, 8), kGreen));
  EXPECT_TRUE(closeTo(shot.pixel(8, 24), kBlue));
  EXPECT_TRUE(closeTo(shot.pixel(24, 24), kWhite));
  EXPECT_TRUE(closeTo(shot.pixel(40, 40), kWhite));
  EXPECT_TRUE(closeTo(shot.pixel(40, 8), {0, 255, 255, 255}));
}

// 8x4 luma, 4x2 chroma (4:2:0), optionally alpha: the left half one colour, the right another.
std::shared_ptr<PlanarTexture> planarPicture(std::array<uint8_t, 3> left, std::array<uint8_t, 3> right,
                                             PlanarTexture::Colours colours, int alphaLeft = -1) {
  // `left` and `right` hold luma, Cb and Cr in that order. Alpha starts opaque, and only the left
  // half is ever changed.
  std::vector<uint8_t> y(8 * 4), cb(4 * 2), cr(4 * 2), a(8 * 4, 255);
  for (int row = 0; row < 4; ++row) {
    for (int x = 0; x < 8; ++x) {
      y[static_cast<size_t>(row * 8 + x)] = x < 4 ? left[0] : right[0];
      if (x < 4 && alphaLeft >= 0) a[static_cast<size_t>(row * 8 + x)] = static_cast<uint8_t>(alphaLeft);
    }
  }
  // The chroma planes have half the size each way, so their colour changes at x = 2 where the luma
  // changes at x = 4.
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 4; ++x) {
      cb[static_cast<size_t>(row * 4 + x)] = x < 2 ? left[1] : right[1];
      cr[static_cast<size_t>(row * 4 + x)] = x < 2 ? left[2] : right[2];
    }
  }
  const PlanarTexture::Plane planes[4] = {{y.data(), 8, 8, 4}, {cb.data(), 4, 4, 2}, {cr.data(), 4, 4, 2}, {a.data(), 8, 8, 4}};
  auto picture = std::make_shared<PlanarTexture>();
  // A negative alphaLeft passes three planes and leaves the alpha plane out altogether. The planes
  // point into the local vectors, so upload() has to take the bytes before this function returns.
  if (!picture->upload(std::span(planes, alphaLeft >= 0 ? 4 : 3), colours)) return nullptr;
  return picture;
}

TEST_F(UiPainterTest, VideoPicturesInPlanesShowInTheStreamsColours) {
  // Each picture with its own matrix and levels in one pass, between ordinary sprites, and one
  // with an alpha plane blending over what is below.
  auto bt709 = planarPicture({63, 102, 240}, {32, 240, 118}, {.bt709 = true});          // red | blue
  auto full = planarPicture({255, 128, 128}, {0, 128, 128}, {.fullRange = true});        // white | black
  auto halfClear = planarPicture({81, 90, 240}, {41, 240, 110}, {}, 128);                // BT.601 red (half alpha) | blue
  ASSERT_TRUE(bt709 && full && halfClear);
  auto sprite = texture(1, 1, {kGreen});
  UiPainter painter(device());
  painter.begin();
  painter.drawImage({0, 0, 32, 16}, bt709);
  painter.drawImage({32, 0, 32, 16}, sprite);
  painter.drawImage({0, 16, 32, 16}, full);
  // A white ground for the half-transparent picture: over it red stays 255 while green and blue
  // come out near 128. Over black the result would be a dark red instead.
  painter.fillRect({0, 32, 64, 16}, {1, 1, 1, 1});
  painter.drawImage({0, 32, 64, 16}, halfClear);
  painter.drawImage({0, 48, 32, 16}, sprite, {1, 1, 1, 0.5f});
  painter.end();
  const Bitmap shot = device().readScreen();
  // The samples keep well away from the seam between the halves, at x = 16 here and x = 32 in the
  // wide picture, where scaled-up chroma may mix the two colours.
  EXPECT_TRUE(closeTo(shot.pixel(4, 8), kRed, 3));
  EXPECT_TRUE(closeTo(shot.pixel(28, 8), kBlue, 3));
  EXPECT_TRUE(closeTo(shot.pixel(48, 8), kGreen)) << "a sprite after a planar picture is its own colour";
  EXPECT_TRUE(closeTo(shot.pixel(4, 24), kWhite, 3));
  EXPECT_TRUE(closeTo(shot.pixel(28, 24), kBlack, 3));
  EXPECT_TRUE(closeTo(shot.pixel(8, 40), {255, 128, 128, 255}, 4)) << "half-transparent red over white";
  EXPECT_TRUE(closeTo(shot.pixel(56, 40), kBlue, 3));
  EXPECT_TRUE(closeTo(shot.pixel(8, 56), {0, 128, 0, 255}, 2)) << "half-transparent green over black";
  // Switching between planar pictures and sprites must not leave a graphics error behind, which
  // the pixels alone might not show.
  EXPECT_EQ(device().takeErrors(), "");
}

TEST_F(UiPainterTest, TextPutsGlyphPixelsInsideItsBoxOnly) {
  const RectF box{6, 10, 52, 20};
  text::TextStyle style;
  style.pixelSize = 14;
  UiPainter painter(device());
  painter.begin();
  // Far too long for a box of 52 x 20 pixels at this size, so both the wrapping and the dropping
  // of lines are put to work.
  painter.drawText(*font_, "Share it now with everyone you know", box, style, {1, 1, 1, 1});
  painter.end();
  auto [inside, outside] = litInsideAndOutside(device().readScreen(), box);
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0) << "a wrapped text keeps to its box; lines that do not fit are not drawn";

  // Centred in a box at the bottom, the same word moves there.
  renderer().render(flatCamera({0, 0, 0, 1}), {});
  style.horizontal = text::HorizontalAlign::center;
  style.vertical = text::VerticalAlign::bottom;
  const RectF low{0, 40, 64, 24};
  painter.begin();
  painter.drawText(*font_, "Hi", low, style, {1, 1, 1, 1});
  painter.end();
  auto [low_inside, low_outside] = litInsideAndOutside(device().readScreen(), low);
  EXPECT_GT(low_inside, 10);
  EXPECT_EQ(low_outside, 0);
}

TEST_F(UiPainterTest, ClipRectanglesNestAndCutDrawing) {
  LogCapture log;
  UiPainter painter(device());
  painter.begin();
  painter.pushClip({0, 0, 40, 64});
  painter.pushClip({20, 10, 44, 20});  // cut to x 20..40, y 10..30
  painter.fillRect({0, 0, 64, 64}, {1, 1, 1, 1});
  // Brings the outer clip back, x 0..40 over the full height, rather than removing clipping
  // altogether.
  painter.popClip();
  painter.fillRect({0, 50, 64, 4}, {1, 0, 0, 1});  // only the outer clip applies
  painter.popClip();
  painter.popClip();  // one too many: logged, harmless
  painter.end();
  EXPECT_TRUE(log.contains("clip removed that was never set"));
  auto [inside, outside] = litInsideAndOutside(device().readScreen(), {20, 10, 20, 20});
  // The white fill is cut to the inner clip, 20 x 20 = 400 pixels. The red bar in rows 50..53 is
  // cut only by the outer one, which leaves 40 * 4 = 160 pixels outside the box.
  EXPECT_EQ(inside, 400);
  EXPECT_EQ(outside, 40 * 4);
  const Bitmap shot = device().readScreen();
  EXPECT_TRUE(closeTo(shot.pixel(39, 51), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(40, 51), kBlack));
}

TEST_F(UiPainterTest, TextStaysRightAfterTheGlyphAtlasOverflows) {
  text::TextStyle small;
  const RectF box{4, 20, 60, 30};
  auto drawSmall = [&](UiPainter& painter) {
    renderer().render(flatCamera({0, 0, 0, 1}), {});
    painter.begin();
    painter.drawText(*font_, "Hi there", box, small, {1, 1, 1, 1});
    painter.end();
    return device().readScreen();
  };
  UiPainter fresh(device());
  // The reference comes from a painter that has drawn nothing else, so its atlas has never been
  // full.
  const Bitmap expected = drawSmall(fresh);

  // Large glyphs fill the atlas several times over; each size must still reach the screen.
  UiPainter painter(device());
  // Puts the small glyphs into this painter's atlas before the large ones push it over. If it kept
  // their old places afterwards, the last drawing would show the wrong pixels.
  drawSmall(painter);
  text::TextStyle large;
  // The large text is much bigger than the box, so neither wrapping nor the box height may keep it
  // from being drawn.
  large.wrap = false;
  large.verticalOverflow = text::VerticalOverflow::overflow;
  for (int size = 100; size <= 400; size += 30) {
    SCOPED_TRACE(size);
    renderer().render(flatCamera({0, 0, 0, 1}), {});
    large.pixelSize = size;
    // The W's top-left corner (the start of its left arm) at the screen's top-left corner.
    const float ascender = font_->metrics(size).ascender;
    const text::GlyphBitmap w = font_->rasterize(U'W', size);
    painter.begin();
    // The baseline lies one ascender below the top of the box and the W rises w.top above it, so
    // this offset puts its top at row 0. With an ascender of 95 and a top of 72, say, the box
    // starts at -23 and the baseline is at 72.
    painter.drawText(*font_, "WMQ@&%#", {static_cast<float>(-w.left), w.top - ascender, 64, 1000}, large,
                     {1, 1, 1, 1});
    painter.end();
    auto [lit, unused] = litInsideAndOutside(device().readScreen(), {0, 0, 64, 64});
    EXPECT_GT(lit, 200);
  }
  const Bitmap after = drawSmall(painter);
  // Compared byte for byte without tolerance: the same text must give the same picture whatever
  // the atlas went through.
  EXPECT_EQ(after.pixels, expected.pixels) << "glyphs drawn after the atlas started over differ";
}

}  // namespace
}  // namespace platform::render
