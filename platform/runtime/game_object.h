// A scene object: a name, an active flag, a Transform and components; it owns its children.
//
//   GameObject& panel = scene.createObject("Panel");
//   auto* text = panel.addComponent<ui::Text>();
//   panel.setActive(false);                      // onDisable, its tasks end, "hide PATH" traced
//   panel.sendMessage("TargetCreated", result);  // every handler of that name; none is no error
//   platform::destroy(panel);                    // leaves at the end of the frame
//
// Objects live in a Scene: the active one (with lifecycle callbacks) or a detached one that holds
// templates (no callbacks until copied into the active scene with instantiate()).
#pragma once

#include "platform/runtime/object.h"
#include "platform/runtime/transform.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform {

class Component;
class Scene;

class GameObject final : public Object {
 public:
  explicit GameObject(std::string name);
  ~GameObject() override;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // "Canvas/Panel/Button" from the scene root.
  std::string path() const;

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  GameObject* parent() const;
  Scene* scene() const { return scene_; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void setActive(bool active);

  // Adds a component. In the active scene it is awoken (and enabled) at once when the object is
  // active in the hierarchy.
  template <class T, class... Args>
  T* addComponent(Args&&... args) {
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    addComponent(std::move(c));
    return raw;
  }
  Component* addComponent(std::unique_ptr<Component> component);
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  template <class T>
  T* getComponent() const {
    for (auto& c : components_) {
      if (!isPendingDestroy(*c) && isA<T>(*c)) return castTo<T>(c.get());
    }
    return nullptr;
  }
  Component* getComponent(std::string_view typeName) const;
  // The component the caller cannot do without: throws MissingObject naming this object and the
  // type when there is none (the step that asked ends with one error line).
  template <class T>
  T& requireComponent() const {
    if (T* t = getComponent<T>()) return *t;
    throw MissingObject("'" + path() + "' has no " + describeType<T>());
  }
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> getComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* getComponentInParent() const;

  void sendMessage(std::string_view message, const std::any& argument = {});

  // Ownership of children, in sibling order. Use Transform::setParent to move objects. The list
  // changes when a child is created, moved or leaves (step 10 of the frame that destroyed it), so
  // an iteration over it must not do any of those: copy the children into Refs first. A raw
  // pointer taken from it is good until the end of the frame in which that child is destroyed.
  const std::vector<std::unique_ptr<GameObject>>& children() const { return children_; }
  GameObject& createChild(std::string name);

  bool pendingDestroy() const { return pendingDestroy_; }

  // Goes up whenever any object moves in the tree (created, reparented, gone) or any component
  // comes or is marked to go. What is found by walking the tree (a UI rectangle's parent
  // rectangle, its canvas, a layout group's children) can be kept while it stays the same.
  static std::uint64_t hierarchyVersion() { return hierarchyVersion_.load(std::memory_order_relaxed); }
  static void hierarchyChanged() { hierarchyVersion_.fetch_add(1, std::memory_order_relaxed); }

  // For loaders that build trees outside a scene: hands an owned tree to a parent or a scene,
  // without lifecycle callbacks (the caller activates it when it belongs to the live scene).
  static void adopt(GameObject& parent, std::unique_ptr<GameObject> child);
  static void adoptRoot(Scene& scene, std::unique_ptr<GameObject> root);

  // The one pair that moves ownership: takes this object out of its parent's (or its scene's)
  // lists, or hands an owned object to `parent` (or to the roots of `scene` when parent is null)
  // at `index` (the end by default). Both keep the owning list and Transform's mirror together.
  // No lifecycle callbacks run here; setParent and destroy add them.
  [[nodiscard]] std::unique_ptr<GameObject> detachFromOwner();
  static GameObject& attach(std::unique_ptr<GameObject> object, GameObject* parent, Scene* scene,
                            std::size_t index = static_cast<std::size_t>(-1));

 private:
  // Whether a component is a T, known per dynamic type after the first look: type lookups run for
  // every object of a screen every frame, and a dynamic_cast each time dominated their cost. Per
  // thread, so that no lock is needed.
  template <class T, class C = Component>
  static bool isA(const C& c) {
    thread_local std::vector<std::pair<const std::type_info*, bool>> known;
    const std::type_info* type = &typeid(c);
    for (const auto& [k, v] : known)
      if (k == type) return v;
    const bool is = dynamic_cast<const T*>(&c) != nullptr;
    known.emplace_back(type, is);
    return is;
  }
  template <class T, class C = Component>
  static T* castTo(C* c) {
    if constexpr (std::is_base_of_v<Component, T>) return static_cast<T*>(c);
    else return dynamic_cast<T*>(c);
  }
  friend class Transform;
  friend class Scene;
  friend class Engine;
  friend class Component;
  static bool isPendingDestroy(const Component& c);
  template <class T>
  static std::string describeType() {
    if constexpr (requires { T::staticType(); }) return T::staticType().name;
    else return "component of the asked kind";
  }

  static inline std::atomic<std::uint64_t> hierarchyVersion_{1};

  void setSceneRecursive(Scene* scene);
  void visit(const std::function<void(GameObject&)>& fn);

  std::string name_;
  bool activeSelf_ = true;
  bool pendingDestroy_ = false;
  Scene* scene_ = nullptr;
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
  std::vector<std::unique_ptr<GameObject>> children_;
};

// Marks an object (with its children) or a component for destruction at the end of the frame.
void destroy(GameObject& object);
void destroy(Component& component);
void destroy(const Ref<GameObject>& object);  // a dead or unset reference is ignored

// Deep copy of a template object through the registered field lists. References that point into
// the copied tree point to the copies; others stay. The copy goes under parent (or becomes a root
// of the active scene) and, when active, is awoken and enabled at once.
GameObject& instantiate(const GameObject& original, Transform* parent = nullptr);

template <class T>
T* GameObject::getComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy() && scene_) return nullptr;
  if (auto* t = getComponent<T>()) return t;
  for (auto& c : children_) {
    if (!includeInactive && !c->activeSelf()) continue;
    if (auto* t = c->getComponentInChildren<T>(includeInactive)) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::getComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  std::function<void(const GameObject&)> walk = [&](const GameObject& g) {
    if (!includeInactive && !g.activeSelf()) return;
    for (auto& c : g.components_) {
      if (!isPendingDestroy(*c) && isA<T>(*c)) out.push_back(castTo<T>(c.get()));
    }
    for (auto& ch : g.children_) walk(*ch);
  };
  walk(*this);
  return out;
}

template <class T>
T* GameObject::getComponentInParent() const {
  for (const GameObject* g = this; g; g = g->parent()) {
    if (auto* t = g->getComponent<T>()) return t;
  }
  return nullptr;
}

}  // namespace platform
