// Renders one camera into a new picture of the screen's size: the share action's picture of the
// AR view with its content and without the interface (only that camera is drawn).
//
//   std::shared_ptr<platform::render::Texture2D> shot = RenderTextureCapture::RTImage(*arCamera);
#pragma once

#include <memory>

namespace platform {
class Camera;
namespace render {
class Texture2D;
}
}  // namespace platform

class RenderTextureCapture {
 public:
  // A new RGBA32 texture of the screen's width x height with its pixels applied. Without a
  // graphics device the picture is of that size and stays transparent black.
  static std::shared_ptr<platform::render::Texture2D> RTImage(platform::Camera& camera);
};
