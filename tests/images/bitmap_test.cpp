/*
 * Checks that Bitmap keeps its pixel buffer and its stated size in step, on small pictures whose
 * bytes can be counted by hand. Reads outside the picture give zeros, writes there do nothing, and
 * a buffer that does not match the size makes the picture invalid.
 */
#include "platform/images/bitmap.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Bitmap, PixelAccessStaysInsideThePicture) {
  Bitmap image = Bitmap::filled(3, 2, Bitmap::RGBA32, {1, 2, 3, 4});
  image.setPixel(2, 1, {9, 8, 7, 6});
  image.setPixel(3, 0, {50, 50, 50, 50});   // outside: ignored
  image.setPixel(-1, 0, {50, 50, 50, 50});  // outside: ignored
  EXPECT_EQ(image.pixel(2, 1), (Rgba8{9, 8, 7, 6}));
  EXPECT_EQ(image.pixel(0, 0), (Rgba8{1, 2, 3, 4}));
  EXPECT_EQ(image.pixel(0, 2), (Rgba8{0, 0, 0, 0}));
  EXPECT_EQ(image.pixels.size(), 3u * 2u * 4u);
}

TEST(Bitmap, ConversionKeepsColourAndFillsAlpha) {
  Bitmap rgba = Bitmap::filled(2, 2, Bitmap::RGBA32, {10, 20, 30, 40});
  Bitmap rgb = rgba.converted(Bitmap::RGB24);
  ASSERT_TRUE(rgb.valid());
  EXPECT_EQ(rgb.pixels.size(), 12u);
  // RGB24 has no room for alpha, so the 40 is lost: it reads as 255 here and stays 255 after
  // converting back.
  EXPECT_EQ(rgb.pixel(1, 1), (Rgba8{10, 20, 30, 255}));
  EXPECT_EQ(rgb.converted(Bitmap::RGBA32).pixel(0, 1), (Rgba8{10, 20, 30, 255}));
}

TEST(Bitmap, FlipRowsReversesRowOrderOnly) {
  Bitmap image = Bitmap::filled(2, 3, Bitmap::RGB24);
  // The row number goes into red on the left and green on the right, so swapped columns would show
  // as well as wrong rows.
  for (int y = 0; y < 3; ++y) {
    image.setPixel(0, y, {static_cast<uint8_t>(y), 0, 0, 255});
    image.setPixel(1, y, {0, static_cast<uint8_t>(y), 0, 255});
  }
  image.flipRows();
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(image.pixel(0, y)[0], 2 - y);
    EXPECT_EQ(image.pixel(1, y)[1], 2 - y);
  }
}

TEST(Bitmap, InvalidSizesGiveAnEmptyPicture) {
  EXPECT_FALSE(Bitmap::filled(0, 5, Bitmap::RGBA32).valid());
  EXPECT_TRUE(Bitmap::filled(-3, 5, Bitmap::RGBA32).pixels.empty());
  Bitmap broken;
  broken.width = 4;
  broken.height = 4;
  broken.pixels.resize(10);  // too short for its size
  EXPECT_FALSE(broken.valid());
  // Width and height alone would allow this read; the short buffer must be noticed too.
  EXPECT_EQ(broken.pixel(0, 0), (Rgba8{0, 0, 0, 0}));
}

}  // namespace
}  // namespace platform
