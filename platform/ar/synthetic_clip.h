// A camera clip made up on the spot: a target picture held in front of the camera by an unsteady
// hand, over a cluttered desk, with motion blur, sensor noise, changing light and an occluding
// finger. Every frame comes with the truth: where the target's corners are.
//
//   platform::ar::SyntheticClip clip(targetPicture, {.width = 320, .height = 240, .seed = 7});
//   platform::ar::SyntheticFrame f = clip.frame(12);   // the picture and the truth of frame 12
//   f.truth.corners[0];   // target (0,0) in camera pixels; f.truth.visible: enough of it is in view
//
// The same seed and plan always give the same frames, whichever order they are asked for in.
// The plan says when the target enters and leaves the view and when a hand covers it; the path
// in between is a smooth random 6-DoF motion (sums of sines with seeded phases).
#pragma once

#include "platform/ar/camera_frame.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

namespace platform::ar {

struct SyntheticPlan {
  int width = 640, height = 480;
  double fps = 30;
  int frames = 300;               // length of the clip (a camera source repeats nothing: it ends)
  unsigned seed = 1;
  double horizontalFov = 60;      // of the virtual camera
  double targetWidthMetres = 0.21;
  double distance = 0.45;         // mean distance of the target from the camera
  double motion = 1;              // 0: a still camera (only noise), 1: a hand-held one, 2: a fast one
  bool withTarget = true;         // false: clutter only
  double enterAt = -1;            // seconds; the target slides in from the right (before 0: in view from the start)
  double leaveAt = 1e9;           // seconds; it slides out to the left
  double slideSeconds = 1.0;
  std::vector<std::pair<double, double>> handCovers;  // [from, to) seconds: a hand covers the whole target
  bool finger = true;             // a finger wanders over part of the target now and then
  bool blur = true, noise = true, lighting = true;
  double noiseSigma = 2.5;        // sensor noise, grey levels
};

struct FrameTruth {
  std::array<glm::dvec2, 4> corners{};  // target picture (0,0),(W,0),(W,H),(0,H) in camera pixels
  glm::dmat3 rotation{1.0};             // camera-from-target rotation (camera: x right, y down, z ahead)
  glm::dvec3 translation{0.0};          // target centre in camera coordinates, metres
  double inView = 0;                    // share of the target's area inside the picture, 0..1
  bool covered = false;                 // a hand hides it
  // The target can be seen: mostly in the picture and not covered.
  bool visible() const { return inView >= 0.6 && !covered; }
};

struct SyntheticFrame {
  CameraFrame frame;
  FrameTruth truth;
};

class SyntheticClip {
 public:
  // `target` is the picture to hold up (RGBA32 or RGB24); ignored when plan.withTarget is false.
  SyntheticClip(const Bitmap& target, SyntheticPlan plan);
  ~SyntheticClip();
  SyntheticClip(SyntheticClip&&) noexcept;
  SyntheticClip& operator=(SyntheticClip&&) noexcept;

  const SyntheticPlan& plan() const;
  Intrinsics intrinsics() const;
  int targetWidth() const;   // pixels of the target picture
  int targetHeight() const;
  // Frame i (0 <= i < plan.frames), its picture and its truth.
  SyntheticFrame frame(int index) const;
  // The truth alone (cheap: nothing is drawn).
  FrameTruth truth(int index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A picture with plenty of texture to print and track: seeded shapes, lines and text-like marks.
Bitmap makeSampleTarget(int width, int height, unsigned seed);

}  // namespace platform::ar
