// Where the AR camera's pictures come from: a webcam, a video file or image sequence, a still
// image, or a synthetic clip.
//
//   std::string why;
//   auto source = platform::ar::openCameraSource("clip.mp4", &why);   // or "webcam:0",
//   if (!source) log::error(why);                                      // "synthetic:poster.png:7",
//   platform::ar::CameraFrame f;                                       // "frames/%05d.png", "still.jpg"
//   while (source->next(f, &why) == platform::ar::CameraSource::Read::frame) ...
//
// File, image and synthetic sources hand out every frame in order with its time in the source
// (index / fps), as fast as they are asked; a webcam hands out the newest picture it has taken
// (live()) and none when nothing new came. Frames larger than 4096 pixels a side or empty are
// refused with a reason. Sources are used from one thread (a webcam reads on its own thread).
#pragma once

#include "platform/ar/camera_frame.h"
#include "platform/ar/synthetic_clip.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::ar {

class SyntheticClip;

class CameraSource {
 public:
  enum class Read { frame, none, end, failed };
  virtual ~CameraSource() = default;
  // The source as the trace names it: "webcam:0", the file's path, "synthetic:IMAGE:SEED".
  virtual std::string describe() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual double fps() const = 0;
  // A device that takes pictures at its own pace (frames are not all processed).
  virtual bool live() const { return false; }
  virtual Read next(CameraFrame& frame, std::string* error) = 0;
  // Continuous autofocus through the device's controls; false when it has none.
  virtual bool setContinuousFocus(bool) { return false; }
  virtual bool hasTorch() const { return false; }
  virtual bool setTorch(bool) { return false; }
  // The clip behind a synthetic source (its truth), else null.
  virtual const SyntheticClip* synthetic() const { return nullptr; }
};

// Opens "webcam" / "webcam:N" (/dev/videoN), "synthetic:IMAGE[:SEED]", or a file: a still image
// (.png, .jpg, .jpeg, .bmp), anything else FFmpeg opens (a video, "frames/%05d.png"). Null with
// the reason ("no camera at /dev/video0", "cannot open clip.mp4: ...").
std::unique_ptr<CameraSource> openCameraSource(const std::string& source, std::string* error);
// The plan of "synthetic:IMAGE:SEED": ten minutes at 30 frames a second, the print sliding in at
// 0.5 s and a hand over it from 6 s to 7 s (tests rebuild the clip from it for the truth).
SyntheticPlan syntheticSourcePlan(unsigned seed);
// A source over a clip the caller made (tests, the sample clip).
std::unique_ptr<CameraSource> syntheticCameraSource(std::shared_ptr<const SyntheticClip> clip, std::string name);

}  // namespace platform::ar
