// The AR engine's session: the camera's life on a screen, the application's pause and resume, and
// the hand-over of each camera frame's events to the components.
//
//   auto& ar = platform::ar::controller();
//   ar.registerCameraStarted(*this, [this] { setFocus(); });             // dropped with this component
//   paused_ = ar.registerOnPause([this](bool paused) { if (!paused) setFocus(); });
//
// Callbacks stay registered while their Subscription lives, or while the owner they are bound to
// lives (the rules of CallbackList, platform/runtime/subscription.h). The AR
// camera component (ar_camera.h) starts and stops the camera; "camera started" callbacks run in
// the poll step of a later frame, once the device has opened it, so every component of a new
// screen has started by then. Pausing stops the camera and runs the pause callbacks with true;
// resuming reopens it and runs them with false once it is running again (camera-started
// callbacks do not run again). Trace: "ar-camera started|paused|resumed|stopped".
//
// Each search result goes to the cloud recognition component that is searching; each tracking
// status goes to the image target that the target finder follows under that name. The
// recognition service's status (ready, start-up error, request error) and every change of
// searching go to the screen's cloud recognition component, searching or not.
#pragma once

#include "platform/ar/backend.h"
#include "platform/ar/types.h"
#include "platform/runtime/object.h"
#include "platform/runtime/subscription.h"

namespace platform::ar {

class CloudRecognition;

class Controller final : public FrameSink {
 public:
  enum class CameraState { stopped, starting, running, paused, resuming };

  [[nodiscard]] Subscription registerCameraStarted(std::function<void()> callback);
  [[nodiscard]] Subscription registerOnPause(std::function<void(bool paused)> callback);
  void registerCameraStarted(const Object& owner, std::function<void()> callback);
  void registerOnPause(const Object& owner, std::function<void(bool paused)> callback);

  // The AR camera of the screen. Stopping ends the session: no target is followed any longer.
  void startCamera();
  void stopCamera();
  CameraState cameraState() const { return camera_; }
  bool cameraRunning() const { return camera_ == CameraState::running; }
  bool applicationPaused() const { return appPaused_; }

  // The cloud recognition component whose results these are; searching is on while it is alive,
  // active, enabled and switched on. Components call this whenever one of those changes.
  void updateRecognition(CloudRecognition* recognition);

  // The engine's poll step.
  void poll();
  // Back to the first state (install()): no callbacks, camera stopped, nothing searching.
  void reset();

  // FrameSink: what the backend reports.
  void cameraStarted() override;
  void searchResult(const CloudSearchResult& result) override;
  void trackingStatus(const std::string& targetName, TrackingStatus status) override;
  void applicationPaused(bool paused) override;
  void recognitionStatus(const RecognitionStatus& status) override;

 private:
  void setSearching(bool on);
  CallbackList<> cameraStarted_;
  CallbackList<bool> onPause_;
  CameraState camera_ = CameraState::stopped;
  bool startedOnce_ = false;  // since startCamera(): pauses do not start it again
  bool appPaused_ = false;
  bool searching_ = false;
  Ref<CloudRecognition> recognition_;
};

// The current engine's controller (backend.h).
Controller& controller();

}  // namespace platform::ar
