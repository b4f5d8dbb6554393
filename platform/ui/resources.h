// The engine's "release what nothing references any more": a registry of purge hooks.
//
//   platform::Subscription hook = platform::addPurgeHook([this] { dropUnusedTextures(); });
//   platform::addPurgeHook(*this, [this] { dropUnusedTextures(); });   // dropped with this object
//   ...
//   platform::releaseUnreferencedResources();   // runs every registered hook once, in order added
//
// Holders of caches (the renderer's textures, decoded pictures kept for reuse) register a hook
// and keep the returned handle (or bind the hook to their engine object); the hook is removed when
// the handle or the owner goes away. Screens call releaseUnreferencedResources() after they
// replaced many pictures. Main thread only. A hook that throws is logged and the others still run.
// A hook added while a release runs waits for the next one; a hook removed while it runs is not
// called any more (the rules of CallbackList, platform/runtime/subscription.h).
#pragma once

#include "platform/runtime/subscription.h"

#include <functional>

namespace platform {

using PurgeHook = Subscription;

[[nodiscard]] PurgeHook addPurgeHook(std::function<void()> hook);
void addPurgeHook(const Object& owner, std::function<void()> hook);

// Runs every registered hook once; returns how many ran.
int releaseUnreferencedResources();

}  // namespace platform
