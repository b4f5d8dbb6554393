// The device side of the AR engine: camera, cloud recognition and tracker behind one interface.
//
//   platform::ar::install(engine, platform::ar::makeHeadlessBackend());   // the runner, tests
//   if (auto* h = platform::ar::headlessBackend()) h->searchResult("poster", "7f3a", json);
//
// The screens never talk to a backend: they use the engine's components and services
// (cloud_recognition.h, trackable_event_handler.h, target_finder.h, camera_device.h,
// controller.h), which drive it. In the engine's poll step the controller asks the backend for
// what the latest camera frame brought (a started camera, search results, tracking status
// changes, the application pausing or resuming) and hands it on, in the order it happened.
#pragma once

#include "platform/ar/types.h"

#include <memory>
#include <string>

namespace platform {
class Engine;
}

namespace platform::ar {

class HeadlessBackend;
struct CameraView;

// Where a backend reports the events of a camera frame (the controller).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void cameraStarted() = 0;
  virtual void searchResult(const CloudSearchResult& result) = 0;
  virtual void trackingStatus(const std::string& targetName, TrackingStatus status) = 0;
  virtual void applicationPaused(bool paused) = 0;
  // The recognition service became ready, failed to start, or failed one frame's request (no
  // network, service unavailable, refused key, time-out, ...). A backend without a service of
  // its own never calls it.
  virtual void recognitionStatus(const RecognitionStatus& status) { (void)status; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the camera; cameraStarted() follows in a later poll. False when there is no camera.
  virtual bool startCamera() = 0;
  virtual void stopCamera() = 0;
  // False when the camera refuses the mode (or is not running); it then keeps its mode.
  virtual bool setFocusMode(FocusMode mode) = 0;
  virtual bool setTorch(bool on) = 0;
  // Whether the camera has a torch at all.
  virtual bool hasTorch() const = 0;
  // Whether camera frames are searched for cloud targets.
  virtual void setSearching(bool on) = 0;
  // The cloud targets the tracker follows: one more, or none any longer.
  virtual void track(const CloudSearchResult& target) = 0;
  virtual void untrackAll() = 0;
  // Reports what happened since the last poll, in order.
  virtual void poll(FrameSink& sink) = 0;
  // The camera picture on screen and the poses computed from it (device_backend.h); null for a
  // backend without pictures (the scripted one) or before the first frame.
  virtual const CameraView* view() const { return nullptr; }
};

// The scripted camera of the headless runner and the tests (headless_backend.h).
std::unique_ptr<HeadlessBackend> makeHeadlessBackend();

// Makes `backend` the engine's AR device side, brings the controller, the target finder and the
// camera device back to their first state, and hooks the controller into the engine's poll step.
// The backend, the controller, the target finder and the camera device are one service of the
// engine (each engine has its own session); functions below reach the current engine's.
void install(Engine& engine, std::unique_ptr<Backend> backend);
// The current engine's backend; a headless one until install() picks another.
Backend& backend();
// The installed backend when it is the scripted one, else nullptr.
HeadlessBackend* headlessBackend();

}  // namespace platform::ar
