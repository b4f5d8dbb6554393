/*
 * Connects cloud recognition to the older scan screen's tracking handler. start() attaches the
 * listeners; the initialised and error ones set msgStatus, which the handler's update() turns into
 * what the user sees. The first result with metadata ends the search, and then runs in a fixed
 * order: record first, tracking second.
 */
#include "legacy_scan/cloudHandler.h"

#include "legacy_scan/cloudTrackableEventHandler.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"

// ITBsParent, mCloudRecognition and objectTracker are not registered here: start() and
// OnInitialized() fill them at run time.
void cloudHandler::describe(platform::TypeBuilder<cloudHandler>& t) {
  t.field("mTrackableEventHandler", &cloudHandler::mTrackableEventHandler);
  t.field("ITBTemplate", &cloudHandler::ITBTemplate);
  t.field("mIsScanning", &cloudHandler::mIsScanning);
  t.field("mTargetMetadata", &cloudHandler::mTargetMetadata);
}

void cloudHandler::start() {
  platform::log::warning("Cloud Reco event Starts !");
  // Stays empty when ITBTemplate gives no image target; OnNewSearchResult then still loads the
  // record but only warns instead of enabling tracking.
  if (platform::ar::ImageTarget* t = ITBTemplate.lock()) ITBsParent = platform::Ref<platform::GameObject>(t->gameObject());
  mCloudRecognition = platform::Ref<platform::ar::CloudRecognition>(gameObject().getComponent<platform::ar::CloudRecognition>());
  platform::ar::CloudRecognition* reco = mCloudRecognition.lock();
  if (!reco) {
    platform::log::warning("cloudHandler on '" + gameObject().path() + "' finds no cloud recognition: nothing will be recognised");
    return;
  }
  // The listener attached below hears only later changes, so the flag takes its first value from
  // the recogniser itself.
  mIsScanning = reco->searching();
  reco->onInitialized.addListener(*this, [this] { OnInitialized(); });
  reco->onInitError.addListener(*this, [this](platform::ar::RecognitionError e) { OnInitError(e); });
  reco->onUpdateError.addListener(*this, [this](platform::ar::RecognitionError e) { OnUpdateError(e); });
  reco->onStateChanged.addListener(*this, [this](bool scanning) { OnStateChanged(scanning); });
  reco->onNewSearchResult.addListener(*this, [this](const platform::ar::CloudSearchResult& r) { OnNewSearchResult(r); });
}

void cloudHandler::OnInitialized() {
  platform::log::info("Cloud Reco initialized");
  mTrackableEventHandler->msgStatus = QIROUtility::MessageStatus::nostatus;
  // OnNewSearchResult asks targetFinder() itself, so it does not depend on this pointer being set.
  objectTracker = &platform::ar::targetFinder();
}

void cloudHandler::OnInitError(platform::ar::RecognitionError initError) {
  // Setting the status is enough: the handler polls it every frame and writes the alert text
  // itself.
  mTrackableEventHandler->msgStatus = QIROUtility::MessageStatus::error;
  platform::log::info(std::string("Cloud Reco init error ") + platform::ar::recognitionErrorName(initError));
}

void cloudHandler::OnUpdateError(platform::ar::RecognitionError updateError) {
  mTrackableEventHandler->msgStatus = QIROUtility::MessageStatus::error;
  platform::log::info(std::string("Cloud Reco update error ") + platform::ar::recognitionErrorName(updateError));
}

void cloudHandler::OnStateChanged(bool scanning) { mIsScanning = scanning; }

void cloudHandler::OnNewSearchResult(const platform::ar::CloudSearchResult& targetSR) {
  if (!targetSR.metadata) return;  // nothing to show: keep searching
  mTargetMetadata = *targetSR.metadata;
  // Off for good: this screen works with its first target until it is left.
  if (platform::ar::CloudRecognition* reco = mCloudRecognition.lock()) reco->setRecognitionEnabled(false);
  mTrackableEventHandler->msgStatus = QIROUtility::MessageStatus::nostatus;
  // Must come before enableTracking below: the found event goes to OnTrackingFound, which throws
  // when no record has been loaded.
  mTrackableEventHandler->LoadAR(mTargetMetadata);
  // The recognised target becomes the tracked one on the handler's image target, so its found
  // and lost events follow.
  if (platform::GameObject* parent = ITBsParent.lock()) {
    platform::ar::targetFinder().clearTrackables(false);
    platform::ar::targetFinder().enableTracking(targetSR, *parent);
  } else {
    platform::log::warning("cloudHandler has no image target: the recognised target cannot be tracked");
  }
}
