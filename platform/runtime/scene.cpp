/*
 * Grows a scene's object tree and looks things up in it; the scene owns its roots, and everything
 * deeper is reached through a root's transform or children.
 */
#include "platform/runtime/scene.h"

#include "platform/runtime/component.h"

namespace platform {

Scene::Scene(std::string name, bool detached) : name_(std::move(name)), detached_(detached) {}

Scene::~Scene() {
  // Children before parents is not needed: every object marks itself dead in its destructor.
  roots_.clear();
}

GameObject& Scene::createObject(std::string name, Transform* parent) {
  if (parent) return parent->gameObject().createChild(std::move(name));
  auto obj = std::make_unique<GameObject>(std::move(name));
  GameObject& ref = *obj;
  GameObject::adoptRoot(*this, std::move(obj));
  return ref;
}

GameObject* Scene::find(std::string_view path) const {
  if (path.empty()) return nullptr;
  auto slash = path.find('/');
  std::string_view first = path.substr(0, slash);
  for (auto& r : roots_) {
    if (r->name() != first) continue;
    if (slash == std::string_view::npos) return r.get();
    // For "Canvas/Panel/Title" the root must be named "Canvas" and its transform gets
    // "Panel/Title". Roots may share a name: when the rest is not found under one, the loop goes
    // on to the next.
    if (Transform* t = r->transform().find(path.substr(slash + 1))) return &t->gameObject();
  }
  return nullptr;
}

void Scene::forEach(const std::function<void(GameObject&)>& fn) const {
  std::function<void(GameObject&)> walk = [&](GameObject& g) {
    fn(g);
    for (auto& c : g.children()) walk(*c);
  };
  for (auto& r : roots_) walk(*r);
}

}  // namespace platform
