/*
 * Adds the AR component types to the global registry in one call, so code that looks types up
 * there finds them only after registerTypes() has run.
 */
#include "platform/ar/register.h"

#include "platform/ar/ar_camera.h"
#include "platform/ar/cloud_recognition.h"
#include "platform/ar/cloud_recognition_handler.h"
#include "platform/ar/image_target.h"
#include "platform/ar/trackable_event_handler.h"
#include "platform/runtime/registry.h"

namespace platform::ar {

void registerTypes() {
  auto& r = Registry::global();
  r.add<ImageTarget>();
  r.add<TrackableEventHandler>();
  r.add<CloudRecognition>();
  r.add<CloudRecognitionHandler>();
  r.add<ArCamera>();
}

}  // namespace platform::ar
