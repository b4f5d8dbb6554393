/*
 * Turns the data of a content bundle into live objects in two stages. LoadedBundle::prepare
 * decodes textures and sounds and builds materials and meshes into a PreparedBundle, without
 * touching a scene. LoadedBundle::create then lets a Builder make each template as a tree of
 * objects in a Scene the bundle owns, and lists the results as BundleObjects. The data names its
 * textures, materials, meshes and sounds by index, so the prepared lists keep the order of the
 * data and hold null where decoding failed. A bad component field, reference or sound is logged
 * and left out while the rest of the bundle is still built.
 */
#include "platform/bundles/loaded_bundle.h"

#include "platform/media/animation_clip.h"
#include "platform/media/animator.h"
#include "platform/media/audio.h"
#include "platform/media/audio_source.h"
#include "platform/render/components.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"

#include <algorithm>
#include <functional>
#include <map>
#include <type_traits>

namespace platform::bundles {

const char* kindName(BundleObject::Kind kind) {
  switch (kind) {
    case BundleObject::Kind::gameObject: return "template";
    case BundleObject::Kind::animatorController: return "controller";
    case BundleObject::Kind::texture: return "texture";
    case BundleObject::Kind::material: return "material";
    case BundleObject::Kind::audioClip: return "sound";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "object";
}

namespace {

// Decoded bytes all textures of one bundle may take together.
constexpr std::size_t kBundleTextureBudget = std::size_t{256} << 20;

glm::vec3 vec3(const Vec3& v) { return {v[0], v[1], v[2]}; }
glm::vec4 vec4(const Vec4& v) { return {v[0], v[1], v[2], v[3]}; }
// The data stores x, y, z, w, while this glm constructor takes w first. The identity {0, 0, 0, 1}
// becomes quat(1, 0, 0, 0).
glm::quat quat(const Quat& q) { return glm::quat(q[3], q[0], q[1], q[2]); }

// Resolves the references of a component's fields inside the template being built.
class TemplateContext : public LoadContext {
 public:
  explicit TemplateContext(GameObject& root) : root_(root) {}
  // Queues work that needs the finished template. Builder::buildTemplate runs the queue in order
  // once each node has its components.
  void later(std::function<void()> resolve) override { deferred.push_back(std::move(resolve)); }
  // An empty path or "." is the root itself, "*Type" is the first object carrying that component
  // type, and anything else is a path from the root. Gives null when nothing matches.
  GameObject* findObject(const std::string& path) override {
    if (path.empty() || path == ".") return &root_;
    if (path[0] == '*') return firstWithType(root_, path.substr(1));
    Transform* t = root_.transform().find(path);
    return t ? &t->gameObject() : nullptr;
  }
  // Searches the running engine's scenes rather than the tree being built, and gives null when no
  // engine exists.
  GameObject* findTemplate(const std::string& name) override {
    return Engine::exists() ? Engine::current().scenes().findTemplate(name) : nullptr;
  }
  std::vector<std::function<void()>> deferred;

 private:
  // Depth first, with an object tested before its children, so the root wins over its descendants
  // and an earlier child's whole subtree wins over a later child.
  static GameObject* firstWithType(GameObject& g, const std::string& type) {
    if (g.getComponent(type)) return &g;
    for (auto& c : g.children())
      if (GameObject* found = firstWithType(*c, type)) return found;
    return nullptr;
  }
  GameObject& root_;
};

}  // namespace

// The result of the first stage. The build methods consume the bulky parts of `data` but leave
// names, material indices, nodes and animations, which the Builder still reads. buildTextures must
// run before buildMaterials, which looks up the finished textures by index.
struct PreparedBundle {
  BundleData data;  // without the bytes of meshes, pictures and sounds once they are built
  std::string source;
  std::vector<std::shared_ptr<render::Texture2D>> textures;
  std::vector<std::shared_ptr<render::Material>> materials;
  std::vector<std::vector<std::shared_ptr<render::Mesh>>> meshes;  // per mesh, per primitive
  std::vector<std::shared_ptr<AudioClip>> sounds;

  void buildTextures() {
    // One bundle may hold many textures; together they share one budget, so a bundle of many
    // large pictures cannot take more than it. Each texture's share is checked from its header,
    // before its pixels are decoded.
    std::size_t left = kBundleTextureBudget;
    for (Texture& t : data.textures) {
      std::string what = "texture '" + t.name + "' of " + source;
      images::DecodeLimits limits = images::limitsFor(images::PictureUse::texture);
      // The tighter of the usual texture limit and what is left of the budget. After textures of
      // 100 and 120 MiB, the third may take at most 36 MiB of the 256.
      limits.maxPixelBytes = std::min(limits.maxPixelBytes, left);
      auto texture = render::Texture2D::decode(t.bytes, what, limits);
      // The size is unsigned, so the min stops the subtraction at zero instead of wrapping round
      // to a huge budget.
      if (texture) left -= std::min(left, texture->image().pixels.size());
      // A failed decode is stored as null too; skipping it would shift the index of each later
      // texture.
      textures.push_back(std::move(texture));
      // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
      std::vector<std::uint8_t>().swap(t.bytes);
    }
  }

  void buildMaterials() {
    for (const Material& m : data.materials) {
      auto out = std::make_shared<render::Material>(m.shader.empty() ? "lit" : m.shader);
      out->setColor(vec4(m.baseColorFactor));
      // A negative index means no texture. A texture that failed to decode is null here, and the
      // material then keeps its colour alone.
      if (m.baseColorTexture >= 0 && textures[std::size_t(m.baseColorTexture)])
        out->setMainTexture(textures[std::size_t(m.baseColorTexture)]);
      // Blended materials go to the transparent queue and masked ones to the alpha-test queue with
      // their cutoff. Any other mode keeps the material's defaults.
      if (m.alphaMode == AlphaMode::blend) {
        out->setBlendMode(render::BlendMode::alpha);
        out->setRenderQueue(render::RenderQueue::transparent);
      } else if (m.alphaMode == AlphaMode::mask) {
        out->setFloat("_Cutoff", m.alphaCutoff);
        out->setRenderQueue(render::RenderQueue::alphaTest);
      }
      if (m.doubleSided) out->setCullMode(render::CullMode::off);
      materials.push_back(std::move(out));
    }
  }

  void buildMeshes() {
    for (Mesh& m : data.meshes) {
      std::vector<std::shared_ptr<render::Mesh>> parts;
      for (Primitive& p : m.primitives) {
        // Each list of the data goes as soon as the mesh has its own copy, so that a large
        // bundle is never held twice over.
        auto convert = [](auto& from, auto& to, auto make) {
          to.reserve(from.size());
          for (auto& v : from) to.push_back(make(v));
          // `from` is deduced as a reference, so the reference is stripped to name the vector
          // type; swapping with a fresh vector then releases the source's storage.
          std::remove_reference_t<decltype(from)>().swap(from);
        };
        auto mesh = std::make_shared<render::Mesh>();
        std::vector<glm::vec3> positions, normals;
        std::vector<glm::vec2> uvs;
        std::vector<glm::vec4> colors;
        convert(p.positions, positions, [](const Vec3& v) { return vec3(v); });
        mesh->setPositions(std::move(positions));
        convert(p.normals, normals, [](const Vec3& v) { return vec3(v); });
        mesh->setNormals(std::move(normals));
        convert(p.uvs, uvs, [](const Vec2& v) { return glm::vec2(v[0], v[1]); });
        mesh->setUvs(std::move(uvs));
        convert(p.colors, colors, [](const Vec4& v) { return vec4(v); });
        mesh->setColors(std::move(colors));
        mesh->setIndices(std::move(p.indices));
        // Releases the storage even if setIndices copied from its argument and left the list
        // filled.
        std::vector<std::uint32_t>().swap(p.indices);
        parts.push_back(std::move(mesh));
      }
      meshes.push_back(std::move(parts));
    }
  }

  void buildSounds() {
    for (Sound& s : data.sounds) {
      if (s.mimeType != "audio/wav") {
        log::warning("sound '" + s.name + "' of " + source + " is " + s.mimeType +
                     ", which this build cannot play; its audio sources stay silent");
        // The null keeps later sounds at their own index, since audio sources refer to sounds by
        // number.
        sounds.push_back(nullptr);
        continue;
      }
      std::string why;
      auto clip = AudioClip::decode(s.bytes, s.name, &why);
      if (!clip) log::warning("sound '" + s.name + "' of " + source + " cannot be decoded: " + why);
      sounds.push_back(std::move(clip));
      std::vector<std::uint8_t>().swap(s.bytes);
    }
  }
};

namespace {

// Builds the templates of one bundle into `scene`. Apart from `controllers` the members are
// references, so the data, source text, scene and prepared lists must outlive the Builder. Create
// initialises it by position, so a new member must keep that order in step.
struct Builder {
  const BundleData& data;
  const std::string& source;
  Scene& scene;
  const std::vector<std::shared_ptr<render::Material>>& materials;
  const std::vector<std::vector<std::shared_ptr<render::Mesh>>>& meshes;
  const std::vector<std::shared_ptr<AudioClip>>& sounds;
  std::map<int, std::shared_ptr<platform::AnimatorController>> controllers;  // by the bundle's controller index

  // Paths start below the root, whose own path is empty: a child "Arm" gets "Arm", and its child
  // "Hand" gets "Arm/Hand".
  static std::string childPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
  }

  // The clips of a controller, with curves that name the template's objects by path.
  std::shared_ptr<platform::AnimatorController> buildController(const AnimatorController& c, const Template& t,
                                                      const std::vector<std::string>& paths) {
    auto out = std::make_shared<platform::AnimatorController>();
    out->name = c.name;
    // Triggers in the data give a clip's index, while the built controller wants its name. A
    // trigger whose index is not among this controller's clips is dropped below.
    std::map<int, std::string> clipNames;
    for (int index : c.clips) {
      const Animation& a = data.animations[std::size_t(index)];
      auto clip = std::make_shared<AnimationClip>();
      clip->name = a.name;
      clip->length = a.duration;
      // The cast goes through the number, so both enums must give each wrap mode the same value.
      clip->wrapMode = clip->defaultWrapMode = static_cast<AnimationWrapMode>(static_cast<int>(a.wrapMode));
      for (const AnimationChannel& ch : a.channels) {
        // Channels number the nodes of the bundle, while `paths` is indexed by the nodes of this
        // template, so the number has to be translated first.
        int node = t.findSourceNode(ch.node);
        if (node < 0) continue;  // moves a node of another template
        AnimationCurve curve;
        curve.path = paths[std::size_t(node)];
        curve.property = ch.path == AnimationPath::translation ? AnimationCurve::Property::position
                         : ch.path == AnimationPath::rotation  ? AnimationCurve::Property::rotation
                                                               : AnimationCurve::Property::scale;
        curve.interpolation = ch.interpolation == Interpolation::step ? AnimationCurve::Interpolation::step
                                                                      : AnimationCurve::Interpolation::linear;
        curve.times = ch.times;
        curve.values = ch.values;
        clip->curves.push_back(std::move(curve));
      }
      clipNames[index] = a.name;
      out->animationClips.push_back(std::move(clip));
    }
    out->defaultState = c.defaultState;
    for (auto& [trigger, index] : c.triggers) {
      auto it = clipNames.find(index);
      if (it != clipNames.end()) out->triggers[trigger] = it->second;
    }
    return out;
  }

  void addComponents(GameObject& obj, const ObjectExtras& x, TemplateContext& ctx, const std::string& where) {
    if (x.audioSource) {
      auto* a = obj.addComponent<AudioSource>();
      int s = x.audioSource->sound;
      // An index outside the list leaves the clip unset; a sound that could not be decoded sets it
      // to null.
      if (s >= 0 && std::size_t(s) < sounds.size()) a->clip = sounds[std::size_t(s)];
      a->playOnAwake = x.audioSource->playOnAwake;
      a->loop = x.audioSource->loop;
      a->volume = x.audioSource->volume;
    }
    if (x.boxCollider) {
      auto* b = obj.addComponent<BoxCollider>();
      b->center = vec3(x.boxCollider->center);
      b->size = vec3(x.boxCollider->size);
    }
    if (x.particles) {
      auto* p = obj.addComponent<ParticleSystem>();
      p->startSize = x.particles->startSize;
      p->startSpeed = x.particles->startSpeed;
      p->emissionRate = x.particles->rate;
      p->lifetime = x.particles->lifetime;
      p->maxParticles = x.particles->maxParticles;
      const Vec4& c = x.particles->color;
      p->startColor = Color{c[0], c[1], c[2], c[3]};
    }
    for (const ComponentData& cd : x.components) addNamedComponent(obj, cd, ctx, where);
  }

  // Adds a component by its registered type name and fills its fields from JSON. An unknown type
  // adds nothing. Once the type is known, the component stays, and each bad field is skipped by
  // itself.
  void addNamedComponent(GameObject& obj, const ComponentData& cd, TemplateContext& ctx, const std::string& where) {
    const TypeInfo* info = Registry::global().find(cd.type);
    if (!info || !info->create) {
      log::warning(where + ": component type '" + cd.type + "' is not known to this app; left out");
      return;
    }
    auto fields = Json::parse(cd.fieldsJson);
    // Added before the fields are checked, so unreadable fields still leave a component with its
    // defaults.
    Component* c = obj.addComponent(info->create());
    if (!fields || !fields->isObject()) {
      log::warning(where + ": the fields of '" + cd.type + "' are not an object; it keeps its defaults");
      return;
    }
    for (auto& [name, value] : fields->asObject()) {
      const FieldInfo* f = info->field(name);
      if (!f || !f->load) {
        log::warning(where + ": " + cd.type + " has no field '" + name + "'; left out");
        continue;
      }
      try {
        // The loader may throw on a bad value, which costs only this field. References it hands to
        // ctx.later are resolved after this try block has ended and are caught in buildTemplate.
        f->load(*c, value, ctx);
      } catch (const std::exception& e) {
        log::warning(where + ": " + cd.type + "." + name + ": " + e.what() + "; left out");
      }
    }
  }

  // Works in passes: first all objects, then meshes and components, then queued references, then
  // the animator, then the inactive flags. Gives an empty Ref for a template without nodes, which
  // create leaves out of the list.
  Ref<GameObject> buildTemplate(const Template& t) {
    std::vector<GameObject*> objects;
    std::vector<std::string> paths;
    objects.reserve(t.nodes.size());
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      const TemplateNode& n = t.nodes[i];
      GameObject* obj = nullptr;
      if (n.parent < 0) {
        obj = &scene.createObject(n.name);
        paths.emplace_back();
      } else {
        // A parent must come before its children in the node list, because its object and path are
        // read here by index.
        obj = &objects[std::size_t(n.parent)]->createChild(n.name);
        paths.push_back(childPath(paths[std::size_t(n.parent)], n.name));
      }
      Transform& tr = obj->transform();
      tr.setLocalPosition(vec3(n.translation));
      tr.setLocalRotation(quat(n.rotation));
      tr.setLocalScale(vec3(n.scale));
      objects.push_back(obj);
    }
    if (objects.empty()) return {};
    // Node 0 must be the root of the template: the paths, the reference lookups and the animator
    // all start from it.
    GameObject& root = *objects[0];
    TemplateContext ctx(root);
    // A second pass, so that a field can find any node by path while loading. Components are still
    // arriving node by node, so a search by type is complete only for references left to
    // ctx.later.
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      const TemplateNode& n = t.nodes[i];
      GameObject& obj = *objects[i];
      std::string where = "content bundle " + source + ", object '" + obj.path() + "'";
      if (n.mesh >= 0) addMesh(obj, std::size_t(n.mesh));
      addComponents(obj, n.extras, ctx, where);
    }
    for (auto& resolve : ctx.deferred) {
      // Each reference has its own try, so one that fails does not stop those after it.
      try {
        resolve();
      } catch (const std::exception& e) {
        log::warning("content bundle " + source + ", template '" + t.name + "': " + e.what() + "; left unset");
      }
    }
    if (t.controller >= 0) {
      const AnimatorController& c = data.controllers[std::size_t(t.controller)];
      // Curves hold this template's paths, so a controller used by two templates is built once for
      // each. The map below keeps the one built last.
      auto controller = buildController(c, t, paths);
      warnAmbiguousPaths(root, *controller, t.name);
      auto* animator = root.addComponent<Animator>();
      animator->runtimeAnimatorController = controller;
      controllers[t.controller] = controller;
    }
    // Inactive flags last: building below an inactive object must not depend on the order.
    for (std::size_t i = 0; i < t.nodes.size(); ++i)
      if (!t.nodes[i].extras.active) objects[i]->setActive(false);
    return Ref<GameObject>(root);
  }

