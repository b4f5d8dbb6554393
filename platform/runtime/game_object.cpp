#include "platform/runtime/game_object.h"

#include "platform/math/euler.h"
#include "platform/runtime/component.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"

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
  localPosition_ = glm::vec3(glm::inverse(parent_->localToWorldMatrix()) * glm::vec4(world, 1.0f));
}

void Transform::setRotation(const glm::quat& world) {
  if (!parent_) {
    setLocalRotation(world);
    return;
  }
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
  if (parent_) {
    GameObject& p = parent_->gameObject();
    auto it = std::find_if(p.children_.begin(), p.children_.end(),
                           [&](auto& u) { return u.get() == owner_; });
    if (it == p.children_.end()) return;
    auto owned = std::move(*it);
    p.children_.erase(it);
    index = std::min(index, p.children_.size());
    p.children_.insert(p.children_.begin() + static_cast<long>(index), std::move(owned));
    parent_->children_.clear();
    for (auto& c : p.children_) parent_->children_.push_back(&c->transform_);
  } else if (Scene* s = owner_->scene()) {
    auto it = std::find_if(s->roots_.begin(), s->roots_.end(), [&](auto& u) { return u.get() == owner_; });
    if (it == s->roots_.end()) return;
    auto owned = std::move(*it);
    s->roots_.erase(it);
    index = std::min(index, s->roots_.size());
    s->roots_.insert(s->roots_.begin() + static_cast<long>(index), std::move(owned));
  }
}

namespace {
// Takes the owning pointer of an object out of its parent's or scene's list.
std::unique_ptr<GameObject> detach(GameObject& g, std::vector<std::unique_ptr<GameObject>>& list) {
  auto it = std::find_if(list.begin(), list.end(), [&](auto& u) { return u.get() == &g; });
  if (it == list.end()) return nullptr;
  auto owned = std::move(*it);
  list.erase(it);
  return owned;
}
}  // namespace

void Transform::setParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  if (newParent && newParent->isChildOf(*this)) {
    log::error("setParent: '" + owner_->path() + "' cannot become a child of its own descendant");
    return;
  }
  GameObject& self = *owner_;
  bool wasActive = self.activeInHierarchy();
  glm::vec3 worldPos = position();
  glm::quat worldRot = rotation();
  glm::vec3 worldScale = lossyScale();

  std::unique_ptr<GameObject> owned;
  if (parent_) {
    owned = detach(self, parent_->gameObject().children_);
    auto& pc = parent_->children_;
    pc.erase(std::remove(pc.begin(), pc.end(), this), pc.end());
  } else if (Scene* s = self.scene()) {
    owned = detach(self, s->roots_);
  }
  if (!owned) {
    log::error("setParent: '" + self.name() + "' has no owner");
    return;
  }
  parent_ = newParent;
  Scene* targetScene = newParent ? newParent->gameObject().scene() : self.scene();
  if (newParent) {
    newParent->gameObject().children_.push_back(std::move(owned));
    newParent->children_.push_back(this);
  } else if (targetScene) {
    targetScene->roots_.push_back(std::move(owned));
  }
  if (targetScene != self.scene()) self.setSceneRecursive(targetScene);

  if (worldPositionStays) {
    setPosition(worldPos);
    setRotation(worldRot);
    glm::vec3 ps = newParent ? newParent->lossyScale() : glm::vec3(1.0f);
    for (int i = 0; i < 3; ++i) localScale_[i] = ps[i] != 0 ? worldScale[i] / ps[i] : worldScale[i];
  }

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
  bool wasActive = activeInHierarchy();
  activeSelf_ = active;
  bool live = scene_ && scene_->live() && Engine::exists();
  if (!live) return;
  trace::emit(active ? "show" : "hide", path());
  bool nowActive = activeInHierarchy();
  if (wasActive && !nowActive) Engine::current().deactivateTree(*this);
  if (!wasActive && nowActive) Engine::current().activateTree(*this);
}

Component* GameObject::addComponent(std::unique_ptr<Component> component) {
  Component* raw = component.get();
  raw->owner_ = this;
  components_.push_back(std::move(component));
  if (scene_ && scene_->live() && Engine::exists() && activeInHierarchy()) {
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
  auto child = std::make_unique<GameObject>(std::move(name));
  GameObject& ref = *child;
  child->transform_.parent_ = &transform_;
  child->scene_ = scene_;
  children_.push_back(std::move(child));
  transform_.children_.push_back(&ref.transform_);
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
  GameObject& ref = *child;
  child->transform_.parent_ = &parent.transform_;
  child->setSceneRecursive(parent.scene_);
  parent.children_.push_back(std::move(child));
  parent.transform_.children_.push_back(&ref.transform_);
}

GameObject& instantiate(const GameObject& original, Transform* parent) {
  MapCopy ctx;
  std::vector<std::pair<const Component*, Component*>> pairs;
  auto root = cloneStructure(original, ctx, pairs);
  for (auto& [from, to] : pairs) {
    for (auto& f : from->typeInfo().fields) {
      if (f.copy) f.copy(*from, *to, ctx);
    }
  }
  GameObject& ref = *root;
  if (parent) {
    GameObject::adopt(parent->gameObject(), std::move(root));
  } else {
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
  root->setSceneRecursive(&scene);
  scene.roots_.push_back(std::move(root));
}

}  // namespace platform
