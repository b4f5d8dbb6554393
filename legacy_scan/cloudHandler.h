// The older scan screen's entry point for recognition: turns the five events of cloud
// recognition into the tracking handler's message status and hands the first result's metadata
// text to cloudTrackableEventHandler::LoadAR.
//
// Layout data, on the object of the screen's CloudRecognition:
//   {"type": "cloudHandler", "mTrackableEventHandler": "ImageTarget", "ITBTemplate": "ImageTarget"}
//
// Events (attached when the screen starts):
//   initialised          log "Cloud Reco initialized", status nostatus, objectTracker taken
//   init error KIND      status error, log "Cloud Reco init error KIND"
//   update error KIND    status error, log "Cloud Reco update error KIND"
//   scanning changed     mIsScanning follows it
//   new search result    a result without metadata text is ignored (recognition stays on);
//                        otherwise recognition is switched off for the rest of the screen's life,
//                        status nostatus, LoadAR(text) with the text unchanged, and the result
//                        becomes the tracked target of ITBsParent so its found and lost events
//                        reach the tracking handler.
// The error status makes the message panel show "No internet connection." until a later
// initialised event, result or download changes it; there is no retry and no dialog.
#pragma once

#include "platform/ar/cloud_recognition.h"
#include "platform/ar/image_target.h"
#include "platform/ar/target_finder.h"
#include "platform/ar/types.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

class cloudTrackableEventHandler;

class cloudHandler : public platform::Component {
  QIRO_COMPONENT(cloudHandler)
 public:
  static void describe(platform::TypeBuilder<cloudHandler>& t);

  platform::Ref<cloudTrackableEventHandler> mTrackableEventHandler;
  platform::Ref<platform::ar::ImageTarget> ITBTemplate;
  platform::Ref<platform::GameObject> ITBsParent;
  platform::Ref<platform::ar::CloudRecognition> mCloudRecognition;
  platform::ar::TargetFinder* objectTracker = nullptr;
  bool mIsScanning = false;
  std::string mTargetMetadata;

  void OnInitialized();
  void OnInitError(platform::ar::RecognitionError initError);
  void OnUpdateError(platform::ar::RecognitionError updateError);
  void OnStateChanged(bool scanning);
  void OnNewSearchResult(const platform::ar::CloudSearchResult& targetSR);

  void start() override;
};
