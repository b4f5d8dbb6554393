// The cloud target finder: the search results that the tracker follows, each on an image target.
//
//   auto& finder = platform::ar::targetFinder();
//   finder.clearTrackables(false);                              // forget earlier targets
//   ImageTarget& t = finder.enableTracking(result, imageTargetObject);
//   finder.find("poster");                                      // the image target following it
//
// enableTracking throws std::runtime_error when the object has no ImageTarget component.
// clearTrackables(false) keeps the scene objects (their image targets stand for nothing any
// longer); clearTrackables(true) destroys them as well.
#pragma once

#include "platform/ar/types.h"
#include "platform/runtime/object.h"

#include <string>
#include <vector>

namespace platform {
class GameObject;
}

namespace platform::ar {

class ImageTarget;

class TargetFinder {
 public:
  ImageTarget& enableTracking(const CloudSearchResult& result, GameObject& imageTargetObject);
  void clearTrackables(bool destroyGameObjects);
  // The image targets that follow a cloud target and are still alive, oldest first.
  std::vector<ImageTarget*> trackedTargets() const;
  ImageTarget* find(const std::string& targetName) const;
  void reset();

 private:
  std::vector<Ref<ImageTarget>> targets_;
};

// The current engine's target finder (backend.h).
TargetFinder& targetFinder();

}  // namespace platform::ar
