// Draws one camera's view of a list of items: the scene's renderer components collect the
// items, the Camera component calls render.
//
//   std::vector<platform::render::DrawItem> items;
//   items.push_back({.mesh = &quad, .material = &look, .model = objectToWorld, .layer = 0});
//   device.renderer().render(camera, items, lighting);
//
// Order: items whose layer bit is missing from camera.cullingMask are left out; the rest draw
// by render queue, opaque ones (queue < 2500) nearest first, transparent ones farthest first,
// by the distance of their bounds' centre from the camera; equal keys keep the list's order.
// Target: camera.targetTexture when set, else the device's active target; the active target
// is unchanged afterwards. Items, meshes and materials are only read during the call.
// An item whose shader cannot be loaded or whose mesh is invalid is skipped (logged once per
// shader or mesh); the rest of the frame still draws. The device owns its renderer
// (Device::renderer()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/particles.h"

namespace platform::render {

class Device;
namespace gl {
struct RendererState;
}

struct DrawItem {
  const Mesh* mesh = nullptr;                 // or:
  const ParticleSimulation* particles = nullptr;  // drawn as camera-facing squares
  const Material* material = nullptr;
  glm::mat4 model{1.0f};                      // object (or emitter) to world
  int layer = 0;                              // 0..31
};

struct RenderStats {
  int drawn = 0;    // items that reached the device
  int culled = 0;   // left out by the culling mask
  int skipped = 0;  // no mesh, no material, unusable shader or mesh
};

class SceneRenderer {
 public:
  explicit SceneRenderer(Device& device);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  void render(const CameraData& camera, const std::vector<DrawItem>& items, const Lighting& lighting = {});
  RenderStats lastStats() const { return stats_; }

  // Compiles `name` now (normally done on first use); false with the compiler's text.
  bool prepareShader(const std::string& name, std::string* error);

  // Backend use: the state the UI painter shares (shader cache, fallback textures).
  gl::RendererState& state();

 private:
  Device& device_;
  std::unique_ptr<gl::RendererState> state_;
  RenderStats stats_;
};

}  // namespace platform::render
