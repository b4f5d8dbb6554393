// Listeners added in code to a button, a toggle or another source.
//
//   button->onClick.addListener([this] { Retry(); });
//   toggle->onValueChanged.addListener([this](bool on) { ToggleSound(on); });
//
// Listeners run in the order added; a throw in one is logged and the others still run. Calls bound
// in layout data are kept beside it as PersistentCalls (registry.h) and run first.
#pragma once

#include "platform/runtime/engine.h"

#include <functional>
#include <vector>

namespace platform {

template <class... Args>
class Event {
 public:
  using Listener = std::function<void(Args...)>;
  void addListener(Listener l) { listeners_.push_back(std::move(l)); }
  void removeAllListeners() { listeners_.clear(); }
  std::size_t listenerCount() const { return listeners_.size(); }
  void invoke(Args... args) {
    auto copy = listeners_;
    for (auto& l : copy) Engine::guard("event listener", [&] { l(args...); });
  }

 private:
  std::vector<Listener> listeners_;
};

}  // namespace platform
