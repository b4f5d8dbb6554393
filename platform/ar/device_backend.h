// The real AR camera: pictures from a camera source, the image-target tracker on them, local and
// recognised targets, and the pose log.
//
//   platform::ar::DeviceOptions o{.camera = "clip.mp4", .deterministic = true};
//   auto device = platform::ar::makeDesktopBackend(o);
//   device->addLocalTarget({"poster", picture, 0.21}, metadataJson);   // refusal reason, if any
//   platform::ar::install(engine, std::move(device));
//   platform::ar::deviceBackend()->view();   // the picture on screen and the poses from it
//
// Frames. The source opens when the camera starts (trace: camera "SOURCE" WxH FPS); a source that
// cannot be opened is an error line and the camera stays off. A file or synthetic source is
// played against the app clock: every frame is processed, in order, in the poll of the first app
// frame at or after its time (frame i is due i / fps after the camera started), so headless runs
// are reproducible. A webcam gives its newest picture at each poll. At the end of a file the
// last picture stays on screen (the desktop plays it again from the start).
//
// Targets. Local targets (the runner's --track) are looked for in every frame; while searching is
// on, one that becomes tracked is raised as a search result (name, name as id, its metadata),
// so the scan screen treats it as recognised. Recognised targets come from the Recognizer with
// their picture and where they were found; the tracker starts from there (no second detection).
// Statuses go to the controller on change, for the targets the target finder follows.
//
// Pose log (pose_log.h): one CSV row per processed frame and followed target.
#pragma once

#include "platform/ar/backend.h"
#include "platform/ar/camera_frame.h"
#include "platform/ar/image_tracker.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::ar {

class CameraSource;
class PoseLog;
class Recognizer;

struct DeviceOptions {
  std::string camera;                     // what openCameraSource opens (camera_source.h)
  std::optional<Intrinsics> intrinsics;   // default: 60 degrees across the source's width
  std::string poseLog;                    // CSV file; empty: none
  bool deterministic = true;              // headless: wait for the tracker's worker at fixed frames
  bool loop = false;                      // play a file again from the start when it ends
};

// What the AR camera shows: the last processed picture and the poses computed from it.
struct CameraView {
  CameraFrame frame;
  Intrinsics intrinsics;
  std::vector<TargetPose> poses;
  const TargetPose* pose(const std::string& name) const;
};

class DeviceBackend : public Backend {
 public:
  explicit DeviceBackend(DeviceOptions options);
  // A source made by the caller (tests).
  DeviceBackend(DeviceOptions options, std::unique_ptr<CameraSource> source);
  ~DeviceBackend() override;

  // The reason when the picture cannot be tracked. `metadata` goes with its search results.
  std::optional<std::string> addLocalTarget(const TargetPicture& target, std::optional<std::string> metadata = {});
  void setRecognizer(std::unique_ptr<Recognizer> recognizer);
  ImageTracker& tracker() { return tracker_; }
  // Why the camera did not open (empty while it did or has not been asked to).
  const std::string& cameraError() const { return cameraError_; }

  // Backend.
  bool startCamera() override;
  void stopCamera() override;
  bool setFocusMode(FocusMode mode) override;
  bool setTorch(bool on) override;
  bool hasTorch() const override;
  void setSearching(bool on) override;
  void track(const CloudSearchResult& target) override;
  void untrackAll() override;
  void poll(FrameSink& sink) override;
  const CameraView* view() const override { return view_.frame.valid() ? &view_ : nullptr; }

 private:
  bool openSource();
  void processFrame(const CameraFrame& frame, FrameSink& sink, double appTime);
  void takeRecognitions(FrameSink& sink);

  DeviceOptions options_;
  std::unique_ptr<CameraSource> source_;
  bool sourceGiven_ = false;
  std::string cameraError_;
  ImageTracker tracker_;
  std::unique_ptr<Recognizer> recognizer_;
  std::unique_ptr<PoseLog> poseLog_;
  CameraView view_;

  bool running_ = false, startPending_ = false, searching_ = false, ended_ = false;
  double startTime_ = 0;        // app time of frame 0
  std::int64_t nextIndex_ = 0;  // of a file source: the next frame due
  std::map<std::string, std::optional<std::string>> local_;  // local targets and their metadata
  std::set<std::string> followed_;                            // targets the target finder follows
  std::map<std::string, TrackingStatus> reported_;            // what the controller was told
  std::map<std::string, std::pair<std::int64_t, std::array<glm::dvec2, 4>>> hints_;
};

// The real camera and tracker (the desktop backend; the runner also uses it headless, with a
// file or synthetic camera and deterministic timing).
std::unique_ptr<DeviceBackend> makeDesktopBackend(DeviceOptions options);

// The current engine's backend when it is the device one, else nullptr.
DeviceBackend* deviceBackend();

}  // namespace platform::ar
