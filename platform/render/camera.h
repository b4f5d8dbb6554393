// What a camera contributes to one render: projection, view, clearing, culling and target.
// The scene's Camera component fills one per frame.
//
//   platform::render::CameraData cam;
//   cam.view = platform::render::CameraData::viewFromPose(cameraToWorld);
//   cam.clearFlags = platform::render::ClearFlags::solidColor;
//   cam.backgroundColor = {0, 0, 0, 1};
//   cam.cullingMask = 1u << 0;          // layer 0 only
//   cam.targetTexture = rt;             // null: the device's active target
//
// Eye space follows OpenGL: the camera looks down its -Z axis with +Y up. A scene whose cameras
// look along their +Z axis (left-handed placement) builds the view with CameraForward::plusZ;
// the renderer keeps front faces right when a view or model matrix mirrors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <glm/glm.hpp>

#include "platform/render/rect.h"

namespace platform::render {

class RenderTexture;

enum class Projection { perspective, orthographic };
enum class ClearFlags { solidColor, depthOnly, nothing };
enum class CameraForward { minusZ, plusZ };

struct CameraData {
  Projection projection = Projection::perspective;
  float fieldOfView = 60.0f;       // vertical, degrees
  float orthographicSize = 5.0f;   // half the view's height in world units
  float nearClip = 0.3f;
  float farClip = 1000.0f;
  glm::mat4 view{1.0f};            // world to eye space
  ClearFlags clearFlags = ClearFlags::solidColor;
  glm::vec4 backgroundColor{0, 0, 0, 1};
  uint32_t cullingMask = 0xffffffffu;  // bit n draws items of layer n
  RectF viewport{0, 0, 1, 1};          // normalised, top-left origin
  std::shared_ptr<RenderTexture> targetTexture;
  // A projection made elsewhere (the AR camera's, from the lens); replaces the one above.
  std::optional<glm::mat4> customProjection;

  glm::mat4 projectionMatrix(float aspect) const;
  // The view for a camera placed by `cameraToWorld` (its world transform, without scale).
  static glm::mat4 viewFromPose(const glm::mat4& cameraToWorld, CameraForward forward = CameraForward::minusZ);
};

struct Ray {
  glm::vec3 origin{0};
  glm::vec3 direction{0, 0, -1};  // unit length
};

// The world-space ray from the camera through `pixel` (top-left origin) of a target of
// `targetWidth` x `targetHeight`, honouring the viewport.
Ray screenPointToRay(const CameraData& camera, glm::vec2 pixel, int targetWidth, int targetHeight);

}  // namespace platform::render
