// The pose log: a CSV of every processed camera frame's outlines, for checking the tracker from
// outside.
//
//   frame,time,target,status,x0,y0,x1,y1,x2,y2,x3,y3
//   12,0.400,poster,tracked,101.250,80.500,...
//
// One row per processed camera frame and followed target: the frame's index in the source (from
// 0), the app time it was shown at (seconds, three decimals), the target's name (CSV-quoted when
// it holds a comma, quote or line break), its status (no-pose, limited, tracked) and the target
// picture's corners (0,0),(W,0),(W,H),(0,H) in camera pixels (origin at the centre of the
// top-left pixel, y down; three decimals), empty when the status is no-pose.
#pragma once

#include "platform/ar/image_tracker.h"

#include <cstdio>
#include <memory>
#include <string>

namespace platform::ar {

class PoseLog {
 public:
  // Null with the reason when the file cannot be written.
  static std::unique_ptr<PoseLog> open(const std::string& path, std::string* error);
  ~PoseLog();
  void row(std::int64_t frame, double time, const TargetPose& pose);
  static const char* header() { return "frame,time,target,status,x0,y0,x1,y1,x2,y2,x3,y3"; }
  static std::string format(std::int64_t frame, double time, const TargetPose& pose);

 private:
  explicit PoseLog(std::FILE* f) : f_(f) {}
  std::FILE* f_;
};

}  // namespace platform::ar
