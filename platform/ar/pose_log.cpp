/*
 * Writes tracked outlines as CSV rows to a file that open() empties and starts with the header
 * line. row() builds its text with format(), which touches no file, and flushes each time, so the
 * rows so far outlast a crash of the process.
 */
#include "platform/ar/pose_log.h"

#include <cstring>

namespace platform::ar {

std::unique_ptr<PoseLog> PoseLog::open(const std::string& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    if (error) *error = "cannot write the pose log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::fprintf(f, "%s\n", header());
  std::fflush(f);
  return std::unique_ptr<PoseLog>(new PoseLog(f));
}

PoseLog::~PoseLog() { std::fclose(f_); }

std::string PoseLog::format(std::int64_t frame, double time, const TargetPose& pose) {
  std::string name = pose.name;
  // Quotes inside a quoted name are doubled: a"b becomes "a""b".
  if (name.find_first_of(",\"\n\r") != std::string::npos) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    name = q + "\"";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld,%.3f,", static_cast<long long>(frame), time);
  std::string line = buf + name + "," + trackingStatusName(pose.status);
  for (int i = 0; i < 4; ++i) {
    // Two bare commas per corner keep the row at twelve columns when there is no outline.
    if (pose.status == TrackingStatus::noPose) {
      line += ",,";
      continue;
    }
    std::snprintf(buf, sizeof buf, ",%.3f,%.3f", pose.corners[i].x, pose.corners[i].y);
    line += buf;
  }
  return line;
}

void PoseLog::row(std::int64_t frame, double time, const TargetPose& pose) {
  std::string line = format(frame, time, pose);
  std::fprintf(f_, "%s\n", line.c_str());
  std::fflush(f_);
}

}  // namespace platform::ar
