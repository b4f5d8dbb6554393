// The image-target tracker: finds registered target pictures in camera frames and follows them
// frame to frame with their outline and 6-DoF pose.
//
//   platform::ar::ImageTracker tracker;
//   if (auto why = tracker.addTarget({"poster", picture, 0.21})) log::warning(*why);  // refused
//   tracker.setIntrinsics(platform::ar::Intrinsics::fromFieldOfView(640, 480));
//   tracker.follow("poster");
//   for (const TargetPose& p : tracker.process(frame)) ... p.status, p.corners, p.rotation
//
// How it works. A followed target that is not tracked is looked for by detection (binary
// features of the frame matched against the picture's with a ratio test, a robust homography
// with a bounded number of iterations, then checks that the outline is a plausible view of a
// flat print), refined by aligning the picture with the frame. A print that moves is smeared by
// it: the picture's features are also kept as a moving camera sees them, and the alignment
// smears the picture by the print's measured motion before it compares. Once found, its points are
// carried from frame to frame with pyramidal optical flow and a robust homography; every few
// frames the picture is aligned with the frame again (re-anchoring) so the outline does not
// drift, and the correction is blended in over a few frames rather than jumping. Detection and
// re-anchoring run on the tracker's worker thread; the frame thread only carries points. In a
// live run the worker yields its core to the frame thread whenever a frame comes, and a
// detection carries itself on through the frames that came while it ran, so the frame that
// takes it over costs what any other frame costs.
// The outline is smoothed by an adaptive low-pass filter (tuned against ground truth: see
// bench/README.md), and the pose comes from it with a planar PnP.
//
// Statuses. `tracked` while the points hold (and for one frame of prediction when they fail),
// `limited` when they have failed for a moment (the outline is predicted for a few frames), then
// `no-pose`. Going back from limited to tracked takes two good frames in a row; a fresh
// detection is tracked on its first carried frame. So one bad frame never makes found and lost.
//
// Frames must be passed in order. With `deterministic` (headless runs and tests) the worker's
// answer for frame N is always applied at frame N + 1, the frame thread waiting for it then if
// it is late, so a run gives the same outlines every time. Without it (a live webcam) answers
// are applied when they are ready and carried to the current frame.
#pragma once

#include "platform/ar/camera_frame.h"
#include "platform/ar/types.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace platform::ar {

struct TargetPicture {
  std::string name;
  Bitmap picture;              // RGBA32 or RGB24
  double widthMetres = 0.21;  // printed width; the height follows from the picture's aspect
};

struct TargetPose {
  std::string name;
  TrackingStatus status = TrackingStatus::noPose;
  // Target picture (0,0),(W,0),(W,H),(0,H) in camera pixels; meaningful unless status is noPose.
  std::array<glm::dvec2, 4> corners{};
  // Camera-from-target: camera x right, y down, z ahead; target x along its width, y down its
  // height, origin at its centre, metres.
  glm::dmat3 rotation{1.0};
  glm::dvec3 translation{0.0};
  double widthMetres = 0, heightMetres = 0;
  int pictureWidth = 0, pictureHeight = 0;
};

struct TrackerOptions {
  bool deterministic = true;
  // Live runs (not deterministic): the worker runs only when its core has nothing else to do, so
  // a detection or re-anchoring never takes the core from the frame thread.
  bool backgroundWorker = true;
  int detectFeatures = 1000;    // binary features per detection
  float ratio = 0.85f;          // nearest / second nearest match distance
  int ransacIterations = 1000;  // bound for the robust homography of a detection
  int minInliers = 12;
  int trackPoints = 100;        // points carried per target
  int reanchorEvery = 4;        // frames between re-anchorings while tracked
  int lostAfter = 2;            // bad frames before tracked becomes limited
  int limitedFrames = 6;        // frames of prediction before limited becomes no-pose
  int regainFrames = 2;         // good frames before limited becomes tracked again
  double blendDecay = 0.5;      // share of a re-anchoring's correction still to come after a frame
  // Outline filter (an adaptive low-pass on each corner coordinate; minCutoff <= 0: none).
  double filterMinCutoff = 15.0;  // Hz
  double filterBeta = 3.0;        // cutoff increase per px/s of speed
  double filterDerivativeCutoff = 1.0;
};

class ImageTracker {
 public:
  explicit ImageTracker(TrackerOptions options = {});
  ~ImageTracker();
  ImageTracker(const ImageTracker&) = delete;
  ImageTracker& operator=(const ImageTracker&) = delete;

  // Registers (or replaces) a target; the reason when the picture cannot be tracked (too small,
  // too little texture, a width that is no width).
  std::optional<std::string> addTarget(const TargetPicture& target);
  bool hasTarget(const std::string& name) const;
  void setIntrinsics(const Intrinsics& k);
  const Intrinsics& intrinsics() const;

  // Which registered targets are looked for and followed.
  void follow(const std::string& name);
  void unfollow(const std::string& name);
  void unfollowAll();
  std::vector<std::string> followed() const;
  // The target's corners (picture (0,0),(W,0),(W,H),(0,H)) as found in camera frame `frameIndex`
  // by someone else (recognition): the next frame starts from them instead of detecting.
  void hint(const std::string& name, std::int64_t frameIndex, const std::array<glm::dvec2, 4>& corners);

  // One camera frame, in order: the followed targets' statuses and outlines.
  std::vector<TargetPose> process(const CameraFrame& frame);

  struct Stats {
    int detections = 0, reanchors = 0, hintsUsed = 0;
  };
  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ar
