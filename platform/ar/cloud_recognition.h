// The cloud recognition component: while it is switched on, camera frames are searched for cloud
// targets, and every result is raised to its listeners.
//
//   auto* reco = scene.find("ARCamera/CloudRecognition")->getComponent<platform::ar::CloudRecognition>();
//   reco->onNewSearchResult.addListener(*this, [](const CloudSearchResult& r) { ... });
//   reco->setRecognitionEnabled(false);   // traced: "recognition off"
//
// Layout data: {"type": "CloudRecognition", "recognitionEnabled": true}. Searching runs while the
// component is active and enabled and recognition is switched on; switching traces only changes.
//
// The service's own events reach the component whether it searches or not: onInitialized when the
// service is ready, onInitError when it could not start, onUpdateError when a frame's request
// failed, and onStateChanged with every change of searching.
#pragma once

#include "platform/ar/types.h"
#include "platform/runtime/component.h"
#include "platform/runtime/event.h"
#include "platform/runtime/registry.h"

namespace platform::ar {

class CloudRecognition : public Component {
  QIRO_COMPONENT(CloudRecognition)
 public:
  static void describe(TypeBuilder<CloudRecognition>& t);

  bool recognitionEnabled() const { return recognitionEnabled_; }
  void setRecognitionEnabled(bool on);
  // Searching now: switched on, active and enabled.
  bool searching() const;

  Event<const CloudSearchResult&> onNewSearchResult;
  Event<> onInitialized;
  Event<RecognitionError> onInitError;
  Event<RecognitionError> onUpdateError;
  Event<bool /*scanning*/> onStateChanged;

  // The controller hands in the results of searched frames and the service's status.
  void deliver(const CloudSearchResult& result);
  void deliverStatus(const RecognitionStatus& status);

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  bool recognitionEnabled_ = true;
};

}  // namespace platform::ar
