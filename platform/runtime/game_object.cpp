/*
 * Keeps the object tree of a scene: poses, ownership, active state, components and deep copies. A
 * Transform stores a local pose and a parent link, and works out world values by walking up the
 * parents. An object in the tree is owned by its parent's list or its scene's roots, and
 * reordering, reparenting and adoption go through detachFromOwner and attach. Those two only move
 * ownership; callers then ask Engine to activate or deactivate the tree, and only in a live scene.
 * instantiate builds the whole copy outside any scene, fills its fields, then attaches and
 * activates it.
 */
#include "platform/runtime/game_object.h"

#include "platform/math/euler.h"
#include "platform/runtime/component.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

#include <algorithm>
#include <unordered_map>

namespace platform {

// ---- Transform ---------------------------------------------------------------------------------

void Transform::setLocalRotation(const glm::quat& q) { localRotation_ = glm::normalize(q); }
glm::vec3 Transform::localEulerAngles() const { return math::toEuler(localRotation_); }
void Transform::setLocalEulerAngles(const glm::vec3& d) { localRotation_ = math::fromEuler(d); }

glm::mat4 Transform::localMatrix() const {
  // Translate * rotate * scale, so a point is scaled first. With scale 2, a quarter turn about z
  // and position (5,0,0), the point (1,0,0) becomes (2,0,0), then (0,2,0), then (5,2,0).
  glm::mat4 m = glm::translate(glm::mat4(1.0f), localPosition_);
  m *= glm::mat4_cast(localRotation_);
  m = glm::scale(m, localScale_);
  return m;
}

glm::mat4 Transform::localToWorldMatrix() const {
  glm::mat4 m = localMatrix();
  for (Transform* p = parent_; p; p = p->parent_) m = p->localMatrix() * m;
  return m;
}

glm::vec3 Transform::position() const {
  if (!parent_) return localPosition_;
  return glm::vec3(parent_->localToWorldMatrix() * glm::vec4(localPosition_, 1.0f));
}

glm::quat Transform::rotation() const {
  glm::quat q = localRotation_;
  for (Transform* p = parent_; p; p = p->parent_) q = p->localRotation_ * q;
  return glm::normalize(q);
}

// Multiplies the scales axis by axis and ignores the rotations between them, so for a turned child
// under an unevenly scaled parent it only approximates the real stretch.
glm::vec3 Transform::lossyScale() const {
  glm::vec3 s = localScale_;
  for (Transform* p = parent_; p; p = p->parent_) s *= p->localScale_;
  return s;
}

void Transform::setPosition(const glm::vec3& world) {
  if (!parent_) {
    localPosition_ = world;
    return;
  }
  // Undoes the parent's matrix: under a parent at (10,0,0) with scale 2, world (14,0,0) is stored
  // as local (2,0,0).
  localPosition_ = glm::vec3(glm::inverse(parent_->localToWorldMatrix()) * glm::vec4(world, 1.0f));
}

void Transform::setRotation(const glm::quat& world) {
  if (!parent_) {
    setLocalRotation(world);
    return;
  }
  // rotation() computes parent * local, so the parent's inverse goes on the left to get back the
  // local part.
  setLocalRotation(glm::inverse(parent_->rotation()) * world);
}

void Transform::rotate(const glm::vec3& euler, Space space) {
  glm::quat r = math::fromEuler(euler);
  if (space == Space::self) {
    setLocalRotation(localRotation_ * r);
  } else {
    // Turning about world axes: applied on the left of the world rotation.
    setRotation(r * rotation());
  }
}

// Goes down one name per part and takes the first child that matches; it does not go back to try a
// second child of the same name. An empty path gives this transform, and a trailing slash changes
// nothing: "A/" ends at A.
Transform* Transform::find(std::string_view path) const {
  const Transform* current = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (Transform* c : current->children_) {
      if (c->owner_->name() == part) {
        next = c;
        break;
      }
    }
    if (!next) return nullptr;
    current = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Transform*>(current);
}

// Counts a transform as its own child; setParent relies on this to refuse the object itself as
// well as its descendants.
bool Transform::isChildOf(const Transform& ancestor) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &ancestor) return true;
  return false;
}

