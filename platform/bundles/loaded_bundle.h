// A content bundle turned into engine objects: scene-object templates with their renderers,
// sounds, colliders, particles and animators, plus the bundle's controllers, textures, materials
// and sounds. Copies of the templates are what the app shows.
//
//   auto bundle = platform::bundles::LoadedBundle::create(*result.data, "model.glb");
//   for (const platform::bundles::BundleObject& o : bundle->loadAllObjects()) {
//     if (o.kind == platform::bundles::BundleObject::Kind::gameObject)
//       platform::instantiate(*o.gameObject, &holder.transform());   // a live copy
//   }
//   bundle->unload();   // the templates go; the copies stay
//
// How bundle data becomes objects:
// - each template becomes a root object of the bundle's own detached scene (no lifecycle calls
//   there); its nodes become child objects with their local transforms;
// - a node's mesh becomes a MeshRenderer per primitive (the first on the node itself, further
//   ones on children named "<mesh> primitive N"), each with the primitive's material: the
//   material's shader ("lit" unless the bundle names another), base colour "_Color", base colour
//   texture "_MainTex" (decoded once per bundle texture), alpha blending or cut-off ("_Cutoff"),
//   double-sided drawing;
// - the app's extras become an AudioSource (clip decoded from the bundle's sound), a BoxCollider,
//   a ParticleSystem, the inactive flag, and components of the registry by type name with their
//   fields as layout data gives them; an unknown type, field or value is logged and left out;
// - a template's animations become the clips of an animation controller on an Animator of the
//   template's root, with the bundle's default state, triggers and clip play modes.
// Objects are listed by loadAllObjects() in this order: templates, controllers, textures,
// materials, sounds, each in the bundle's order. After unload() the template references are dead
// and the list is empty; shared pieces (meshes, textures, clips, controllers) live on in copies.
#pragma once

#include "platform/bundles/bundle_data.h"
#include "platform/runtime/object.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class GameObject;
class Scene;
struct AnimatorController;
struct AudioClip;
namespace render {
class Material;
class Texture2D;
}  // namespace render
}  // namespace platform

namespace platform::bundles {

struct BundleObject {
  enum class Kind { gameObject, animatorController, texture, material, audioClip };
  Kind kind = Kind::gameObject;
  std::string name;
  Ref<GameObject> gameObject;  // a template: copy it with instantiate()
  std::shared_ptr<platform::AnimatorController> animatorController;
  std::shared_ptr<render::Texture2D> texture;    // null when its picture did not decode
  std::shared_ptr<render::Material> material;
  std::shared_ptr<AudioClip> audioClip;          // null when its sound could not be decoded
};

const char* kindName(BundleObject::Kind kind);  // "template", "controller", "texture", "material", "sound"

// What can be built of a bundle away from the frame: decoded pictures and sounds, meshes,
// materials, clips. prepare() may run on any thread; it touches no engine object and its log
// lines are the caller's to write (log::HoldOnThisThread).
struct PreparedBundle;

class LoadedBundle {
 public:
  // Builds every object of the data. `source` names the bundle in log lines (a file name or a
  // redacted URL).
  static std::shared_ptr<LoadedBundle> create(const BundleData& data, std::string source);
  // The same in two steps: prepare() on a worker thread (it takes the data, and lets go of each
  // mesh's and picture's bytes as soon as what they become is built), create() on the frame
  // thread, which only makes the template objects.
  static std::shared_ptr<PreparedBundle> prepare(BundleData data, std::string source);
  static std::shared_ptr<LoadedBundle> create(std::shared_ptr<PreparedBundle> prepared);
  ~LoadedBundle();
  LoadedBundle(const LoadedBundle&) = delete;
  LoadedBundle& operator=(const LoadedBundle&) = delete;

  std::vector<BundleObject> loadAllObjects() const;
  // Releases the templates and the bundle's lists; copies made from them stay.
  void unload();
  bool loaded() const { return static_cast<bool>(scene_); }
  const std::string& source() const { return source_; }
  // The scene that holds the templates (null after unload).
  const Scene* templateScene() const { return scene_.get(); }

  struct Private {};
  explicit LoadedBundle(Private);

 private:
  std::string source_;
  std::unique_ptr<Scene> scene_;
  std::vector<BundleObject> objects_;
};

}  // namespace platform::bundles