  // The first primitive is drawn by the object itself, and each further one by a new child. A mesh
  // "Car" with three primitives adds children "Car primitive 1" and "Car primitive 2". An unnamed
  // mesh uses the object's name instead.
  void addMesh(GameObject& obj, std::size_t meshIndex) {
    const Mesh& m = data.meshes[meshIndex];
    for (std::size_t p = 0; p < m.primitives.size(); ++p) {
      GameObject& target = p == 0 ? obj : obj.createChild((m.name.empty() ? obj.name() : m.name) + " primitive " +
                                                          std::to_string(p));
      auto* r = target.addComponent<MeshRenderer>();
      r->mesh = meshes[meshIndex][p];
      int mat = m.primitives[p].material;
      // The conditional yields a Material by value, copied from the shared one. A negative index
      // means the primitive names no material and gets a plain "lit" one.
      r->material = mat >= 0 ? *materials[std::size_t(mat)] : render::Material("lit");
    }
  }

  // Curves find their objects by name; two siblings of one name make the path point at the first.
  void warnAmbiguousPaths(GameObject& root, const platform::AnimatorController& c, const std::string& name) {
    for (auto& clip : c.animationClips) {
      for (auto& curve : clip->curves) {
        // An empty path is the root, which has no siblings to be confused with.
        if (curve.path.empty()) continue;
        // Splits off the last name: "Arm/Hand" gives parent "Arm" and leaf "Hand". A path without
        // a slash has the root as its parent.
        std::size_t slash = curve.path.rfind('/');
        std::string parentPath = slash == std::string::npos ? "" : curve.path.substr(0, slash);
        std::string leaf = slash == std::string::npos ? curve.path : curve.path.substr(slash + 1);
        Transform* parent = parentPath.empty() ? &root.transform() : root.transform().find(parentPath);
        if (!parent) continue;
        int same = 0;
        // Each comparison adds 0 or 1, so two children named "Wheel" give 2. Only the last name of
        // the path is counted, not those above it.
        for (Transform* ch : parent->children()) same += ch->gameObject().name() == leaf;
        if (same > 1) {
          log::warning("content bundle " + source + ", template '" + name + "': clip '" + clip->name +
                       "' animates '" + curve.path + "', a name that " + std::to_string(same) +
                       " siblings share; the first of them moves");
          // One warning per controller is enough; the remaining curves are not checked.
          return;
        }
      }
    }
  }
};

}  // namespace

