/*
 * Ties the image target's tracking events to cloud recognition and the content manager. start()
 * looks both up once and keeps them; a search result arrives as a type-erased message and is
 * passed on as name, id and metadata. Found and lost run the base handler first and then switch
 * recognition off or on around the content.
 */
#include "scan/CloudTrackableEventHandler.h"

#include "platform/ar/cloud_recognition.h"
#include "platform/ar/scene_query.h"
#include "platform/ar/target_finder.h"
#include "platform/ar/types.h"
#include "scan/CloudContentManager.h"
#include "settings/QiroVibrationManager.h"

#include <stdexcept>

namespace QIRO {

void CloudTrackableEventHandler::describe(platform::TypeBuilder<CloudTrackableEventHandler>& t) {
  t.message("TargetCreated", &CloudTrackableEventHandler::TargetCreated);
  t.action("OnReset", &CloudTrackableEventHandler::OnReset);
}

void CloudTrackableEventHandler::start() {
  TrackableEventHandler::start();
  mCloudRecognition = platform::ar::findInScene<platform::ar::CloudRecognition>();
  mCloudContentManager = platform::ar::findInScene<CloudContentManager>();
}

void CloudTrackableEventHandler::TargetCreated(const std::any& targetSearchResult) {
  // Casting through the address makes a wrong payload give null instead of std::bad_any_cast, so
  // the error can name the message.
  const auto* result = std::any_cast<platform::ar::CloudSearchResult>(&targetSearchResult);
  if (!result) throw std::invalid_argument("TargetCreated without a cloud search result");
  mCloudContentManager->handleTargetFinderResult({result->targetName, result->uniqueTargetId, result->metadata});
}

void CloudTrackableEventHandler::OnTrackingFound() {
  TrackableEventHandler::OnTrackingFound();
  QiroVibrationManager::Instance->executeVibration();
  if (mCloudRecognition) mCloudRecognition->setRecognitionEnabled(false);
  if (mCloudContentManager) mCloudContentManager->onTrackerFound(targetName());
}

void CloudTrackableEventHandler::OnTrackingLost() {
  TrackableEventHandler::OnTrackingLost();
  if (mCloudRecognition) mCloudRecognition->setRecognitionEnabled(true);
  if (mCloudContentManager) mCloudContentManager->onTrackerLost();
}

void CloudTrackableEventHandler::OnReset() {
  // Runs whether or not a target is tracked, so recognition is back on before the finder's
  // trackables are cleared.
  OnTrackingLost();
  platform::ar::targetFinder().clearTrackables(false);
}

}  // namespace QIRO
