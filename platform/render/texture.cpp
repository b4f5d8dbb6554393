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
  if (!refused.empty()) {
    log::warning("texture not made (" + refused + "); it draws as white");
    image_.format = format;
    return;
  }
  image_ = Bitmap::filled(width, height, format, {0, 0, 0, 0});
}

Texture2D::Texture2D(Bitmap image) : image_(std::move(image)) {}

Texture2D::Texture2D(const Texture2D& other) : Texture(other), image_(other.image_) {}

Texture2D& Texture2D::operator=(const Texture2D& other) {
  if (this == &other) return *this;
  Texture::operator=(other);
  image_ = other.image_;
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

void Texture2D::setPixels(Bitmap image) { image_ = std::move(image); }

Bitmap Texture2D::exchangePixels(Bitmap image) {
  std::swap(image_, image);
  return image;
}

void Texture2D::apply() {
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
    for (int x = 0; x < picture.width; ++x) image_.setPixel(destX + x, destY + y, picture.pixel(x, y));
  }
  return true;
}

}  // namespace platform::render
