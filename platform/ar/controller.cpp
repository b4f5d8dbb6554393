/*
 * Keeps the state of the AR camera and of cloud searching, and stands between the backend and the
 * screen's components. Opening the camera takes two steps: a start request moves the state to
 * starting or resuming, and cameraStarted() later makes it running and tells the listeners.
 * Pausing closes an open camera but remembers to bring it back. poll() drives the backend, which
 * is given this controller to report to.
 */
#include "platform/ar/controller.h"

#include "platform/ar/camera_device.h"
#include "platform/ar/cloud_recognition.h"
#include "platform/ar/image_target.h"
#include "platform/ar/target_finder.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

namespace platform::ar {

Subscription Controller::registerCameraStarted(std::function<void()> callback) {
  return cameraStarted_.add(std::move(callback));
}

Subscription Controller::registerOnPause(std::function<void(bool)> callback) {
  return onPause_.add(std::move(callback));
}

void Controller::registerCameraStarted(const Object& owner, std::function<void()> callback) {
  cameraStarted_.add(owner, std::move(callback));
}

void Controller::registerOnPause(const Object& owner, std::function<void(bool)> callback) {
  onPause_.add(owner, std::move(callback));
}

void Controller::startCamera() {
  if (camera_ != CameraState::stopped) return;
  if (appPaused_) {
    // The device gives no camera to a paused application; it opens on resume.
    camera_ = CameraState::paused;
    return;
  }
  if (!backend().startCamera()) {
    log::warning("the AR camera could not be opened; nothing will be recognised");
    return;
  }
  // The camera does not count as running yet; cameraStarted() completes the step.
  camera_ = CameraState::starting;
}

void Controller::stopCamera() {
  if (camera_ == CameraState::stopped) return;
  // A paused camera has no open device behind it, so the backend is not asked to stop it.
  bool wasOpen = camera_ != CameraState::paused;
  camera_ = CameraState::stopped;
  // The next start is then announced as "started" to the listeners, not traced as "resumed".
  startedOnce_ = false;
  setSearching(false);
  targetFinder().clearTrackables(false);
  if (wasOpen) backend().stopCamera();
  trace::emit(trace::kind::arCamera, "stopped");
}

void Controller::updateRecognition(CloudRecognition* recognition) {
  // The reference is replaced before setSearching(), which raises onStateChanged on the component
  // held here. After a null the search stops and no component is told.
  recognition_ = Ref<CloudRecognition>(recognition);
  setSearching(recognition && recognition->searching());
}

void Controller::setSearching(bool on) {
  if (on == searching_) return;
  // The new state is stored before the calls below, so a listener that asks for the same state
  // again returns at once.
  searching_ = on;
  backend().setSearching(on);
  if (CloudRecognition* r = recognition_.lock()) r->onStateChanged.invoke(on);
}

void Controller::recognitionStatus(const RecognitionStatus& status) {
  CloudRecognition* r = recognition_.lock();
  if (!r) {
    log::info("recognition service status dropped: this screen has no cloud recognition");
    return;
  }
  r->deliverStatus(status);
}

void Controller::poll() {
  // A recognition component that died without saying so (its scene went) stops the search.
  if (searching_ && !recognition_) setSearching(false);
  backend().poll(*this);
}

// Forgets listeners and state without calling the backend or raising onStateChanged; a camera
// still open is not closed here.
void Controller::reset() {
  cameraStarted_.clear();
  onPause_.clear();
  camera_ = CameraState::stopped;
  startedOnce_ = false;
  appPaused_ = false;
  searching_ = false;
  recognition_.reset();
}

void Controller::cameraStarted() {
  // A report that arrives after the camera was stopped or paused again is ignored, as is a second
  // one while it is running.
  if (camera_ != CameraState::starting && camera_ != CameraState::resuming) return;
  // Read before the state is overwritten, since the pause callback at the end depends on it.
  bool resumed = camera_ == CameraState::resuming;
  camera_ = CameraState::running;
  cameraDevice().cameraOpened();
  // A camera first opened after a pause has still started for its screen.
  if (!startedOnce_) {
    startedOnce_ = true;
    trace::emit(trace::kind::arCamera, "started");
    cameraStarted_.invoke("AR camera started callback");
  } else {
    trace::emit(trace::kind::arCamera, "resumed");
  }
  // Listeners hear that the pause is over once the camera runs again, and after the started
  // callback if both are due.
  if (resumed) onPause_.invoke("AR pause callback", false);
}

void Controller::searchResult(const CloudSearchResult& result) {
  CloudRecognition* r = recognition_.lock();
  // A result can arrive after the search was switched off, so the component is asked again here.
  if (!r || !r->searching()) {
    log::info("search result for '" + result.targetName + "' dropped: cloud recognition is off");
    return;
  }
  trace::emit(trace::kind::searchResult, trace::quote(result.targetName) + " " + trace::quote(result.uniqueTargetId));
  r->deliver(result);
}

void Controller::trackingStatus(const std::string& targetName, TrackingStatus status) {
  ImageTarget* target = targetFinder().find(targetName);
  if (!target) {
    log::info("tracking status of '" + targetName + "' ignored: no image target follows it");
    return;
  }
  target->setStatus(status);
}

void Controller::applicationPaused(bool paused) {
  if (paused == appPaused_) return;
  appPaused_ = paused;
  if (paused) {
    // A stopped camera stays stopped through the pause, so resuming does not open it.
    bool open = camera_ == CameraState::starting || camera_ == CameraState::running ||
                camera_ == CameraState::resuming;
    if (open) {
      backend().stopCamera();
      camera_ = CameraState::paused;
      trace::emit(trace::kind::arCamera, "paused");
    }
    onPause_.invoke("AR pause callback", true);
    return;
  }
  if (camera_ != CameraState::paused) {
    // No camera to bring back: the application is running again at once.
    onPause_.invoke("AR pause callback", false);
    return;
  }
  if (!backend().startCamera()) {
    log::warning("the AR camera could not be opened again after resuming");
    // With the state back at stopped, a later startCamera() can try again; the listeners are still
    // told that the pause has ended.
    camera_ = CameraState::stopped;
    onPause_.invoke("AR pause callback", false);
    return;
  }
  // The pause callback with false waits for cameraStarted().
  camera_ = CameraState::resuming;
}


}  // namespace platform::ar
