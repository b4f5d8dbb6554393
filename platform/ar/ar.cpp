/*
 * Holds the process-wide AR state: the installed backend and one Controller, CameraDevice and
 * TargetFinder, each built on first use. install() resets those three, swaps the backend and hooks
 * the controller's poll into the engine; from then on backend() returns the new one. A headless
 * backend serves until another is installed.
 */
#include "platform/ar/ar_camera.h"
#include "platform/ar/backend.h"
#include "platform/ar/camera_device.h"
#include "platform/ar/cloud_recognition.h"
#include "platform/ar/cloud_recognition_handler.h"
#include "platform/ar/controller.h"
#include "platform/ar/headless_backend.h"
#include "platform/ar/image_target.h"
#include "platform/ar/register.h"
#include "platform/ar/target_finder.h"
#include "platform/ar/trackable_event_handler.h"
#include "platform/runtime/engine.h"

namespace platform::ar {
namespace {

std::unique_ptr<Backend>& installed() {
  // Never null: it starts headless, and install() puts a headless backend in place of a null
  // argument, so backend() can dereference it unchecked.
  static std::unique_ptr<Backend> b = std::make_unique<HeadlessBackend>();
  return b;
}

}  // namespace

const char* trackingStatusName(TrackingStatus status) {
  switch (status) {
    case TrackingStatus::noPose: return "no-pose";
    case TrackingStatus::limited: return "limited";
    case TrackingStatus::tracked: return "tracked";
  }
  // Reached only by a value outside the enumerators, which then reads as no pose.
  return "no-pose";
}

const char* focusModeName(FocusMode mode) {
  switch (mode) {
    case FocusMode::normal: return "normal";
    case FocusMode::triggerAuto: return "trigger-auto";
    case FocusMode::continuousAuto: return "continuous";
    case FocusMode::infinity: return "infinity";
    case FocusMode::macro: return "macro";
  }
  return "normal";
}

std::unique_ptr<HeadlessBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

void install(Engine& engine, std::unique_ptr<Backend> backend) {
  controller().reset();
  targetFinder().reset();
  cameraDevice().reset();
  installed() = backend ? std::move(backend) : std::make_unique<HeadlessBackend>();
  // The hook captures nothing and looks the controller up at each poll.
  engine.addPollHook([] { controller().poll(); });
}

Backend& backend() { return *installed(); }

// Null while a backend of another type is installed, so callers must check the result.
HeadlessBackend* headlessBackend() { return dynamic_cast<HeadlessBackend*>(installed().get()); }

Controller& controller() {
  static Controller c;
  return c;
}

CameraDevice& cameraDevice() {
  static CameraDevice d;
  return d;
}

TargetFinder& targetFinder() {
  static TargetFinder f;
  return f;
}

void registerTypes() {
  auto& r = Registry::global();
  r.add<ImageTarget>();
  r.add<TrackableEventHandler>();
  r.add<CloudRecognition>();
  r.add<CloudRecognitionHandler>();
  r.add<ArCamera>();
}

}  // namespace platform::ar