std::size_t Transform::siblingIndex() const {
  const auto& list = parent_ ? parent_->children_ : std::vector<Transform*>{};
  if (parent_) {
    auto it = std::find(list.begin(), list.end(), this);
    return static_cast<std::size_t>(it - list.begin());
  }
  if (Scene* s = owner_->scene()) {
    for (std::size_t i = 0; i < s->roots_.size(); ++i)
      if (s->roots_[i].get() == owner_) return i;
  }
  return 0;
}

void Transform::setSiblingIndex(std::size_t index) {
  GameObject& self = *owner_;
  GameObject* parent = self.parent();
  Scene* scene = self.scene();
  if (!parent && !scene) return;
  // The index counts places after removal: moving A in [A, B, C] to 1 inserts into [B, C] and
  // gives [B, A, C]. An index past the end is cut to the end by attach.
  auto owned = self.detachFromOwner();
  if (!owned) return;
  GameObject::attach(std::move(owned), parent, scene, index);
}

void Transform::setParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  if (newParent && newParent->isChildOf(*this)) {
    log::error("setParent: '" + owner_->path() + "' cannot become a child of its own descendant");
    return;
  }
  GameObject& self = *owner_;
  // Read before the move, because detaching clears parent_ and the old chain cannot be walked
  // afterwards.
  bool wasActive = self.activeInHierarchy();
  glm::vec3 worldPos = position();
  glm::quat worldRot = rotation();
  glm::vec3 worldScale = lossyScale();

  Scene* targetScene = newParent ? newParent->gameObject().scene() : self.scene();
  if (!newParent && !targetScene) {
    log::error("setParent: '" + self.name() + "' has no scene to become a root of");
    return;
  }
  std::unique_ptr<GameObject> owned = self.detachFromOwner();
  if (!owned) {
    log::error("setParent: '" + self.name() + "' has no owner");
    return;
  }
  GameObject::attach(std::move(owned), newParent ? &newParent->gameObject() : nullptr, targetScene);

  if (worldPositionStays) {
    // Each setter converts through the new parent, which attach has linked by now. Scale is
    // divided per axis: world 4 under a parent of 2 is stored as 2, and a parent axis of 0 keeps
    // the world value rather than dividing by zero.
    setPosition(worldPos);
    setRotation(worldRot);
    glm::vec3 ps = newParent ? newParent->lossyScale() : glm::vec3(1.0f);
    for (int i = 0; i < 3; ++i) localScale_[i] = ps[i] != 0 ? worldScale[i] / ps[i] : worldScale[i];
  }

  // Comes after the pose is restored, so lifecycle callbacks see the object in its final place. A
  // move that leaves the effective active state as it was calls neither.
  if (self.scene() && self.scene()->live() && Engine::exists()) {
    bool nowActive = self.activeInHierarchy();
    if (wasActive && !nowActive) Engine::current().deactivateTree(self);
    if (!wasActive && nowActive) Engine::current().activateTree(self);
  }
}

// ---- GameObject --------------------------------------------------------------------------------

GameObject::GameObject(std::string name) : name_(std::move(name)), transform_(*this) {}

GameObject::~GameObject() {
  // Children and components go with their object; their Refs turn false first.
  markDead();
  // Members are destroyed after this body, children_ before components_, so a child's teardown
  // already finds the Refs to these components false.
  for (auto& c : components_) c->markDead();
}

GameObject* GameObject::parent() const {
  return transform_.parent_ ? &transform_.parent_->gameObject() : nullptr;
}

std::string GameObject::path() const {
  std::string p = name_;
  for (GameObject* g = parent(); g; g = g->parent()) p = g->name_ + "/" + p;
  return p;
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* g = this; g; g = g->parent())
    if (!g->activeSelf_) return false;
  return true;
}

