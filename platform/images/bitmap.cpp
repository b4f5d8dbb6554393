/*
 * Creates, reads, edits, converts and flips pictures kept in one tightly packed byte buffer. The
 * fields are public and can disagree with each other, so the methods that work on existing pixels
 * check valid() before they index the buffer.
 */
#include "platform/images/bitmap.h"

#include <algorithm>
#include <cstring>

namespace platform {

bool Bitmap::valid() const {
  // The sign tests come first because rowBytes() casts to size_t, where a negative size would
  // become huge. A 64x32 RGBA32 picture needs 64 * 4 * 32 = 8192 bytes.
  return width > 0 && height > 0 && pixels.size() == rowBytes() * static_cast<size_t>(height);
}

Bitmap Bitmap::filled(int width, int height, Format format, Rgba8 color) {
  Bitmap image;
  image.format = format;
  if (width <= 0 || height <= 0) return image;
  image.width = width;
  image.height = height;
  const int n = channels(format);
  image.pixels.resize(image.rowBytes() * static_cast<size_t>(height));
  for (size_t i = 0; i < image.pixels.size(); i += static_cast<size_t>(n)) {
    // Copies as many bytes as the format has channels, so RGB24 leaves out the colour's alpha.
    std::memcpy(&image.pixels[i], color.data(), static_cast<size_t>(n));
  }
  return image;
}

Rgba8 Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height || !valid()) return {0, 0, 0, 0};
  // In a 64x32 RGBA32 picture, pixel (3, 4) starts at 4 * 256 + 3 * 4 = 1036.
  const uint8_t* p = &pixels[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * channels()];
  return {p[0], p[1], p[2], format == RGBA32 ? p[3] : uint8_t{255}};
}

void Bitmap::setPixel(int x, int y, Rgba8 color) {
  if (x < 0 || y < 0 || x >= width || y >= height || !valid()) return;
  uint8_t* p = &pixels[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * channels()];
  std::memcpy(p, color.data(), static_cast<size_t>(channels()));
}

Bitmap Bitmap::converted(Format to) const {
  if (to == format) return *this;
  Bitmap out;
  out.width = width;
  out.height = height;
  out.format = to;
  // A picture that is not valid converts to one with the same sizes and no pixels, which is not
  // valid either.
  if (!valid()) return out;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.pixels.resize(count * static_cast<size_t>(channels(to)));
  const uint8_t* src = pixels.data();
  uint8_t* dst = out.pixels.data();
  // The formats differ by now, so a target of RGB24 means a source of 4 bytes per pixel, and the
  // other branch the reverse.
  if (to == RGB24) {
    for (size_t i = 0; i < count; ++i, src += 4, dst += 3) std::memcpy(dst, src, 3);
  } else {
    for (size_t i = 0; i < count; ++i, src += 3, dst += 4) {
      std::memcpy(dst, src, 3);
      dst[3] = 255;
    }
  }
  return out;
}

void Bitmap::flipRows() {
  if (!valid()) return;
  const size_t row = rowBytes();
  std::vector<uint8_t> scratch(row);
  // The two indexes meet in the middle: with height 5, rows 0 and 4 and rows 1 and 3 change
  // places, and row 2 stays.
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = &pixels[static_cast<size_t>(top) * row];
    uint8_t* b = &pixels[static_cast<size_t>(bottom) * row];
    std::memcpy(scratch.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, scratch.data(), row);
  }
}

}  // namespace platform
