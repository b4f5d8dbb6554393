/*
 * Runs the device camera with the component's life and, in each late update, either shows the
 * current camera picture or falls back to the plain scene. With a picture, showPicture() sets the
 * lens projection, fits a textured quad behind the scene and moves the tracked image targets, all
 * from the same view so that they agree. Without one, the quad and the projection override go, and
 * a camera error is shown as text. The quad and the text are created when first needed and then
 * reused.
 */
#include "platform/ar/ar_camera.h"

#include "platform/ar/controller.h"
#include "platform/ar/device_backend.h"
#include "platform/ar/image_target.h"
#include "platform/ar/target_finder.h"
#include "platform/input/screen.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/game_object.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>

namespace platform::ar {

void ArCamera::describe(TypeBuilder<ArCamera>&) {}

void ArCamera::start() {
  started_ = true;
  controller().startCamera();
}

void ArCamera::onEnable() {
  // An enable that comes before start() must not open the camera; started_ holds it back until
  // then.
  if (started_) controller().startCamera();
}

void ArCamera::onDisable() { controller().stopCamera(); }

glm::mat4 ArCamera::projectionFor(const Intrinsics& k, int pw, int ph, int sw, int sh, float n, float f) {
  // Picture pixel u (centre convention) lands on screen at ((u + 0.5) * scale + offset) in edge
  // coordinates; clip space follows from there for a camera that looks down -z.
  double scale = std::max(double(sw) / pw, double(sh) / ph);
  // The larger scale fills the screen and the offsets centre the overflow. A 640x480 picture on a
  // 1080x1920 screen gets scale 4, offX -740 and offY 0; a lens centre at cx 319.5 then lands at
  // 540, so bx is 0.
  double offX = (sw - pw * scale) / 2, offY = (sh - ph * scale) / 2;
  double bx = 2 * ((k.cx + 0.5) * scale + offX) / sw - 1;
  double by = 1 - 2 * ((k.cy + 0.5) * scale + offY) / sh;
  // Keeps the near plane above zero and the far plane beyond it, because the depth terms divide by
  // f - n.
  n = std::max(n, 1e-4f);
  f = std::max(f, n + 1e-3f);
  glm::mat4 p(0.0f);
  p[0][0] = float(2 * scale * k.fx / sw);
  p[1][1] = float(2 * scale * k.fy / sh);
  // Clip w is -z, so the division by w turns these negated terms back into the shifts bx and by.
  p[2][0] = float(-bx);
  p[2][1] = float(-by);
  p[2][2] = -(f + n) / (f - n);
  p[2][3] = -1;
  p[3][2] = -2 * f * n / (f - n);
  return p;
}

void ArCamera::showMessage(const std::string& text) {
  if (!message_) {
    GameObject& g = gameObject().createChild("CameraMessage");
    auto* rect = g.addComponent<ui::RectTransform>();
    rect->anchorMin = {0, 0};
    rect->anchorMax = {1, 1};
    rect->sizeDelta = {0, 0};
    g.addComponent<ui::Canvas>()->sortingOrder = -100;
    auto* t = g.addComponent<ui::Text>();
    t->alignment = ui::TextAnchor::middleCenter;
    t->fontSize = 32;
    // The text spans the whole screen and must not catch touches meant for the controls.
    t->raycastTarget = false;
    message_ = Ref<ui::Text>(t);
  }
  if (message_->text() != text) message_->setText(text);
}

void ArCamera::showPicture(const CameraView& view) {
  auto* cam = gameObject().getComponent<Camera>();
  if (!cam) return;
  const CameraFrame& f = view.frame;
  int sw = Screen::width(), sh = Screen::height();
  float n = cam->nearClipPlane, far = cam->farClipPlane;
  cam->projectionOverride = projectionFor(view.intrinsics, f.width, f.height, sw, sh, n, far);

  if (!background_) {
    GameObject& g = gameObject().createChild("CameraBackground");
    auto* r = g.addComponent<MeshRenderer>();
    r->mesh = render::sharedQuad();
    r->material.setShader("unlit_texture");
    r->material.setCullMode(render::CullMode::off);
    // Drawn with the first layer the camera sees.
    for (int layer = 0; layer < 32; ++layer)
      if (uint32_t(cam->cullingMask) & (1u << layer)) {
        r->layer = layer;
        break;
      }
    background_ = Ref<MeshRenderer>(r);
  }
  // Uploads a picture once, however many frames it stays current; a view without pixels keeps the
  // last texture.
  if (f.index != shownIndex_ && f.picture) {
    shownIndex_ = f.index;
    if (!texture_ || texture_->width() != f.width || texture_->height() != f.height)
      texture_ = std::make_shared<render::Texture2D>(f.width, f.height);
    texture_->setPixels(*f.picture);
    texture_->apply();
    background_->material.setMainTexture(texture_);
  }
  // The picture's edges back-projected at a depth near the far plane, in the camera's own axes
  // (x right, y up, z ahead).
  double d = far * 0.9;
  // At far 100 the depth d is 90, short of the far plane so the quad is not clipped. With width
  // 640, cx 319.5 and fx 500, the edges fall at -57.6 and 57.6.
  const Intrinsics& k = view.intrinsics;
  double left = (-0.5 - k.cx) / k.fx * d, right = (f.width - 0.5 - k.cx) / k.fx * d;
  double top = -(-0.5 - k.cy) / k.fy * d, bottom = -(f.height - 0.5 - k.cy) / k.fy * d;
  Transform& bt = background_->transform();
  bt.setLocalPosition({float((left + right) / 2), float((top + bottom) / 2), float(d)});
  bt.setLocalRotation(glm::quat(1, 0, 0, 0));
  bt.setLocalScale({float(right - left), float(top - bottom), 1});
  background_->gameObject().setActive(true);

  // Image targets from the poses of this very picture.
  glm::mat4 cameraToWorld = glm::translate(glm::mat4(1.0f), transform().position()) * glm::mat4_cast(transform().rotation());
  for (ImageTarget* target : targetFinder().trackedTargets()) {
    const TargetPose* pose = view.pose(target->targetName());
    // A width of zero or less is skipped too, since the translation is divided by it below.
    if (!pose || pose->status == TrackingStatus::noPose || pose->widthMetres <= 0) continue;
    // The camera's axes and the target's both turn y over (OpenCV has it down, the scene up).
    glm::dmat3 flip(1.0);
    flip[1][1] = -1;
    // Flipping on both sides keeps this a proper rotation, which quat_cast needs; a single flip
    // would mirror it.
    glm::dmat3 r = flip * pose->rotation * flip;
    // Dividing by the printed width makes that width one scene unit: (0.1, 0.05, 0.4) metres at
    // width 0.2 becomes (0.5, -0.25, 2).
    glm::dvec3 t = flip * pose->translation / pose->widthMetres;
    glm::mat4 local(1.0f);
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 3; ++row) local[c][row] = float(r[c][row]);
    local[3] = glm::vec4(glm::vec3(t), 1);
    glm::mat4 world = cameraToWorld * local;
    Transform& tt = target->transform();
    tt.setPosition(glm::vec3(world[3]));
    tt.setRotation(glm::quat_cast(glm::mat3(world)));
  }
}

void ArCamera::lateUpdate() {
  const CameraView* view = backend().view();
  if (view && controller().cameraRunning()) {
    if (message_) message_->gameObject().setActive(false);
    showPicture(*view);
    return;
  }
  if (background_) background_->gameObject().setActive(false);
  // Without this the Camera would keep the lens projection of the last picture.
  if (auto* cam = gameObject().getComponent<Camera>()) cam->projectionOverride.reset();
  if (DeviceBackend* device = deviceBackend(); device && !device->cameraError().empty()) {
    showMessage("No camera: " + device->cameraError());
    // The picture branch above hides this object, so it has to be switched on again; showMessage()
    // has made sure that message_ exists.
    message_->gameObject().setActive(true);
  }
}

}  // namespace platform::ar
