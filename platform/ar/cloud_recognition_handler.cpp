/*
 * Waits for one cloud search result and turns it into a tracked target. start() finds the
 * recognition component and listens to it; handleSearchResult() then stops the search and passes
 * the result to the target finder and the image-target object. Searching stays off until other
 * code switches it on again.
 */
#include "platform/ar/cloud_recognition_handler.h"

#include "platform/ar/cloud_recognition.h"
#include "platform/ar/scene_query.h"
#include "platform/ar/target_finder.h"
#include "platform/runtime/log.h"

#include <any>

namespace platform::ar {

void CloudRecognitionHandler::describe(TypeBuilder<CloudRecognitionHandler>& t) {
  t.field("imageTarget", &CloudRecognitionHandler::imageTarget);
  t.field("cloudRecognition", &CloudRecognitionHandler::cloudRecognition);
}

void CloudRecognitionHandler::start() {
  // A component set in the layout wins, then one on this object, then one found in the scene.
  if (!cloudRecognition) cloudRecognition = gameObject().getComponent<CloudRecognition>();
  if (!cloudRecognition) cloudRecognition = findInScene<CloudRecognition>();
  if (!cloudRecognition) {
    log::error(Component::describe() + ": no cloud recognition component; search results go nowhere");
    return;
  }
  if (!imageTarget) log::warning(Component::describe() + ": no image-target object is set; results cannot be tracked");
  cloudRecognition->onNewSearchResult.addListener(
      *this, [this](const CloudSearchResult& result) { handleSearchResult(result); });
}

void CloudRecognitionHandler::handleSearchResult(const CloudSearchResult& result) {
  // Switching off comes first, so onStateChanged(false) can reach its listeners before the new
  // target exists.
  if (cloudRecognition) cloudRecognition->setRecognitionEnabled(false);
  TargetFinder& finder = targetFinder();
  finder.clearTrackables(false);
  // Through the Ref: a missing object ends this step with one error line, recognition stays off.
  GameObject& target = *imageTarget;
  finder.enableTracking(result, target);
  target.sendMessage("TargetCreated", std::any(result));
}

}  // namespace platform::ar
