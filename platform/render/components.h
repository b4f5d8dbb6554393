// The scene's drawing components: cameras, mesh renderers, particle systems, lights, box colliders.
//
//   auto* r = obj.addComponent<platform::MeshRenderer>();
//   r->mesh = platform::render::sharedQuad();
//   r->material.setMainTexture(texture);          // this renderer's own material
//   camera->render();                              // one camera now (picture capture)
//
// Layout data: {"type": "MeshRenderer", "mesh": "quad", "material": {"shader": "unlit_texture",
//   "color": [1,1,1,1], "texture": "images/logo.png", "floats": {"_Cutoff": 0.5},
//   "colors": {"_keyingColor": [0,1,0,1]}, "cull": "back|front|off"}, "layer": 0}
// Copying an object (instantiate) gives each renderer its own material; meshes are shared.
//
// Cameras look along their object's +Z axis with +Y up. Every frame the engine's render step draws
// the active cameras by depth, then the UI canvases over them (scene_drawing.h).
#pragma once

#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/particles.h"
#include "platform/render/renderer.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform {

namespace render {
class RenderTexture;
// One unit quad for every quad renderer: 1 x 1 in the XY plane, facing -Z (towards the cameras,
// which look along +Z), uv (0, 0) at its top-left corner.
std::shared_ptr<Mesh> sharedQuad();
// A texture from a PNG or JPEG in the asset folder, loaded once; null (logged) when unusable.
std::shared_ptr<Texture2D> assetTexture(const std::string& relativePath);
}  // namespace render

// Anything cameras draw.
class Renderer : public Component {
 public:
  int layer = 0;  // 0..31, matched against a camera's culling mask
  // Adds this renderer's draw items (only called while active and enabled).
  virtual void collect(std::vector<render::DrawItem>& items) const = 0;
  // The material that a caller changes to change the look (the first one).
  virtual render::Material* sharedMaterial() = 0;
};

class MeshRenderer : public Renderer {
  QIRO_COMPONENT(MeshRenderer)
 public:
  static void describe(TypeBuilder<MeshRenderer>& t);
  std::shared_ptr<render::Mesh> mesh;
  render::Material material;
  void collect(std::vector<render::DrawItem>& items) const override;
  render::Material* sharedMaterial() override { return &material; }
};

class ParticleSystem : public Renderer {
  QIRO_COMPONENT(ParticleSystem)
 public:
  static void describe(TypeBuilder<ParticleSystem>& t);
  float startSize = 1.0f;
  float startSpeed = 5.0f;
  float emissionRate = 10.0f;
  float lifetime = 5.0f;
  int maxParticles = 1000;
  Color startColor{1, 1, 1, 1};
  float coneAngle = 25.0f;
  bool looping = true;
  float duration = 5.0f;
  bool playOnAwake = true;
  int seed = 1;
  render::Material material{"particles"};

  const render::ParticleSimulation& simulation() const { return sim_; }
  void play() { sim_.play(); }
  void stop() { sim_.stop(); }
  void awake() override;
  void update() override;
  void collect(std::vector<render::DrawItem>& items) const override;
  render::Material* sharedMaterial() override { return &material; }

 private:
  render::ParticleSimulation sim_;
};

class Camera : public Component {
  QIRO_COMPONENT(Camera)
 public:
  static void describe(TypeBuilder<Camera>& t);
  bool orthographic = false;
  float fieldOfView = 60.0f;
  float orthographicSize = 5.0f;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  int clearFlags = 0;  // 0 solid colour, 1 depth only, 2 nothing
  Color backgroundColor{0, 0, 0, 1};
  int cullingMask = -1;  // every layer
  float depth = 0;       // cameras draw from low to high depth
  std::shared_ptr<render::RenderTexture> targetTexture;  // null: the active target
  // Set by the AR camera: the projection of the device camera's lens for this screen.
  std::optional<glm::mat4> projectionOverride;

  render::CameraData data() const;
  // Renders this camera once, now, into its target (or the active target). No-op without a
  // graphics device.
  void render();
  // Active and enabled cameras of the active scene, by depth.
  static std::vector<Camera*> allCameras();
};

class Light : public Component {
  QIRO_COMPONENT(Light)
 public:
  static void describe(TypeBuilder<Light>& t);
  Color color{1, 1, 1, 1};
  float intensity = 1.0f;
};

// An axis-aligned box in its object's space, for touches on content (physics ray casts).
class BoxCollider : public Component {
  QIRO_COMPONENT(BoxCollider)
 public:
  static void describe(TypeBuilder<BoxCollider>& t);
  glm::vec3 center{0, 0, 0};
  glm::vec3 size{1, 1, 1};
};

struct RaycastHit {
  BoxCollider* collider = nullptr;
  float distance = 0;
  glm::vec3 point{0};
};

// The nearest active, enabled collider hit by a ray (world space), if any.
std::optional<RaycastHit> raycast(const render::Ray& ray, float maxDistance = 1e30f);
// The ray from a camera through a screen point (pixels, origin bottom left, y up).
render::Ray screenPointToRay(const Camera& camera, glm::vec2 screenPoint);

// Lights of the active scene as the renderer takes them.
render::Lighting sceneLighting();

void registerRenderTypes();

// ---- layout field kinds ------------------------------------------------------------------------

template <>
struct FieldTraits<std::shared_ptr<render::Mesh>> {
  static const char* kind() { return "mesh"; }
  static void load(const Json& j, std::shared_ptr<render::Mesh>& out, LoadContext&);
  static Json save(const std::shared_ptr<render::Mesh>& m);
  static void copy(const std::shared_ptr<render::Mesh>& from, std::shared_ptr<render::Mesh>& to,
                   const CopyContext&) { to = from; }
};

template <>
struct FieldTraits<render::Material> {
  static const char* kind() { return "material"; }
  static void load(const Json& j, render::Material& out, LoadContext&);
  static Json save(const render::Material& m);
  static void copy(const render::Material& from, render::Material& to, const CopyContext&) { to = from; }
};

}  // namespace platform