void GameObject::setActive(bool active) {
  if (activeSelf_ == active) return;
  // Read before the flag changes, to compare with the state after it. Under an inactive parent
  // both are false, so the flag changes and the trace line is written, but Engine is not called.
  bool wasActive = activeInHierarchy();
  activeSelf_ = active;
  bool live = scene_ && scene_->live() && Engine::exists();
  if (!live) return;
  trace::emit(active ? trace::kind::show : trace::kind::hide, path());
  bool nowActive = activeInHierarchy();
  if (wasActive && !nowActive) Engine::current().deactivateTree(*this);
  if (!wasActive && nowActive) Engine::current().activateTree(*this);
}

Component* GameObject::addComponent(std::unique_ptr<Component> component) {
  Component* raw = component.get();
  raw->owner_ = this;
  components_.push_back(std::move(component));
  hierarchyChanged();
  if (scene_ && scene_->live() && Engine::exists() && activeInHierarchy()) {
    // Awake comes first and enabled_ is read after it, so a component that disables itself while
    // waking is not enabled. A disabled component is still awoken.
    Engine::current().awakeComponent(*raw);
    if (raw->enabled_) Engine::current().enableComponent(*raw);
  }
  return raw;
}

Component* GameObject::getComponent(std::string_view typeName) const {
  for (auto& c : components_)
    if (c->typeName() == typeName && !c->pendingDestroy_) return c.get();
  return nullptr;
}

bool GameObject::isPendingDestroy(const Component& c) { return c.pendingDestroy_; }

void GameObject::sendMessage(std::string_view message, const std::any& argument) {
  // Receivers are gathered as Refs before any handler runs, since a handler may add or destroy
  // components and so disturb components_. One that died meanwhile is skipped, and one added
  // meanwhile does not get this message.
  std::vector<Ref<Component>> receivers;
  for (auto& c : components_) {
    if (c->typeInfo().messages.count(message)) receivers.emplace_back(c.get());
  }
  for (auto& r : receivers) {
    Component* c = r.lock();
    if (!c) continue;
    auto it = c->typeInfo().messages.find(message);
    Engine::guard(std::string(message) + " in " + c->describe(), [&] { it->second(*c, argument); });
  }
}

GameObject& GameObject::createChild(std::string name) {
  return attach(std::make_unique<GameObject>(std::move(name)), this, scene_);
}

// ---- ownership moves ---------------------------------------------------------------------------
// The owning list (children_ or the scene's roots_) and the mirror in Transform::children_ change
// only here, together, so they cannot disagree.

std::unique_ptr<GameObject> GameObject::detachFromOwner() {
  hierarchyChanged();
  std::unique_ptr<GameObject> owned;
  // Finds the object by address and leaves owned null when it is not in the list. Callers must
  // check for that, as an object held outside any parent or scene has no list.
  auto take = [&](std::vector<std::unique_ptr<GameObject>>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& u) { return u.get() == this; });
    if (it == list.end()) return;
    owned = std::move(*it);
    list.erase(it);
  };
  if (Transform* p = transform_.parent_) {
    take(p->gameObject().children_);
    auto& mirror = p->children_;
    mirror.erase(std::remove(mirror.begin(), mirror.end(), &transform_), mirror.end());
    transform_.parent_ = nullptr;
  } else if (scene_) {
    take(scene_->roots_);
  }
  return owned;
}

GameObject& GameObject::attach(std::unique_ptr<GameObject> object, GameObject* parent, Scene* scene,
                               std::size_t index) {
  hierarchyChanged();
  GameObject& ref = *object;
  if (parent) {
    scene = parent->scene_;
    // The default index is the largest size_t, so it is cut to the list's size and appends. The
    // same index serves both lists, which keeps the mirror in sibling order.
    index = std::min(index, parent->children_.size());
    ref.transform_.parent_ = &parent->transform_;
    parent->children_.insert(parent->children_.begin() + static_cast<long>(index), std::move(object));
    parent->transform_.children_.insert(parent->transform_.children_.begin() + static_cast<long>(index),
                                        &ref.transform_);
  } else {
    ref.transform_.parent_ = nullptr;
    if (scene) {
      index = std::min(index, scene->roots_.size());
      scene->roots_.insert(scene->roots_.begin() + static_cast<long>(index), std::move(object));
    }
  }
  // The whole subtree takes the new scene, since it may have been built with none or come from
  // another one.
  ref.setSceneRecursive(scene);
  return ref;
}

