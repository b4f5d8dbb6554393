// The cloud recognition component: while it is switched on, camera frames are searched for cloud
// targets, and every result is raised to its listeners.
//
//   auto* reco = scene.find("ARCamera/CloudRecognition")->getComponent<platform::ar::CloudRecognition>();
//   reco->onNewSearchResult.addListener(*this, [](const CloudSearchResult& r) { ... });
//   reco->setRecognitionEnabled(false);   // traced: "recognition off"
//
// Layout data: {"type": "CloudRecognition", "recognitionEnabled": true}. Searching runs while the
// component is active and enabled and recognition is switched on; switching traces only changes.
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

  // The controller hands in the results of searched frames.
  void deliver(const CloudSearchResult& result);

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  bool recognitionEnabled_ = true;
};

}  // namespace platform::ar
