// Callbacks that stay registered as long as their Subscription lives.
//
//   platform::ar::Subscription sub = controller.registerCameraStarted([this] { ... });
//   // the callback is gone when `sub` is destroyed (with the component that holds it)
//
// CallbackList is the registering side: add() hands out the Subscription, invoke() calls the
// callbacks whose subscriptions are alive, each guarded (a throw is one error line, the others run).
#pragma once

#include "platform/runtime/engine.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ar {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<void> token) : token_(std::move(token)) {}
  bool active() const { return static_cast<bool>(token_); }
  void reset() { token_.reset(); }

 private:
  std::shared_ptr<void> token_;
};

template <class... Args>
class CallbackList {
 public:
  using Callback = std::function<void(Args...)>;

  [[nodiscard]] Subscription add(Callback callback) {
    auto token = std::make_shared<int>(0);
    entries_.push_back({token, std::move(callback)});
    return Subscription(token);
  }

  // Calls every live callback in the order added; callbacks added meanwhile wait for the next call.
  void invoke(const std::string& where, Args... args) {
    std::erase_if(entries_, [](const Entry& e) { return e.token.expired(); });
    auto copy = entries_;
    for (auto& e : copy) {
      if (e.token.expired()) continue;  // unsubscribed by an earlier callback of this call
      Engine::guard(where, [&] { e.callback(args...); });
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (auto& e : entries_) n += e.token.expired() ? 0 : 1;
    return n;
  }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::weak_ptr<void> token;
    Callback callback;
  };
  std::vector<Entry> entries_;
};

}  // namespace platform::ar
