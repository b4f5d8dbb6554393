// Finds components in the engine's active scene by type.
//
//   auto* reco = platform::findInScene<platform::ar::CloudRecognition>();   // nullptr: none
//
// Only components of active objects count, in scene order (roots in order, parents before
// children); the first is returned.
#pragma once

#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/scene.h"

namespace platform {

template <class T>
T* findInScene() {
  if (!Engine::exists()) return nullptr;
  T* found = nullptr;
  Engine::current().scene().forEach([&](GameObject& g) {
    if (!found && g.activeInHierarchy()) found = g.getComponent<T>();
  });
  return found;
}

}  // namespace platform
