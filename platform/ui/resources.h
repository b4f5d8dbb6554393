// The engine's "release what nothing references any more": a registry of purge hooks.
//
//   platform::PurgeHook hook = platform::addPurgeHook([this] { dropUnusedTextures(); });
//   ...
//   platform::releaseUnreferencedResources();   // runs every registered hook once, in order added
//
// Holders of caches (the renderer's textures, decoded pictures kept for reuse) register a hook
// and keep the returned handle; the hook is removed when the handle goes away. Screens call
// releaseUnreferencedResources() after they replaced many pictures. Main thread only. A hook that
// throws is logged and the others still run. A hook added while a release runs waits for the next
// one; a hook removed while it runs is not called any more.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class PurgeHook {
 public:
  PurgeHook() = default;
  explicit PurgeHook(std::uint64_t id) : id_(id) {}
  PurgeHook(PurgeHook&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  PurgeHook& operator=(PurgeHook&& other) noexcept;
  PurgeHook(const PurgeHook&) = delete;
  PurgeHook& operator=(const PurgeHook&) = delete;
  ~PurgeHook() { reset(); }

  bool active() const { return id_ != 0; }
  // Removes the hook now.
  void reset();

 private:
  std::uint64_t id_ = 0;
};

[[nodiscard]] PurgeHook addPurgeHook(std::function<void()> hook);

// Runs every registered hook once; returns how many ran.
int releaseUnreferencedResources();

}  // namespace platform
