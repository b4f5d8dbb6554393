// The scripted AR camera: the runner's script (or a test) says what the camera sees.
//
//   auto& cam = *platform::ar::headlessBackend();
//   cam.searchResult("poster", "7f3a", R"({"url": ...})");   // the recognition service answers
//   cam.trackingFound("poster");                              // the target comes into view
//   cam.trackingLost("poster");                               // ... and leaves it
//   cam.pause();  cam.resume();                               // the application leaves and returns
//   cam.recognition({RecognitionStatus::Kind::updateError, RecognitionError::noNetwork});
//
// Events queue up and reach the engine in the next poll step, in order. What the camera is shown
// before it runs (no AR screen yet, or still opening) waits until it does. Like a real camera it
// sees nothing while the application is paused, results arrive only while searching is on, and
// tracking changes only for targets the tracker follows; anything else is dropped with a log
// line. The recognition service's status needs no camera picture: it is handed on in the next
// poll, in order with pauses and resumes. A restarted camera comes up in normal focus mode.
#pragma once

#include "platform/ar/backend.h"

#include <deque>
#include <optional>
#include <set>
#include <string>

namespace platform::ar {

class HeadlessBackend : public Backend {
 public:
  void searchResult(std::string targetName, std::string uniqueTargetId, std::optional<std::string> metadata);
  void trackingFound(std::string targetName);
  void trackingLost(std::string targetName);
  void pause();
  void resume();
  void recognition(RecognitionStatus status);

  bool cameraRunning() const { return cameraOn_; }
  bool searching() const { return searching_; }
  FocusMode focusMode() const { return focus_; }
  bool follows(const std::string& targetName) const { return tracked_.count(targetName) != 0; }

  bool startCamera() override;
  void stopCamera() override;
  bool setFocusMode(FocusMode mode) override;
  bool setTorch(bool on) override;
  // As the system service's camera: the headless one has a torch unless told otherwise.
  bool hasTorch() const override;
  void setSearching(bool on) override { searching_ = on; }
  void track(const CloudSearchResult& target) override { tracked_.insert(target.targetName); }
  void untrackAll() override { tracked_.clear(); }
  void poll(FrameSink& sink) override;

 private:
  struct Event {
    enum class Kind { result, found, lost, pause, resume, service } kind;
    CloudSearchResult result;  // the target name for found and lost
    RecognitionStatus status{};
  };
  std::deque<Event> queue_;
  bool cameraOn_ = false;
  bool startPending_ = false;
  bool searching_ = false;
  bool appPaused_ = false;
  bool waitNoted_ = false;
  FocusMode focus_ = FocusMode::normal;
  std::set<std::string> tracked_;
};

}  // namespace platform::ar
