// An off-screen render target: 8-bit RGBA colour plus an optional depth buffer, usable as a
// camera target, as the active target and as a texture in materials and the UI.
//
//   auto rt = std::make_shared<platform::render::RenderTexture>(screen.width, screen.height, 24);
//   auto previous = device.activeTarget();
//   device.setActiveTarget(rt);
//   ... render ...
//   device.setActiveTarget(previous);
//   rt->release();
//
// The device objects are made on first use (or by create()) on the current device and freed by
// release() or the destructor. depthBits is 0 (none), 16 or 24 (other values give 24).
#pragma once

#include <memory>

#include "platform/render/texture.h"

namespace platform::render {

namespace gl {
struct RenderTargetGpu;
}

class RenderTexture final : public Texture {
 public:
  RenderTexture(int width, int height, int depthBits = 24);
  ~RenderTexture() override;
  RenderTexture(const RenderTexture&) = delete;
  RenderTexture& operator=(const RenderTexture&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  int depthBits() const { return depthBits_; }

  // Makes the device objects now; false (logged) without a device or when the driver refuses.
  bool create();
  bool isCreated() const;
  // Frees the device objects; the contents are lost and the texture is made again when used.
  void release();

 private:
  friend struct gl::Access;
  int width_ = 0;
  int height_ = 0;
  int depthBits_ = 24;
  mutable std::shared_ptr<gl::RenderTargetGpu> gpu_;
};

}  // namespace platform::render
