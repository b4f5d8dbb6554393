// The base of every behaviour attached to a GameObject, with the engine's lifecycle hooks.
//
//   class splashController : public platform::Component {
//     QIRO_COMPONENT(splashController)
//    public:
//     static void describe(platform::TypeBuilder<splashController>& t);  // fields, actions
//     float timeoutSec = 30;
//    protected:
//     void start() override;
//     void update() override;
//   };
//
// Hooks: awake (created, first active), onEnable, start (before the first update), update,
// lateUpdate, onDisable, onDestroy. A hook that throws ends with one error line; the frame goes on.
#pragma once

#include "platform/runtime/object.h"
#include "platform/runtime/task.h"

#include <string>
#include <type_traits>

namespace platform {

class GameObject;
class Transform;
struct TypeInfo;

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isActiveAndEnabled() const;

  virtual const TypeInfo& typeInfo() const = 0;
  const std::string& typeName() const;
  // "splashController on Splash/Canvas" for log lines.
  std::string describe() const;

  // Runs the task at once up to its first wait; it then belongs to this component.
  TaskHandle startTask(Task task);

  virtual void awake() {}
  virtual void onEnable() {}
  virtual void start() {}
  virtual void update() {}
  virtual void lateUpdate() {}
  virtual void onDisable() {}
  virtual void onDestroy() {}

  // Which of start, update and lateUpdate the class overrides (QIRO_COMPONENT works it out), so
  // that a frame calls only those: most components of a long list have none of them.
  enum Hook : unsigned { kStartHook = 1, kUpdateHook = 2, kLateUpdateHook = 4, kAllHooks = 7 };
  virtual unsigned frameHooks() const { return kAllHooks; }
  template <class Start, class Update, class LateUpdate>
  static constexpr unsigned hooksOverridden() {
    using Base = void (Component::*)();
    return (std::is_same_v<Start, Base> ? 0u : unsigned{kStartHook}) |
           (std::is_same_v<Update, Base> ? 0u : unsigned{kUpdateHook}) |
           (std::is_same_v<LateUpdate, Base> ? 0u : unsigned{kLateUpdateHook});
  }

 private:
  friend class GameObject;
  friend class Engine;
  GameObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledState_ = false;  // onEnable ran and onDisable has not
  bool pendingDestroy_ = false;
};

}  // namespace platform

// Declares the type description of a component class; put it first in the class body.
#define QIRO_COMPONENT(T)                                                  \
 public:                                                                   \
  static ::platform::TypeInfo& staticType() {                              \
    static ::platform::TypeInfo info(#T);                                  \
    return info;                                                           \
  }                                                                        \
  const ::platform::TypeInfo& typeInfo() const override { return staticType(); } \
  unsigned frameHooks() const override {                                   \
    return ::platform::Component::hooksOverridden<decltype(&T::start), decltype(&T::update), \
                                                  decltype(&T::lateUpdate)>(); \
  }                                                                        \
                                                                           \
 private:
