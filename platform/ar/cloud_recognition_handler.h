// The stock handler of cloud search results: each new result becomes the tracked target of the
// image-target object, which is then told "TargetCreated" with the result.
//
// Layout data: {"type": "CloudRecognitionHandler", "imageTarget": "ImageTarget"} on the object of
// the cloud recognition component (or "cloudRecognition": PATH naming it elsewhere; without
// either, the first one in the scene).
//
// On a new result, in this order: cloud recognition is switched off, the earlier tracked cloud
// targets are cleared (their objects stay), the result becomes the tracked target of the
// image-target object, and that object is sent "TargetCreated" with the CloudSearchResult
// (no receiver is no error).
#pragma once

#include "platform/ar/types.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

namespace platform::ar {

class CloudRecognition;

class CloudRecognitionHandler : public Component {
  QIRO_COMPONENT(CloudRecognitionHandler)
 public:
  static void describe(TypeBuilder<CloudRecognitionHandler>& t);

  Ref<GameObject> imageTarget;
  Ref<CloudRecognition> cloudRecognition;

  void handleSearchResult(const CloudSearchResult& result);

  void start() override;
};

}  // namespace platform::ar
