// A scene: the root objects of one screen. The engine has one active scene at a time; detached
// scenes hold templates (their objects get no lifecycle callbacks).
#pragma once

#include "platform/runtime/game_object.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class Scene {
 public:
  explicit Scene(std::string name, bool detached = false);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& name() const { return name_; }
  bool detached() const { return detached_; }
  // True for the engine's active scene: objects in it get lifecycle callbacks.
  bool live() const { return live_; }

  GameObject& createObject(std::string name, Transform* parent = nullptr);
  const std::vector<std::unique_ptr<GameObject>>& roots() const { return roots_; }
  // Object by path from the roots, "Canvas/Panel"; nullptr when absent.
  GameObject* find(std::string_view path) const;
  // Every object depth first, parents before children. The walk runs on the live lists, so `fn`
  // may read and change fields, set objects active or inactive and call destroy() (the object
  // stays until step 10), but must not create, instantiate, move or reparent objects: collect
  // what to change and do it after the walk.
  void forEach(const std::function<void(GameObject&)>& fn) const;

 private:
  friend class GameObject;
  friend class Transform;
  friend class Engine;
  friend class SceneManager;
  std::string name_;
  bool detached_;
  bool live_ = false;
  std::vector<std::unique_ptr<GameObject>> roots_;
};

}  // namespace platform
