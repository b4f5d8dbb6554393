/*
 * Keeps pictures in memory or on the graphics device and tracks when the two differ. Texture2D
 * edits change only image_; apply() then raises version_ and passes the texture to gl::Access,
 * while filter and wrap changes raise samplerVersion_ instead. PlanarTexture holds no pixels:
 * upload() sends the planes to the current device and records their size and colour kind, from
 * which conversion() builds the matrix to RGB.
 */
#include "platform/render/texture.h"

#include <algorithm>
#include <cstring>
#include "platform/render/device.h"
#include "platform/render/gl/backend.h"
#include "platform/render/mesh.h"
#include "platform/render/render_texture.h"
#include "platform/runtime/log.h"

namespace platform::render {

// --- Texture

void Texture::setFilterMode(FilterMode mode) {
  if (filter_ == mode) return;
  filter_ = mode;
  ++samplerVersion_;
}

void Texture::setWrapMode(WrapMode mode) {
  if (wrap_ == mode) return;
  wrap_ = mode;
  ++samplerVersion_;
}

// --- Texture2D

Texture2D::Texture2D(int width, int height, Bitmap::Format format) {
  // Sizes may come from outside (a video's frame size), so they pass the same limits as files.
  const std::string refused = images::checkSize(width, height, Bitmap::channels(format), images::DecodeLimits{});
  // A refused size leaves image_ empty but for its format, so width() and height() are 0 and no
  // exception reaches the caller.
  if (!refused.empty()) {
    log::warning("texture not made (" + refused + "); it draws as white");
    image_.format = format;
    return;
  }
  image_ = Bitmap::filled(width, height, format, {0, 0, 0, 0});
}

Texture2D::Texture2D(Bitmap image) : image_(std::move(image)) {}

// gpu_ is left out on purpose: copying the pointer would make both textures share one device
// texture, though their pixels can change separately.
Texture2D::Texture2D(const Texture2D& other) : Texture(other), image_(other.image_), shownWidth_(other.shownWidth_) {}

Texture2D& Texture2D::operator=(const Texture2D& other) {
  if (this == &other) return *this;
  Texture::operator=(other);
  image_ = other.image_;
  shownWidth_ = other.shownWidth_;
  // This texture keeps its own gpu_, which was made from the old pixels, so the version has to
  // move on.
  ++version_;
  ++samplerVersion_;
  return *this;
}

Texture2D::~Texture2D() = default;

std::shared_ptr<Texture2D> Texture2D::decode(std::span<const uint8_t> bytes, std::string_view what,
                                             const images::DecodeLimits& limits) {
  images::DecodeResult result = images::decode(bytes, limits);
  if (!result) {
    log::warning("image refused (" + std::string(what) + "): " + result.error);
    return nullptr;
  }
  return std::make_shared<Texture2D>(std::move(*result.value));
}

void Texture2D::setPixels(Bitmap image) { setPixels(std::move(image), 0); }

void Texture2D::setPixels(Bitmap image, int shownWidth) { exchangePixels(std::move(image), shownWidth); }

Bitmap Texture2D::exchangePixels(Bitmap image) { return exchangePixels(std::move(image), 0); }

Bitmap Texture2D::exchangePixels(Bitmap image, int shownWidth) {
  // After the swap image_ is the new picture and image the old one, so the width test below is
  // against the new rows. With 1088 columns, a shownWidth of 1080 is kept, while 1088 or 0 is
  // stored as 0. version_ is untouched until apply().
  std::swap(image_, image);
  // Padding only ever narrows the picture; anything else means the rows are the picture.
  shownWidth_ = shownWidth > 0 && shownWidth < image_.width ? shownWidth : 0;
  return image;
}

images::EncodeResult Texture2D::encodeToPng() const {
  // Unpadded rows can be encoded as they are. Otherwise the shown part of each row is copied
  // first: with 1088 columns held and 1080 shown, each step through the source passes over 8
  // columns that must not reach the PNG.
  if (shownWidth_ == 0) return images::encodePng(image_);
  Bitmap picture = Bitmap::filled(width(), height(), image_.format);
  const std::size_t row = picture.rowBytes();
  for (int y = 0; y < height(); ++y) {
    std::memcpy(picture.pixels.data() + row * static_cast<std::size_t>(y),
                image_.pixels.data() + image_.rowBytes() * static_cast<std::size_t>(y), row);
  }
  return images::encodePng(picture);
}

void Texture2D::apply() {
  // Raised before the device is looked up, so the change is still recorded when there is no device
  // or it cannot be used.
  ++version_;
  if (Device* device = Device::current()) {
    gl::DeviceState& state = device->state();
    if (!state.use()) return;
    bool flip = false;
    gl::Access::texture(state, *this, &flip);
  }
}

bool Texture2D::readPixels(RectInt source, int destX, int destY) {
  Device* device = Device::current();
  if (!device) {
    log::warning("no graphics device: nothing to read into the texture");
    return false;
  }
  Bitmap picture = device->readPixels(source);
  for (int y = 0; y < picture.height; ++y) {
    // setPixel ignores columns at or beyond width(), so padding is not written. Only memory
    // changes here; apply() is still needed to upload it.
    for (int x = 0; x < picture.width; ++x) setPixel(destX + x, destY + y, picture.pixel(x, y));
  }
  return true;
}

// --- PlanarTexture

PlanarTexture::PlanarTexture() = default;
PlanarTexture::~PlanarTexture() = default;

bool PlanarTexture::upload(std::span<const Plane> planes, Colours colours) {
  if (planes.size() != 3 && planes.size() != 4) {
    log::warning("video picture of " + std::to_string(planes.size()) + " planes not shown");
    return false;
  }
  Device* device = Device::current();
  if (!device) return false;
  gl::DeviceState& state = device->state();
  if (!state.use()) return false;
  if (!gl::Access::uploadPlanes(state, *this, planes)) return false;
  // Recorded only once the upload has succeeded, so a failed one leaves the size, plane count and
  // colours of the picture before it.
  width_ = planes[0].width;
  height_ = planes[0].height;
  planeCount_ = static_cast<int>(planes.size());
  colours_ = colours;
  return true;
}

std::array<float, 16> PlanarTexture::conversion() const {
  const float kr = colours_.bt709 ? 0.2126f : 0.299f;
  const float kb = colours_.bt709 ? 0.0722f : 0.114f;
  // The three luma weights sum to 1, and the chroma factors follow from them. For BT.601, kg is
  // 0.587, which gives rv 1.402, bu 1.772, gu about 0.344 and gv about 0.714.
  const float kg = 1.0f - kr - kb;
  const float rv = 2.0f * (1.0f - kr);
  const float bu = 2.0f * (1.0f - kb);
  const float gu = 2.0f * kb * (1.0f - kb) / kg;
  const float gv = 2.0f * kr * (1.0f - kr) / kg;
  // Video levels put black at 16 and white at 235, chroma between 16 and 240.
  const float ys = colours_.fullRange ? 1.0f : 255.0f / 219.0f;
  const float cs = colours_.fullRange ? 1.0f : 255.0f / 224.0f;
  const float yo = colours_.fullRange ? 0.0f : 16.0f / 255.0f;
  // Chroma is stored around 128, so the offset column takes that centre off again. At video
  // levels, luma 16 with both chromas at 128 comes out as 0 in all three channels, and luma 235 as
  // 1.
  const float co = 128.0f / 255.0f;
  return {
      ys, ys, ys, 0,                                                   // y
      0, -gu * cs, bu * cs, 0,                                         // cb
      rv * cs, -gv * cs, 0, 0,                                         // cr
      -ys * yo - rv * cs * co, -ys * yo + (gu + gv) * cs * co, -ys * yo - bu * cs * co, 1,  // offset
  };
}

}  // namespace platform::render
