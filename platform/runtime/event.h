// Listeners added in code to a button, a toggle or another source.
//
//   button->onClick.addListener(*this, [this] { Retry(); });             // dropped with this component
//   sub_ = toggle->onValueChanged.addListener([this](bool on) { ... });   // dropped with sub_
//
// addListener(listener) returns a [[nodiscard]] Subscription: the listener stays while it lives
// (keep it as a member). addListener(owner, listener) binds the listener to an engine object
// instead: it is dropped when the owner is destroyed, so it never runs on a dead owner.
//
// Listeners run in the order added; a throw in one is logged and the others still run. A listener
// added during an invoke runs from the next invoke on; one removed during an invoke, before its
// turn, does not run. Calls bound in layout data are kept beside it as PersistentCalls
// (registry.h) and run first. The rules are those of CallbackList (subscription.h).
#pragma once

#include "platform/runtime/engine.h"
#include "platform/runtime/subscription.h"

namespace platform {

template <class... Args>
class Event {
 public:
  using Listener = std::function<void(Args...)>;
  [[nodiscard]] Subscription addListener(Listener l) { return listeners_.add(std::move(l)); }
  void addListener(const Object& owner, Listener l) { listeners_.add(owner, std::move(l)); }
  void removeAllListeners() { listeners_.clear(); }
  std::size_t listenerCount() const { return listeners_.size(); }
  void invoke(Args... args) { listeners_.invoke("event listener", args...); }

 private:
  CallbackList<Args...> listeners_;
};

}  // namespace platform
