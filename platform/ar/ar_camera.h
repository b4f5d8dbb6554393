// The AR camera of a screen: while this component is active and enabled, the device camera runs
// (controller.h) and the screen can see targets. With a device backend it also draws the camera
// picture behind the scene and places the image targets on the print.
//
// Layout data: {"type": "ArCamera"} on the object with the screen's AR view Camera. The camera
// opens when the component starts, so that the screen's other components have started (and
// registered their camera callbacks) before the device reports it running. Disabling or
// destroying the component (leaving the screen) closes the camera; enabling it again reopens it.
//
// Every frame (late update) with a camera picture (Backend::view()):
// - the picture fills the screen, centred, cropped to the screen's shape (aspect fill), drawn on
//   a quad far in front of the Camera (a child object "CameraBackground");
// - the Camera's projection becomes the lens's (intrinsics) for that crop, so a point of the
//   scene lands on the screen exactly where the camera picture shows it;
// - each image target the target finder follows is placed from the pose computed from that same
//   picture, relative to this Camera: origin at the target's centre, x along the print's width,
//   y up the print, z into it, one scene unit = the target's printed width. Content under the
//   image target therefore sits on the print. Targets without a pose keep their last place.
// Without a camera picture where a device camera should be, a line on screen says why
// ("No camera: no camera at /dev/video0").
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/object.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

#include <memory>

namespace platform {
class MeshRenderer;
namespace render {
class Texture2D;
}
namespace ui {
class Text;
}
}  // namespace platform

namespace platform::ar {

struct CameraView;
struct Intrinsics;

class ArCamera : public Component {
  QIRO_COMPONENT(ArCamera)
 public:
  static void describe(TypeBuilder<ArCamera>& t);

  void start() override;
  void onEnable() override;
  void onDisable() override;
  void lateUpdate() override;

  // The projection (OpenGL clip space) of a lens for a camera picture of pictureW x pictureH shown
  // aspect-filled on a screen of screenW x screenH.
  static glm::mat4 projectionFor(const Intrinsics& k, int pictureW, int pictureH, int screenW, int screenH,
                                 float nearClip, float farClip);

 private:
  void showPicture(const CameraView& view);
  void showMessage(const std::string& text);
  bool started_ = false;
  Ref<MeshRenderer> background_;
  Ref<ui::Text> message_;
  std::shared_ptr<render::Texture2D> texture_;
  std::int64_t shownIndex_ = -1;
};

}  // namespace platform::ar
