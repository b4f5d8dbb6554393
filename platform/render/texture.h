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

#include <array>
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
struct PlanesGpu;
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

  int width() const override { return shownWidth_ > 0 ? shownWidth_ : image_.width; }
  int height() const override { return image_.height; }
  Bitmap::Format format() const { return image_.format; }
  // The pixels held; wider than width() when the picture came with padded rows (see setPixels).
  const Bitmap& image() const { return image_; }

  Rgba8 getPixel(int x, int y) const { return x < width() ? image_.pixel(x, y) : Rgba8{0, 0, 0, 0}; }
  void setPixel(int x, int y, Rgba8 color) {
    if (x < width()) image_.setPixel(x, y, color);
  }
  // Replaces the picture (its size and format may change); apply() to upload.
  void setPixels(Bitmap image);
  // A picture whose rows are padded (a video converter writes whole blocks of a row): `image`
  // holds the padded rows, and only its first `shownWidth` columns are the picture. The padding
  // stays where it is: the upload skips it, so the rows need no repacking.
  void setPixels(Bitmap image, int shownWidth);
  // setPixels that hands back the picture it replaces, for its storage to be filled again (a
  // video's next picture): pictures move in and out without a copy.
  Bitmap exchangePixels(Bitmap image);
  Bitmap exchangePixels(Bitmap image, int shownWidth);
  void apply();

  // Copies `source` of the active render target of the current device into this texture at
  // (destX, destY), clipped to both. False (logged) when there is no device.
  bool readPixels(RectInt source, int destX, int destY);

  images::EncodeResult encodeToPng() const;

 private:
  friend struct gl::Access;
  Bitmap image_;
  int shownWidth_ = 0;  // 0: every column of image_
  uint64_t version_ = 1;
  mutable std::shared_ptr<gl::TextureGpu> gpu_;
};

// A video picture on the device in the decoder's planar YUV layout: luma, two chroma planes (of
// any subsampling) and optionally alpha, each a one-channel device texture. Shaders that know it
// (the video looks) turn it into RGB, sampling `<name>` for luma, `<name>_U`, `<name>_V` and
// `<name>_A` for the other planes, with `<name>_Planes` (0 for an ordinary texture, else 3 or 4)
// and the conversion matrix `<name>_YUV`. Nothing is kept in memory: upload() sends the planes
// straight from where they lie to the current device, so without a device it shows nothing;
// bound to a shader that does not know it, it draws as its luma.
//
//   auto picture = std::make_shared<platform::render::PlanarTexture>();
//   picture->upload(planes, {.bt709 = false, .fullRange = false});   // each new video picture
//   material.setMainTexture(picture);
class PlanarTexture final : public Texture {
 public:
  struct Plane {
    const uint8_t* data = nullptr;
    int stride = 0;  // bytes from one row to the next
    int width = 0;
    int height = 0;
  };
  struct Colours {
    bool bt709 = false;      // else BT.601
    bool fullRange = false;  // else video levels (luma 16-235, chroma 16-240)
  };

  PlanarTexture();
  ~PlanarTexture() override;
  PlanarTexture(const PlanarTexture&) = delete;
  PlanarTexture& operator=(const PlanarTexture&) = delete;

  // Three planes (Y, Cb, Cr) or four (with A); the first plane's size is the picture's. False
  // (logged once) when the planes do not fit together or the device has no room; false without
  // a device.
  bool upload(std::span<const Plane> planes, Colours colours);

  int width() const override { return width_; }
  int height() const override { return height_; }
  int planeCount() const { return planeCount_; }
  // Column-major 4x4: rgb = M * (y, cb, cr, 1), each component as stored in 0..1.
  std::array<float, 16> conversion() const;

 private:
  friend struct gl::Access;
  int width_ = 0;
  int height_ = 0;
  int planeCount_ = 0;
  Colours colours_;
  std::shared_ptr<gl::PlanesGpu> gpu_;
};

}  // namespace platform::render
