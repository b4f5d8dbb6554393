// Textures: Texture2D holds a picture in memory and mirrors it on the graphics device.
//
//   auto tex = std::make_shared<platform::render::Texture2D>(256, 256);         // RGBA32, transparent
//   tex->setPixel(10, 20, {255, 0, 0, 255});
//   tex->apply();                                    // upload the change
//   auto img = platform::render::Texture2D::decode(bytes, "announcement image");  // null on bad data (logged)
//   material.setMainTexture(img);
//   tex->readPixels({0, 0, 256, 256}, 0, 0);         // copy from the active render target
//   tex->apply();
//   platform::images::EncodeResult png = tex->encodeToPng();
//
// Pixels are rows top to bottom (as Bitmap). Texture coordinate (0, 0) is the top-left of the
// picture and (1, 1) the bottom-right, as in glTF, for every kind of texture.
// Changes reach the device on apply(); a texture never applied is uploaded when first drawn.
// Share textures with std::shared_ptr; copying a Texture2D copies its pixels into a new texture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/images/codec.h"
#include "platform/images/bitmap.h"
#include "platform/render/rect.h"

namespace platform::render {

namespace gl {
struct TextureGpu;
struct Access;
}  // namespace gl

enum class FilterMode { point, bilinear };
enum class WrapMode { clamp, repeat };

class Texture {
 public:
  virtual ~Texture() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;

  FilterMode filterMode() const { return filter_; }
  void setFilterMode(FilterMode mode);
  WrapMode wrapMode() const { return wrap_; }
  void setWrapMode(WrapMode mode);

 protected:
  Texture() = default;
  Texture(const Texture&) = default;
  Texture& operator=(const Texture&) = default;
  uint64_t samplerVersion_ = 0;

 private:
  friend struct gl::Access;
  FilterMode filter_ = FilterMode::bilinear;
  WrapMode wrap_ = WrapMode::clamp;
};

class Texture2D final : public Texture {
 public:
  // A texture of transparent black pixels. Sizes that are not positive or beyond the decoder's
  // limits (16384 per side, 256 MiB) give an empty texture (logged), which draws as plain white.
  Texture2D(int width, int height, Bitmap::Format format = Bitmap::RGBA32);
  explicit Texture2D(Bitmap image);
  Texture2D(const Texture2D& other);
  Texture2D& operator=(const Texture2D& other);
  ~Texture2D() override;

  // A texture from PNG or JPEG bytes; null when they do not decode, with a warning naming
  // `what` and the reason.
  static std::shared_ptr<Texture2D> decode(std::span<const uint8_t> bytes, std::string_view what,
                                           const images::DecodeLimits& limits = {});

  int width() const override { return image_.width; }
  int height() const override { return image_.height; }
  Bitmap::Format format() const { return image_.format; }
  const Bitmap& image() const { return image_; }

  Rgba8 getPixel(int x, int y) const { return image_.pixel(x, y); }
  void setPixel(int x, int y, Rgba8 color) { image_.setPixel(x, y, color); }
  // Replaces the picture (its size and format may change); apply() to upload.
  void setPixels(Bitmap image);
  // setPixels that hands back the picture it replaces, for its storage to be filled again (a
  // video's next picture): pictures move in and out without a copy.
  Bitmap exchangePixels(Bitmap image);
  void apply();

  // Copies `source` of the active render target of the current device into this texture at
  // (destX, destY), clipped to both. False (logged) when there is no device.
  bool readPixels(RectInt source, int destX, int destY);

  images::EncodeResult encodeToPng() const { return images::encodePng(image_); }

 private:
  friend struct gl::Access;
  Bitmap image_;
  uint64_t version_ = 1;
  mutable std::shared_ptr<gl::TextureGpu> gpu_;
};

}  // namespace platform::render
