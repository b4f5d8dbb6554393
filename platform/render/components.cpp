/*
 * Connects scene components to the renderer. Camera::render gathers draw items from the active
 * Renderer components and hands them to the device together with the camera's data and the scene's
 * lights. Rendering, lighting, ray casts and the camera list share forEachActive, so inactive
 * objects and disabled components take no part in them. Draw items point into the components they
 * came from and are meant for use within the same render call. The FieldTraits at the end convert
 * meshes and materials to and from JSON.
 */
#include "platform/render/components.h"

#include "platform/files/files.h"
#include "platform/input/screen.h"
#include "platform/render/device.h"
#include "platform/render/render_texture.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/time.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace platform {

namespace render {

// One mesh for the whole process: a change made through one holder shows everywhere, and the mesh
// field's save() recognises the quad by this very pointer.
std::shared_ptr<Mesh> sharedQuad() {
  // Scene cameras look along +Z, so the scene's quad faces -Z: turned towards a camera in front
  // of it, with the picture upright and unmirrored.
  static auto quad = [] {
    auto m = std::make_shared<Mesh>(Mesh::quad());
    m->setNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
    m->setIndices({0, 2, 3, 0, 1, 2});
    return m;
  }();
  return quad;
}

// Failures are cached as null too, so a bad path is warned about once and not read again. The key
// is the text as given: "a.png" and "./a.png" are separate entries. The cache shares ownership, so
// a loaded texture stays for the rest of the run.
std::shared_ptr<Texture2D> assetTexture(const std::string& relativePath) {
  static std::map<std::string, std::shared_ptr<Texture2D>> cache;
  auto it = cache.find(relativePath);
  if (it != cache.end()) return it->second;
  std::shared_ptr<Texture2D> texture;
  // Any ".." is refused, even inside a name such as "a..b.png"; that is stricter than needed but
  // requires no path parsing.
  if (relativePath.find("..") != std::string::npos || (!relativePath.empty() && relativePath[0] == '/')) {
    log::warning("asset picture '" + relativePath + "' lies outside the asset folder; not loaded");
  } else if (auto bytes = files::readAllBytes(files::assetPath() + "/" + relativePath)) {
    texture = Texture2D::decode(*bytes, relativePath);
  } else {
    log::warning("asset picture '" + relativePath + "' cannot be read");
  }
  cache[relativePath] = texture;
  return texture;
}

}  // namespace render

