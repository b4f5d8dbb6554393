// The scan screen's handler on the image-target object: new search results go to the content
// manager, tracking found and lost become its onTrackerFound and onTrackerLost, with a vibration
// on every found event and cloud recognition paused while a target is tracked.
//
// Layout data: {"type": "CloudTrackableEventHandler"} next to the ImageTarget on the image-target
// object. At start it takes the scene's first cloud recognition component and content manager.
//
// Found: the target's children are shown, the device vibrates (through
// QiroVibrationManager::Instance, which must exist: without it the step ends with an error, no
// content), recognition is switched off and the manager is told the target's name. Lost: the
// children are hidden, recognition is switched on and the manager removes the content.
// OnReset() is lost followed by clearing every tracked cloud target (their objects stay).
#pragma once

#include "platform/ar/trackable_event_handler.h"
#include "platform/runtime/registry.h"

#include <any>

namespace platform::ar {
class CloudRecognition;
}

namespace QIRO {

class CloudContentManager;

class CloudTrackableEventHandler : public platform::ar::TrackableEventHandler {
  QIRO_COMPONENT(CloudTrackableEventHandler)
 public:
  static void describe(platform::TypeBuilder<CloudTrackableEventHandler>& t);

  platform::Ref<platform::ar::CloudRecognition> mCloudRecognition;
  platform::Ref<CloudContentManager> mCloudContentManager;

  // The message of the stock recognition handler; the argument is a platform::ar::CloudSearchResult.
  void TargetCreated(const std::any& targetSearchResult);
  void OnTrackingFound() override;
  void OnTrackingLost() override;
  void OnReset();

 protected:
  void start() override;
};

}  // namespace QIRO
