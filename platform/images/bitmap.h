// A picture in memory: 8-bit channels, rows from top to bottom, no padding between rows.
//
//   platform::Bitmap img = platform::Bitmap::filled(64, 32, platform::Bitmap::RGBA32, {255, 0, 0, 255});
//   img.setPixel(3, 4, {0, 255, 0, 255});
//   platform::Rgba8 p = img.pixel(3, 4);
//
// RGBA32 holds 4 bytes per pixel (red, green, blue, alpha); RGB24 holds 3 (alpha reads as 255).
// Pixel access outside the picture is ignored on writes and reads as transparent black.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

using Rgba8 = std::array<uint8_t, 4>;

struct Bitmap {
  enum Format { RGBA32, RGB24 };

  int width = 0;
  int height = 0;
  Format format = RGBA32;
  std::vector<uint8_t> pixels;  // rows top to bottom, width * channels bytes each

  static int channels(Format format) { return format == RGBA32 ? 4 : 3; }
  int channels() const { return channels(format); }
  size_t rowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels()); }
  // True when the sizes are positive and the pixel buffer has exactly the bytes they need.
  bool valid() const;

  // A picture of the given size with every pixel set to `color` (nothing when a size is not positive).
  static Bitmap filled(int width, int height, Format format, Rgba8 color = {0, 0, 0, 0});

  Rgba8 pixel(int x, int y) const;
  void setPixel(int x, int y, Rgba8 color);

  // The same picture in another format: RGB24 drops alpha, RGBA32 gains alpha 255.
  Bitmap converted(Format to) const;
  // Rows in the opposite order (graphics read-backs arrive bottom row first).
  void flipRows();
};

}  // namespace platform
