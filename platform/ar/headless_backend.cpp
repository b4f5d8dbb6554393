/*
 * Plays a scripted queue of events to the sink. The public event methods only append to queue_;
 * poll() drains it in order, and the state set by startCamera(), setSearching() and track()
 * decides whether an event is passed on, waits or is dropped with a log line. A pending camera
 * start is announced before the queue is looked at.
 */
#include "platform/ar/headless_backend.h"

#include "platform/runtime/log.h"
#include "platform/system/system.h"

namespace platform::ar {

void HeadlessBackend::searchResult(std::string targetName, std::string uniqueTargetId,
                                   std::optional<std::string> metadata) {
  Event e{Event::Kind::result, {}};
  e.result = {std::move(targetName), std::move(uniqueTargetId), std::move(metadata)};
  queue_.push_back(std::move(e));
}

void HeadlessBackend::trackingFound(std::string targetName) {
  queue_.push_back({Event::Kind::found, {std::move(targetName), {}, {}}});
}

void HeadlessBackend::trackingLost(std::string targetName) {
  queue_.push_back({Event::Kind::lost, {std::move(targetName), {}, {}}});
}

void HeadlessBackend::pause() { queue_.push_back({Event::Kind::pause, {}}); }

void HeadlessBackend::resume() { queue_.push_back({Event::Kind::resume, {}}); }

void HeadlessBackend::recognition(RecognitionStatus status) { queue_.push_back({Event::Kind::service, {}, status}); }

bool HeadlessBackend::startCamera() {
  cameraOn_ = true;
  startPending_ = true;
  focus_ = FocusMode::normal;
  return true;
}

void HeadlessBackend::stopCamera() {
  cameraOn_ = false;
  startPending_ = false;
}

bool HeadlessBackend::setFocusMode(FocusMode mode) {
  // Refused until poll() reports the start; startPending_ is cleared just before that call, so the
  // callback itself may set the focus.
  if (!cameraOn_ || startPending_) return false;
  focus_ = mode;
  return true;
}

bool HeadlessBackend::setTorch(bool on) { return platform::system::setTorch(on); }
bool HeadlessBackend::hasTorch() const { return platform::system::hasTorch(); }

void HeadlessBackend::poll(FrameSink& sink) {
  if (startPending_) {
    startPending_ = false;
    sink.cameraStarted();
  }
  while (!queue_.empty()) {
    Event& next = queue_.front();
    bool seen = next.kind != Event::Kind::pause && next.kind != Event::Kind::resume && next.kind != Event::Kind::service;
    // While paused nothing waits here: with pause, found, resume queued and the camera stopped by
    // the pause, a waiting found would hold back the resume behind it.
    if (seen && !appPaused_ && (!cameraOn_ || startPending_)) {
      // Shown before the camera is up: the camera sees it once it runs.
      if (!waitNoted_) log::info("the AR camera is not running yet; what the script shows waits for it");
      waitNoted_ = true;
      // The event stays at the front and holds back all behind it until a later poll.
      return;
    }
    waitNoted_ = false;
    Event e = std::move(next);
    // Taken off the queue before the sink is called, so a callback may queue more events; this
    // loop then reaches them in the same poll.
    queue_.pop_front();
    const std::string& name = e.result.targetName;
    switch (e.kind) {
      case Event::Kind::pause:
        appPaused_ = true;
        sink.applicationPaused(true);
        break;
      case Event::Kind::resume:
        appPaused_ = false;
        sink.applicationPaused(false);
        break;
      case Event::Kind::service:
        sink.recognitionStatus(e.status);
        break;
      case Event::Kind::result:
        if (appPaused_) log::info("the application is paused: the result for '" + name + "' is not seen");
        else if (!searching_) log::info("cloud recognition is off: the result for '" + name + "' is not seen");
        else sink.searchResult(e.result);
        break;
      case Event::Kind::found:
      // Whether the name is followed is checked at delivery, so a result and its found can share
      // one poll if the sink answers the result with track().
      case Event::Kind::lost: {
        const char* what = e.kind == Event::Kind::found ? "found" : "lost";
        if (appPaused_) log::info(std::string("the application is paused: '") + name + "' " + what + " is not seen");
        else if (!follows(name)) log::info("the tracker does not follow '" + name + "': " + what + " is ignored");
        else sink.trackingStatus(name, e.kind == Event::Kind::found ? TrackingStatus::tracked : TrackingStatus::noPose);
        break;
      }
    }
  }
}

}  // namespace platform::ar
