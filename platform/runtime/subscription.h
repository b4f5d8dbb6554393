// Registered callbacks and how long they stay: the one subscription primitive of the engine.
//
//   platform::Subscription sub = list.add([this] { refresh(); });   // gone when `sub` goes
//   list.add(*this, [this] { refresh(); });                         // gone when this component goes
//   list.invoke("camera started");                                  // every live callback, in order
//
// Two ways to hold a callback, pick one:
//   - keep the Subscription (a member of the component, usually): the callback is removed when
//     the Subscription is destroyed or reset(). add() is [[nodiscard]] so a dropped one shows.
//   - bind it to an owner (any engine Object: a component, a game object): the callback is
//     removed once the owner is destroyed, so it never runs on a dead owner and needs no
//     "is my owner still alive" check of its own.
//
// During invoke():
//   - callbacks added while an invoke runs are called from the next invoke on;
//   - a callback removed (or whose owner died) before its turn is not called;
//   - a throw in one is one error line naming `where`, and the others still run.
// Main thread only, like every engine object.
#pragma once

#include "platform/runtime/object.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace detail {
// Engine::guard, without the engine's header (the engine keeps its hooks in CallbackLists).
bool guardCallback(const std::string& where, const std::function<void()>& fn);
}  // namespace detail

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<void> token) : token_(std::move(token)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() = default;

  // True while the callback is registered.
  bool active() const { return static_cast<bool>(token_); }
  // Removes the callback now.
  void reset() { token_.reset(); }

 private:
  std::shared_ptr<void> token_;
};

template <class... Args>
class CallbackList {
 public:
  using Callback = std::function<void(Args...)>;

  [[nodiscard]] Subscription add(Callback callback) {
    prune();
    auto token = std::make_shared<char>(0);
    entries_.push_back({token, nullptr, std::move(callback)});
    return Subscription(std::move(token));
  }

  // The callback lives as long as `owner` does.
  void add(const Object& owner, Callback callback) {
    prune();
    entries_.push_back({{}, owner.lifeToken(), std::move(callback)});
  }

  // Returns how many callbacks were called (a throwing one counts).
  int invoke(std::string_view where, Args... args) {
    prune();
    // A snapshot: the list may change under the callbacks, and may even be gone after the last
    // one, so nothing below touches `this`.
    auto copy = entries_;
    int called = 0;
    for (auto& e : copy) {
      if (!e.live()) continue;  // removed by an earlier callback of this call
      detail::guardCallback(std::string(where), [&] { e.callback(args...); });
      ++called;
    }
    return called;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (auto& e : entries_) n += e.live() ? 1 : 0;
    return n;
  }
  bool empty() const { return size() == 0; }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::weak_ptr<void> token;         // set for subscriptions
    std::shared_ptr<LifeToken> owner;  // set for owner-bound callbacks
    Callback callback;
    bool live() const { return owner ? owner->alive : !token.expired(); }
  };
  void prune() {
    std::erase_if(entries_, [](const Entry& e) { return !e.live(); });
  }
  std::vector<Entry> entries_;
};

}  // namespace platform