void GameObject::setSceneRecursive(Scene* scene) {
  scene_ = scene;
  for (auto& c : children_) c->setSceneRecursive(scene);
}

void GameObject::visit(const std::function<void(GameObject&)>& fn) {
  fn(*this);
  for (auto& c : children_) c->visit(fn);
}

void destroy(GameObject& object) {
  if (Engine::exists()) Engine::current().markDestroy(object);
}
void destroy(Component& component) {
  if (Engine::exists()) Engine::current().markDestroy(component);
}
void destroy(const Ref<GameObject>& object) {
  if (GameObject* g = object.lock()) destroy(*g);
}

// ---- instantiate -------------------------------------------------------------------------------

namespace {

class MapCopy : public CopyContext {
 public:
  Object* mapped(const Object* original) const override {
    auto it = map.find(original);
    return it == map.end() ? nullptr : it->second;
  }
  std::unordered_map<const Object*, Object*> map;
};

std::unique_ptr<GameObject> cloneStructure(const GameObject& src, MapCopy& ctx,
                                           std::vector<std::pair<const Component*, Component*>>& pairs) {
  auto copy = std::make_unique<GameObject>(src.name());
  // The copy has no scene yet, so neither this nor addComponent below traces or wakes anything.
  copy->setActive(src.activeSelf());
  Transform& t = copy->transform();
  t.setLocalPosition(src.transform().localPosition());
  t.setLocalRotation(src.transform().localRotation());
  t.setLocalScale(src.transform().localScale());
  ctx.map[&src] = copy.get();
  for (auto& c : src.components()) {
    const TypeInfo& info = c->typeInfo();
    if (!info.create) {
      log::warning("instantiate: component type '" + info.name + "' is not registered; left out");
      continue;
    }
    auto made = info.create();
    made->setEnabled(c->enabled());
    Component* raw = copy->addComponent(std::move(made));
    ctx.map[c.get()] = raw;
    pairs.emplace_back(c.get(), raw);
  }
  for (auto& child : src.children()) {
    GameObject::adopt(*copy, cloneStructure(*child, ctx, pairs));
  }
  return copy;
}

}  // namespace

void GameObject::adopt(GameObject& parent, std::unique_ptr<GameObject> child) {
  attach(std::move(child), &parent, parent.scene_);
}

GameObject& instantiate(const GameObject& original, Transform* parent) {
  MapCopy ctx;
  std::vector<std::pair<const Component*, Component*>> pairs;
  auto root = cloneStructure(original, ctx, pairs);
  // A second pass, because a field may refer to an object that comes later in the tree; by now the
  // copies are all in the map. Fields are filled before activateTree, so waking components see
  // them.
  for (auto& [from, to] : pairs) {
    for (auto& f : from->typeInfo().fields) {
      if (f.copy) f.copy(*from, *to, ctx);
    }
  }
  GameObject& ref = *root;
  if (parent) {
    GameObject::adopt(parent->gameObject(), std::move(root));
  } else {
    // With no engine there is no active scene to take the copy; root still owns it here, so the
    // throw frees it.
    if (!Engine::exists()) throw MissingObject("instantiate: no engine");
    Scene& s = Engine::current().scene();
    GameObject::adoptRoot(s, std::move(root));
  }
  if (ref.scene() && ref.scene()->live() && Engine::exists() && ref.activeInHierarchy()) {
    Engine::current().activateTree(ref);
  }
  return ref;
}

void GameObject::adoptRoot(Scene& scene, std::unique_ptr<GameObject> root) {
  attach(std::move(root), nullptr, &scene);
}

}  // namespace platform
