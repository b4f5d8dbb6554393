// The content of one loaded content bundle as plain data, ready to be turned into scene objects.
//
//   auto result = platform::bundles::load(bytes);
//   if (!result) { /* result.error says why; the loader has logged it */ }
//   for (const Template& t : result.data->templates) { /* nodes[0] is the template's root object */ }
//
// Every list keeps the bundle's own order. Indices between lists are positions in the target list
// (-1 = none) and are always valid in data that came out of the loader. Quaternions are stored
// x, y, z, w; colours r, g, b, a in 0..1; lengths in scene units. Every struct compares field by
// field with ==, so a bundle that was written and read back can be checked whole.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::bundles {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Quat = std::array<float, 4>;  // x, y, z, w

// Play mode of an animation clip; the numbers are the wrap codes of the metadata record.
enum class WrapMode : int { clipDefault = 0, once = 1, loop = 2, pingPong = 4, clampForever = 8 };

const char* wrapModeName(WrapMode mode);  // "default", "once", "loop", "pingPong", "clampForever"
std::optional<WrapMode> wrapModeFromName(const std::string& name);

struct AudioSourceData {
  int sound = -1;  // index into BundleData::sounds
  bool playOnAwake = true;
  bool loop = false;
  float volume = 1.0f;  // 0..1

  bool operator==(const AudioSourceData&) const = default;
};

// A box collider on the object; gestures find it by the name of the object that carries it,
// `name` is kept for content authors who want to label the collider itself.
struct BoxColliderData {
  std::string name;
  Vec3 center{0, 0, 0};
  Vec3 size{1, 1, 1};

  bool operator==(const BoxColliderData&) const = default;
};

struct ParticlesData {
  float startSize = 1.0f;
  float startSpeed = 5.0f;
  float rate = 10.0f;     // particles per second
  float lifetime = 5.0f;  // seconds
  Vec4 color{1, 1, 1, 1};
  int maxParticles = 1000;

  bool operator==(const ParticlesData&) const = default;
};

// A component of the app's own (e.g. "RotatableContentController") with its field values as a JSON
// object text, as the layout data gives them; the scene step hands it to the component registry.
struct ComponentData {
  std::string type;
  std::string fieldsJson = "{}";

  bool operator==(const ComponentData&) const = default;
};

// What the app adds to a node (or to a template's root) through the bundle's extras.
struct ObjectExtras {
  bool active = true;
  std::optional<AudioSourceData> audioSource;
  std::optional<BoxColliderData> boxCollider;
  std::optional<ParticlesData> particles;
  std::vector<ComponentData> components;

  bool empty() const {
    return active && !audioSource && !boxCollider && !particles && components.empty();
  }

  bool operator==(const ObjectExtras&) const = default;
};

struct TemplateNode {
  std::string name;
  Vec3 translation{0, 0, 0};
  Quat rotation{0, 0, 0, 1};
  Vec3 scale{1, 1, 1};
  int mesh = -1;              // index into BundleData::meshes
  int parent = -1;            // index into Template::nodes; -1 only for the root
  std::vector<int> children;  // indices into Template::nodes, in the bundle's order
  int sourceNode = -1;        // the bundle's node number (what animation channels target); -1 for the root
  ObjectExtras extras;

  bool operator==(const TemplateNode&) const = default;
};

// One scene-object template: a tree whose root (nodes[0]) stands for the bundle's scene and has
// the scene's root nodes as children. Parents come before their children in `nodes`.
struct Template {
  std::string name;
  std::vector<TemplateNode> nodes;
  int controller = -1;  // index into BundleData::controllers

  // The template node made from the bundle's node number `sourceNode`, or -1.
  int findSourceNode(int sourceNode) const;

  bool operator==(const Template&) const = default;
};

struct Primitive {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // empty or one per position
  std::vector<Vec2> uvs;      // empty or one per position
  std::vector<Vec4> colors;   // empty or one per position
  std::vector<std::uint32_t> indices;  // triangles; every value < positions.size()
  int material = -1;                   // index into BundleData::materials

  bool operator==(const Primitive&) const = default;
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;

  bool operator==(const Mesh&) const = default;
};

enum class AlphaMode { opaque, mask, blend };

struct Material {
  std::string name;
  Vec4 baseColorFactor{1, 1, 1, 1};
  int baseColorTexture = -1;  // index into BundleData::textures
  AlphaMode alphaMode = AlphaMode::opaque;
  float alphaCutoff = 0.5f;
  bool doubleSided = false;
  std::string shader = "lit";

  bool operator==(const Material&) const = default;
};

// An encoded picture (PNG or JPEG), decoded later by the image service.
struct Texture {
  std::string name;
  std::string mimeType;  // "image/png" or "image/jpeg"
  std::vector<std::uint8_t> bytes;

  bool operator==(const Texture&) const = default;
};

enum class AnimationPath { translation, rotation, scale };
enum class Interpolation { linear, step };

struct AnimationChannel {
  int node = -1;  // the bundle's node number (TemplateNode::sourceNode)
  AnimationPath path = AnimationPath::translation;
  Interpolation interpolation = Interpolation::linear;
  std::vector<float> times;   // seconds, strictly increasing
  std::vector<float> values;  // 3 per key (translation, scale) or 4 per key (rotation, x y z w)

  bool operator==(const AnimationChannel&) const = default;
};

struct Animation {
  std::string name;
  std::vector<AnimationChannel> channels;
  float duration = 0.0f;  // the last key time over all channels
  WrapMode wrapMode = WrapMode::clipDefault;

  bool operator==(const Animation&) const = default;
};

// The animation controller of one template: the clips that move its nodes, the state it starts
// in, and which trigger (e.g. "tap", "swipeup") plays which clip.
struct AnimatorController {
  std::string name;
  int templateIndex = -1;
  std::vector<int> clips;    // indices into BundleData::animations
  std::string defaultState;  // name of the clip played first; empty when there are no clips
  std::map<std::string, int> triggers;  // trigger name -> index into BundleData::animations

  bool operator==(const AnimatorController&) const = default;
};

// Encoded audio ("audio/wav", "audio/ogg" or "audio/mpeg"), decoded by the audio service.
struct Sound {
  std::string name;
  std::string mimeType;
  std::vector<std::uint8_t> bytes;

  bool operator==(const Sound&) const = default;
};

struct BundleData {
  std::vector<Template> templates;
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::vector<Animation> animations;
  std::vector<AnimatorController> controllers;
  std::vector<Sound> sounds;

  bool operator==(const BundleData&) const = default;
};

}  // namespace platform::bundles
