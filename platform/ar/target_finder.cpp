/*
 * Keeps an ordered list of references to the image targets that were given a search result, and
 * passes the matching track and untrack requests to the backend. Lookups filter that list instead
 * of changing it.
 */
#include "platform/ar/target_finder.h"

#include "platform/ar/backend.h"
#include "platform/ar/image_target.h"
#include "platform/runtime/game_object.h"

#include <algorithm>
#include <stdexcept>

namespace platform::ar {

ImageTarget& TargetFinder::enableTracking(const CloudSearchResult& result, GameObject& imageTargetObject) {
  auto* target = imageTargetObject.getComponent<ImageTarget>();
  if (!target) throw std::runtime_error("object '" + imageTargetObject.path() + "' has no ImageTarget");
  // Drops dead references and any earlier entry for this target, so a component is listed once and
  // moves to the end when it gets a new result.
  std::erase_if(targets_, [&](const Ref<ImageTarget>& t) { return !t || t.raw() == target; });
  target->assign(result);
  targets_.emplace_back(target);
  backend().track(result);
  return *target;
}

void TargetFinder::clearTrackables(bool destroyGameObjects) {
  // The loop walks a local list, so targets_ is already empty while targets are released and
  // destroyed.
  auto targets = std::move(targets_);
  targets_.clear();
  backend().untrackAll();
  for (auto& t : targets) {
    ImageTarget* target = t.lock();
    if (!target) continue;
    target->release();
    if (destroyGameObjects) destroy(target->gameObject());
  }
}

std::vector<ImageTarget*> TargetFinder::trackedTargets() const {
  std::vector<ImageTarget*> out;
  for (auto& t : targets_)
    if (ImageTarget* target = t.lock(); target && target->holdsTarget()) out.push_back(target);
  return out;
}

ImageTarget* TargetFinder::find(const std::string& targetName) const {
  for (ImageTarget* t : trackedTargets())
    if (t->targetName() == targetName) return t;
  return nullptr;
}

void TargetFinder::reset() { targets_.clear(); }


}  // namespace platform::ar
