// One picture of the AR camera as the tracker and recognition see it, and the camera's lens.
//
//   platform::ar::CameraFrame f = ...;                 // from a CameraSource (camera_source.h)
//   const uint8_t* luma = f.gray->data();               // f.width * f.height bytes, rows top to bottom
//   platform::ar::Intrinsics k = platform::ar::Intrinsics::fromFieldOfView(640, 480, 60);
//
// A frame is immutable once made; threads share it by copying the shared pointers.
// Pixel coordinates follow the camera picture: origin at the centre of the top-left pixel, x to
// the right, y down.
#pragma once

#include "platform/images/bitmap.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ar {

struct CameraFrame {
  std::int64_t index = -1;  // position in the source, from 0
  double time = 0;          // seconds from the source's start
  int width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> gray;  // 8-bit luma
  std::shared_ptr<const Bitmap> picture;                   // RGBA32, for showing
  bool valid() const { return width > 0 && height > 0 && gray && gray->size() == size_t(width) * size_t(height); }
};

// A pinhole camera without distortion, in pixels of the camera picture.
struct Intrinsics {
  double fx = 0, fy = 0, cx = 0, cy = 0;

  // Focal length for a horizontal field of view (degrees) with the centre in the middle.
  static Intrinsics fromFieldOfView(int width, int height, double horizontalDegrees = 60);
  // "FX,FY,CX,CY"; nullopt with a reason when it is not four positive finite numbers.
  static std::optional<Intrinsics> parse(const std::string& text, std::string* error);
  // The calibration file written by `qiro-calibrate` (JSON with fx, fy, cx, cy, width, height).
  static std::optional<Intrinsics> readFile(const std::string& path, std::string* error);
  bool writeFile(const std::string& path, int width, int height, double rmsError, std::string* error) const;
  // Whether this lens makes sense for a picture of width x height: positive focal lengths within a
  // field of view of 10 to 170 degrees and the centre inside the picture. Else the reason.
  std::optional<std::string> problemFor(int width, int height) const;
  // Scaled to a picture of another size (the file was calibrated at calibratedWidth).
  Intrinsics scaledTo(double factor) const { return {fx * factor, fy * factor, (cx + 0.5) * factor - 0.5, (cy + 0.5) * factor - 0.5}; }
};

}  // namespace platform::ar