namespace {

glm::vec4 toVec(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Works in two passes: first it gathers matching components, then it calls `fn`. That way `fn` may
// add or remove objects without disturbing the walk over the scene. The dynamic_cast lets T be a
// base class, as in Camera::render, which asks for Renderer. Without an engine nothing is called.
template <class T>
void forEachActive(const std::function<void(T&)>& fn) {
  if (!Engine::exists()) return;
  std::vector<Ref<T>> found;
  Engine::current().scene().forEach([&](GameObject& g) {
    if (!g.activeInHierarchy()) return;
    for (auto& c : g.components())
      if (auto* t = dynamic_cast<T*>(c.get()); t && t->isActiveAndEnabled()) found.emplace_back(t);
  });
  // A component destroyed by an earlier call is skipped here. One that was merely disabled since
  // the first pass is still visited, because activity is not tested again.
  for (auto& r : found)
    if (T* t = r.lock()) fn(*t);
}

}  // namespace

// ---- MeshRenderer --------------------------------------------------------------------------------

void MeshRenderer::describe(TypeBuilder<MeshRenderer>& t) {
  t.field("mesh", &MeshRenderer::mesh);
  t.field("material", &MeshRenderer::material);
  t.field("layer", &MeshRenderer::layer);
}

void MeshRenderer::collect(std::vector<render::DrawItem>& items) const {
  if (!mesh) return;
  // The item borrows the mesh and material, so the component must outlive its use; the matrix is a
  // copy taken now.
  items.push_back({.mesh = mesh.get(), .material = &material, .model = transform().localToWorldMatrix(), .layer = layer});
}

// ---- ParticleSystem ------------------------------------------------------------------------------

void ParticleSystem::describe(TypeBuilder<ParticleSystem>& t) {
  t.field("startSize", &ParticleSystem::startSize);
  t.field("startSpeed", &ParticleSystem::startSpeed);
  t.field("emissionRate", &ParticleSystem::emissionRate);
  t.field("lifetime", &ParticleSystem::lifetime);
  t.field("maxParticles", &ParticleSystem::maxParticles);
  t.field("startColor", &ParticleSystem::startColor);
  t.field("coneAngle", &ParticleSystem::coneAngle);
  t.field("looping", &ParticleSystem::looping);
  t.field("duration", &ParticleSystem::duration);
  t.field("playOnAwake", &ParticleSystem::playOnAwake);
  t.field("seed", &ParticleSystem::seed);
  t.field("material", &ParticleSystem::material);
  t.field("layer", &ParticleSystem::layer);
}

// The simulation receives a copy of the settings. update() only advances it, so a later change to
// a field such as startSize does not reach it from there, while collect() reads material and layer
// afresh each time.
void ParticleSystem::awake() {
  render::ParticleSettings s;
  s.startSize = startSize;
  s.startSpeed = startSpeed;
  s.emissionRate = emissionRate;
  s.lifetime = lifetime;
  s.maxParticles = maxParticles;
  s.startColor = toVec(startColor);
  s.coneAngle = coneAngle;
  s.looping = looping;
  s.duration = duration;
  s.playOnStart = playOnAwake;
  s.seed = static_cast<uint32_t>(seed);
  sim_ = render::ParticleSimulation(s);
  // Playing has to follow the assignment above, which replaces the whole simulation and its state.
  if (playOnAwake) sim_.play();
}

void ParticleSystem::update() { sim_.simulate(Time::deltaTime()); }

void ParticleSystem::collect(std::vector<render::DrawItem>& items) const {
  items.push_back({.particles = &sim_, .material = &material, .model = transform().localToWorldMatrix(), .layer = layer});
}

// ---- Camera ----------------------------------------------------------------------------------------

void Camera::describe(TypeBuilder<Camera>& t) {
  t.field("orthographic", &Camera::orthographic);
  t.field("fieldOfView", &Camera::fieldOfView);
  t.field("orthographicSize", &Camera::orthographicSize);
  t.field("nearClipPlane", &Camera::nearClipPlane);
  t.field("farClipPlane", &Camera::farClipPlane);
  t.field("clearFlags", &Camera::clearFlags);
  t.field("backgroundColor", &Camera::backgroundColor);
  t.field("cullingMask", &Camera::cullingMask);
  t.field("depth", &Camera::depth);
}

// Takes a snapshot of the component for one render. The viewport is not set, so it keeps its
// default, the whole target.
render::CameraData Camera::data() const {
  render::CameraData d;
  d.projection = orthographic ? render::Projection::orthographic : render::Projection::perspective;
  d.fieldOfView = fieldOfView;
  d.orthographicSize = orthographicSize;
  d.nearClip = nearClipPlane;
  d.farClip = farClipPlane;
  // Built from position and rotation alone, because viewFromPose expects a pose without scale; a
  // scaled parent would otherwise distort the view.
  glm::mat4 pose = glm::translate(glm::mat4(1.0f), transform().position()) * glm::mat4_cast(transform().rotation());
  d.view = render::CameraData::viewFromPose(pose, render::CameraForward::plusZ);
  // Values other than 1 and 2 mean solidColor.
  d.clearFlags = clearFlags == 1 ? render::ClearFlags::depthOnly
                 : clearFlags == 2 ? render::ClearFlags::nothing
                                   : render::ClearFlags::solidColor;
  d.backgroundColor = toVec(backgroundColor);
  // The bits carry over unchanged, so -1 selects all 32 layers.
  d.cullingMask = static_cast<uint32_t>(cullingMask);
  d.targetTexture = targetTexture;
  d.customProjection = projectionOverride;
  return d;
}

void Camera::render() {
  render::Device* device = render::Device::current();
  if (!device) return;
  std::vector<render::DrawItem> items;
  // Collecting and drawing happen in one call, which keeps the pointers in `items` valid until the
  // renderer has used them.
  forEachActive<Renderer>([&](Renderer& r) { r.collect(items); });
  device->renderer().render(data(), items, sceneLighting());
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> cams;
  forEachActive<Camera>([&](Camera& c) { cams.push_back(&c); });
  // Lower depth comes first. The stable sort keeps scene order among equals: depths 1, 0, 0 give
  // the two zeros as found, then the 1. The pointers are plain and must not outlive their cameras.
  std::stable_sort(cams.begin(), cams.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return cams;
}

// ---- Light, BoxCollider, ray casts ----------------------------------------------------------------

void Light::describe(TypeBuilder<Light>& t) {
  t.field("color", &Light::color);
  t.field("intensity", &Light::intensity);
}

render::Lighting sceneLighting() {
  render::Lighting l;
  forEachActive<Light>([&](Light& light) {
    // A light's direction is its own +Z axis in world space; turned 90 degrees about Y it becomes
    // (1, 0, 0).
    glm::vec3 dir = light.transform().rotation() * glm::vec3(0, 0, 1);
    l.directional.push_back({.direction = dir, .color = {light.color.r, light.color.g, light.color.b},
                             .intensity = light.intensity});
  });
  return l;
}

void BoxCollider::describe(TypeBuilder<BoxCollider>& t) {
  t.field("center", &BoxCollider::center);
  t.field("size", &BoxCollider::size);
}

// Finds the nearest active box by moving the ray into each box's local space, where the box is
// aligned with the axes, and intersecting the three ranges of t between opposite faces. A box of
// size 2 at the origin, met from (0, 0, -5) along +Z, has the z range 4 to 6 and so a hit at
// distance 4; with maxDistance 3 it is a miss. On equal distances the first box found stays.
std::optional<RaycastHit> raycast(const render::Ray& ray, float maxDistance) {
  std::optional<RaycastHit> best;
  forEachActive<BoxCollider>([&](BoxCollider& box) {
    glm::mat4 toLocal = glm::inverse(box.transform().localToWorldMatrix());
    glm::vec3 o = glm::vec3(toLocal * glm::vec4(ray.origin, 1.0f));
    // With w = 0 the translation is left out. The result must not be normalised: in a box scaled
    // by 2 it has length 0.5, which is what keeps t in world units.
    glm::vec3 d = glm::vec3(toLocal * glm::vec4(ray.direction, 0.0f));
    glm::vec3 lo = box.center - box.size * 0.5f, hi = box.center + box.size * 0.5f;
    // Starting at 0 ignores what lies behind the origin; a ray that starts inside a box hits it at
    // distance 0.
    float tmin = 0.0f, tmax = maxDistance;
    for (int i = 0; i < 3; ++i) {
      // Parallel to this pair of faces, dividing would give infinity or NaN. Such a ray can hit
      // only if its origin lies between them, and then this axis sets no limit.
      if (std::abs(d[i]) < 1e-12f) {
        if (o[i] < lo[i] || o[i] > hi[i]) return;
        continue;
      }
      float t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
      // A ray running in the negative direction meets the high face first, so the two are put in
      // order of entry and exit.
      if (t1 > t2) std::swap(t1, t2);
      tmin = std::max(tmin, t1);
      tmax = std::min(tmax, t2);
      // The ray leaves one pair of faces before it enters another, or enters beyond maxDistance.
      // The return ends the lambda for this box, not the search.
      if (tmin > tmax) return;
    }
    // The local parameter equals the world distance: the world direction has unit length.
    if (!best || tmin < best->distance) best = RaycastHit{&box, tmin, ray.origin + ray.direction * tmin};
  });
  return best;
}

render::Ray screenPointToRay(const Camera& camera, glm::vec2 p) {
  int w = ::platform::Screen::width(), h = ::platform::Screen::height();
  // `p` counts y upwards from the bottom while the render function counts down from the top: at
  // height 600, y = 100 becomes 500.
  return render::screenPointToRay(camera.data(), {p.x, static_cast<float>(h) - p.y}, w, h);
}

void registerRenderTypes() {
  auto& r = Registry::global();
  r.add<MeshRenderer>();
  r.add<ParticleSystem>();
  r.add<Camera>();
  r.add<Light>();
  r.add<BoxCollider>();
}

// ---- field kinds -----------------------------------------------------------------------------------

void FieldTraits<std::shared_ptr<render::Mesh>>::load(const Json& j, std::shared_ptr<render::Mesh>& out,
                                                      LoadContext&) {
  if (j.isNull()) {
    out.reset();
    return;
  }
  // The quad is the only mesh that has a name in JSON.
  if (!j.isString() || j.asString() != "quad") throw FieldError("expected \"quad\" or null");
  out = render::sharedQuad();
}

Json FieldTraits<std::shared_ptr<render::Mesh>>::save(const std::shared_ptr<render::Mesh>& m) {
  if (!m) return Json();
  if (m == render::sharedQuad()) return Json("quad");
  // A mesh other than the shared quad is described by its vertex count; load() does not take this
  // form back.
  Json o = Json::object();
  o.set("vertices", Json(static_cast<std::int64_t>(m->positions().size())));
  return o;
}

namespace {
// Reuses the Color field's loader outside a normal load. That loader asks for a context, and this
// empty one finds no objects and drops deferred work, so it suits only values that need neither.
glm::vec4 colorFrom(const Json& j) {
  Color c;
  struct NoContext : LoadContext {
    void later(std::function<void()>) override {}
    GameObject* findObject(const std::string&) override { return nullptr; }
    GameObject* findTemplate(const std::string&) override { return nullptr; }
  } none;
  FieldTraits<Color>::load(j, c, none);
  return toVec(c);
}
}  // namespace

// Applies the given keys on top of what `out` already holds; keys left out change nothing. An
// error part way leaves the earlier keys applied. The reads after each wrongKind call count on it
// not returning.
void FieldTraits<render::Material>::load(const Json& j, render::Material& out, LoadContext&) {
  if (!j.isObject()) fields::wrongKind("a material object", j);
  for (auto& [key, value] : j.asObject()) {
    if (key == "shader") {
      if (!value.isString()) fields::wrongKind("a shader name", value);
      out.setShader(value.asString());
    } else if (key == "color") {
      out.setColor(colorFrom(value));
    } else if (key == "texture") {
      if (!value.isString()) fields::wrongKind("a picture path in the asset folder", value);
      // A picture that cannot be loaded leaves the present texture in place and loading continues;
      // assetTexture has logged the reason.
      if (auto t = render::assetTexture(value.asString())) out.setMainTexture(t);
    } else if (key == "floats") {
      if (!value.isObject()) fields::wrongKind("an object of numbers", value);
      for (auto& [name, v] : value.asObject()) {
        if (!v.isNumber()) fields::wrongKind("a number", v);
        out.setFloat(name, static_cast<float>(v.asNumber()));
      }
    } else if (key == "colors") {
      if (!value.isObject()) fields::wrongKind("an object of colours", value);
      for (auto& [name, v] : value.asObject()) out.setColor(name, colorFrom(v));
    } else if (key == "cull") {
      // With the three words checked here, the last branch of the choice below can only mean
      // "off".
      if (!value.isString() || (value.asString() != "back" && value.asString() != "front" && value.asString() != "off"))
        fields::wrongKind("\"back\", \"front\" or \"off\"", value);
      const std::string& c = value.asString();
      out.setCullMode(c == "back" ? render::CullMode::back : c == "front" ? render::CullMode::front : render::CullMode::off);
    } else if (key == "renderQueue") {
      if (!value.isInt()) fields::wrongKind("an integer", value);
      out.setRenderQueue(static_cast<int>(value.asInt()));
    } else {
      // An unknown key is an error, so a misspelt one is noticed instead of silently having no
      // effect.
      throw FieldError("unknown material key '" + key + "'");
    }
  }
}

Json FieldTraits<render::Material>::save(const render::Material& m) {
  Json o = Json::object();
  o.set("shader", m.shader());
  Json floats = Json::object();
  for (auto& [k, v] : m.floats()) floats.set(k, Json(static_cast<double>(v)));
  o.set("floats", floats);
  Json colors = Json::object();
  for (auto& [k, v] : m.colors()) colors.set(k, Json(Json::Array{Json(v.r), Json(v.g), Json(v.b), Json(v.a)}));
  o.set("colors", colors);
  Json textures = Json::array();
  // Writes the names of the slots that hold a texture, not the picture paths.
  for (auto& [k, slot] : m.textures())
    if (slot.texture) textures.push(Json(k));
  o.set("textures", textures);
  // The key appears only when the material has a cull mode set, so its absence stays visible in
  // the output.
  if (auto cull = m.cullMode())
    o.set("cull", *cull == render::CullMode::back ? "back" : *cull == render::CullMode::front ? "front" : "off");
  return o;
}

}  // namespace platform
