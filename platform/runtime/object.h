// Identity of engine objects and the weak handle `Ref<T>` that every holder outside the owner uses.
//
//   Ref<GameObject> panel = obj;          // from a pointer or reference
//   if (panel) panel->setActive(true);    // false once the object is destroyed
//   panel->setActive(false);              // through a dead Ref: throws MissingObject
//
// A Ref stays valid (true) until the object actually leaves, at the end of the frame in which it
// was destroyed; from then on it tests false and never touches freed memory. Copies are cheap.
//
// Raw pointers and references to engine objects (GameObject*, Component&, what lock() returns)
// are good for the current step only: they dangle once the frame that destroyed the object ends.
// Keep a Ref in anything that lives longer: a member, a lambda stored for later, a task across a
// co_await.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platform {

// Thrown by a call through a dead reference; the engine ends the step that made it (one error
// line in the log) and the frame goes on.
class MissingObject : public std::runtime_error {
 public:
  explicit MissingObject(const std::string& what) : std::runtime_error(what) {}
};

struct LifeToken {
  bool alive = true;
};

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::uint64_t instanceId() const { return id_; }
  const std::shared_ptr<LifeToken>& lifeToken() const { return life_; }
  bool alive() const { return life_->alive; }

 protected:
  // Called by the owner right before the memory goes: every Ref turns false.
  void markDead() { life_->alive = false; }
  friend class GameObject;
  friend class Engine;

 private:
  std::shared_ptr<LifeToken> life_;
  std::uint64_t id_;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p) {
    if (p) life_ = p->lifeToken();
  }
  Ref(T& p) : Ref(&p) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : life_(other.token()), ptr_(other.raw()) {}

  explicit operator bool() const { return ptr_ && life_ && life_->alive; }
  bool isSet() const { return ptr_ != nullptr; }  // set once, alive or not

  T* get() const {
    if (!*this) throw MissingObject(ptr_ ? "the object was destroyed" : "the reference is not set");
    return ptr_;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  // The pointer without a check: for comparisons and bookkeeping only.
  T* raw() const { return ptr_; }
  // Nullptr when dead.
  T* lock() const { return *this ? ptr_ : nullptr; }
  const std::shared_ptr<LifeToken>& token() const { return life_; }

  template <class U>
  Ref<U> as() const {
    return Ref<U>(dynamic_cast<U*>(lock()));
  }

  void reset() {
    life_.reset();
    ptr_ = nullptr;
  }

  friend bool operator==(const Ref& a, const Ref& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const Ref& a, const T* b) { return a.ptr_ == b; }

 private:
  std::shared_ptr<LifeToken> life_;
  T* ptr_ = nullptr;
};

}  // namespace platform