LoadedBundle::LoadedBundle(Private) {}
// Defined here, where Scene is a complete type, as unique_ptr needs one to delete it.
LoadedBundle::~LoadedBundle() = default;

std::shared_ptr<PreparedBundle> LoadedBundle::prepare(BundleData data, std::string source) {
  auto p = std::make_shared<PreparedBundle>();
  p->data = std::move(data);
  p->source = std::move(source);
  p->buildTextures();
  p->buildMaterials();
  p->buildMeshes();
  p->buildSounds();
  return p;
}

std::shared_ptr<LoadedBundle> LoadedBundle::create(const BundleData& data, std::string source) {
  return create(prepare(data, std::move(source)));
}

std::shared_ptr<LoadedBundle> LoadedBundle::create(std::shared_ptr<PreparedBundle> prepared) {
  auto out = std::make_shared<LoadedBundle>(Private{});
  // A null argument gives a bundle with no objects and no scene.
  if (!prepared) return out;
  const BundleData& data = prepared->data;
  out->source_ = prepared->source;
  out->scene_ = std::make_unique<Scene>("content bundle " + out->source_, true);
  Builder b{data, out->source_, *out->scene_, prepared->materials, prepared->meshes, prepared->sounds, {}};
  std::vector<Ref<GameObject>> templates;
  // Must run before the controllers are listed, because building the templates is what fills
  // b.controllers. Empty results are kept so that templates[i] still matches data.templates[i].
  for (const Template& t : data.templates) templates.push_back(b.buildTemplate(t));

  for (std::size_t i = 0; i < templates.size(); ++i) {
    if (!templates[i]) continue;
    BundleObject o;
    o.kind = BundleObject::Kind::gameObject;
    o.name = data.templates[i].name;
    o.gameObject = templates[i];
    out->objects_.push_back(std::move(o));
  }
  for (std::size_t i = 0; i < data.controllers.size(); ++i) {
    auto it = b.controllers.find(int(i));
    if (it == b.controllers.end()) continue;  // a controller no template uses
    BundleObject o;
    o.kind = BundleObject::Kind::animatorController;
    o.name = data.controllers[i].name;
    o.animatorController = it->second;
    out->objects_.push_back(std::move(o));
  }
  for (std::size_t i = 0; i < data.textures.size(); ++i) {
    BundleObject o;
    o.kind = BundleObject::Kind::texture;
    o.name = data.textures[i].name;
    // A texture that could not be decoded is still listed under its name, with a null pointer;
    // sounds below behave the same.
    o.texture = prepared->textures[i];
    out->objects_.push_back(std::move(o));
  }
  for (std::size_t i = 0; i < data.materials.size(); ++i) {
    BundleObject o;
    o.kind = BundleObject::Kind::material;
    o.name = data.materials[i].name;
    o.material = prepared->materials[i];
    out->objects_.push_back(std::move(o));
  }
  for (std::size_t i = 0; i < data.sounds.size(); ++i) {
    BundleObject o;
    o.kind = BundleObject::Kind::audioClip;
    o.name = data.sounds[i].name;
    o.audioClip = prepared->sounds[i];
    out->objects_.push_back(std::move(o));
  }
  return out;
}

std::vector<BundleObject> LoadedBundle::loadAllObjects() const { return objects_; }

void LoadedBundle::unload() {
  // The list goes first, since its entries refer to objects that live in the scene. Afterwards
  // loadAllObjects returns an empty list.
  objects_.clear();
  scene_.reset();
}

}  // namespace platform::bundles
