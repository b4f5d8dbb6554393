/*
 * Builds the projection and view matrices of a camera and runs them backwards to turn a pixel into
 * a world ray. screenPointToRay uses the same projectionMatrix as its source, so a custom
 * projection applies to picking too.
 */
#include "platform/render/camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace platform::render {

glm::mat4 CameraData::projectionMatrix(float aspect) const {
  if (customProjection) return *customProjection;
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;
  if (projection == Projection::orthographic) {
    // An orthographic view may start behind the camera, so its near plane is taken as given.
    const float h = orthographicSize;
    return glm::ortho(-h * aspect, h * aspect, -h, h, nearClip, std::max(farClip, nearClip + 1e-3f));
  }
  // The near plane must be above zero and the far plane beyond it, or the perspective division
  // breaks down.
  const float nearPlane = std::max(nearClip, 1e-4f);
  const float farPlane = std::max(farClip, nearPlane + 1e-3f);
  const float fov = std::clamp(fieldOfView, 0.1f, 179.0f);
  return glm::perspective(glm::radians(fov), aspect, nearPlane, farPlane);
}

glm::mat4 CameraData::viewFromPose(const glm::mat4& cameraToWorld, CameraForward forward) {
  const glm::mat4 view = glm::inverse(cameraToWorld);
  if (forward == CameraForward::minusZ) return view;
  // Looking along +Z is OpenGL's view mirrored in z.
  return glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, -1)) * view;
}

Ray screenPointToRay(const CameraData& camera, glm::vec2 pixel, int targetWidth, int targetHeight) {
  const float vx = camera.viewport.x * static_cast<float>(targetWidth);
  const float vy = camera.viewport.y * static_cast<float>(targetHeight);
  // At least one pixel, so an empty viewport cannot cause a division by zero.
  const float vw = std::max(camera.viewport.width * static_cast<float>(targetWidth), 1.0f);
  const float vh = std::max(camera.viewport.height * static_cast<float>(targetHeight), 1.0f);
  // For a full 800 x 600 view, pixel (400, 150) gives (0, 0.5); y is flipped because pixels count
  // downwards.
  const float ndcX = (pixel.x - vx) / vw * 2 - 1;
  const float ndcY = 1 - (pixel.y - vy) / vh * 2;
  const glm::mat4 inverse = glm::inverse(camera.projectionMatrix(vw / vh) * camera.view);
  glm::vec4 nearPoint = inverse * glm::vec4(ndcX, ndcY, -1, 1);
  glm::vec4 farPoint = inverse * glm::vec4(ndcX, ndcY, 1, 1);
  nearPoint /= nearPoint.w;
  farPoint /= farPoint.w;
  Ray ray;
  ray.origin = glm::vec3(nearPoint);
  const glm::vec3 d = glm::vec3(farPoint) - glm::vec3(nearPoint);
  const float length = glm::length(d);
  // Coinciding points leave the default direction in place.
  if (length > 0) ray.direction = d / length;
  return ray;
}

}  // namespace platform::render
