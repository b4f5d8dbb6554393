/*
 * Runs the AR camera on real pictures: poll() reads frames from the source, passes them through
 * tracker_ and reports to the sink what changed. startCamera() opens the source and leaves
 * startPending_ set; the next poll announces the start, takes the recognizer's answers and only
 * then reads frames. local_ holds the targets the device looks for by itself, followed_ those that
 * track() asked for, and statuses go out for followed_ only. hints_ carries where a recognised
 * target was seen from takeRecognitions() to track().
 */
#include "platform/ar/device_backend.h"

#include "platform/ar/camera_source.h"
#include "platform/ar/pose_log.h"
#include "platform/ar/recognizer.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

#include <cstdio>

namespace platform::ar {
namespace {

double appTime() { return Engine::exists() ? Engine::current().time() : 0; }

TrackerOptions trackerOptions(const DeviceOptions& o) {
  TrackerOptions t;
  t.deterministic = o.deterministic;
  return t;
}

// Two decimals with the tail trimmed: 30 is printed as 30.00 and ends as 30, 12.5 ends as 12.5,
// and 29.97 stays whole.
std::string fpsText(double fps) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", fps);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

const TargetPose* CameraView::pose(const std::string& name) const {
  for (auto& p : poses)
    if (p.name == name) return &p;
  return nullptr;
}

// options_ is declared before tracker_, so the tracker's options are read from the member already
// filled, not from the moved-from parameter.
DeviceBackend::DeviceBackend(DeviceOptions options) : options_(std::move(options)), tracker_(trackerOptions(options_)) {
  if (!options_.poseLog.empty()) {
    std::string why;
    poseLog_ = PoseLog::open(options_.poseLog, &why);
    if (!poseLog_) log::error(why);
  }
}

DeviceBackend::DeviceBackend(DeviceOptions options, std::unique_ptr<CameraSource> source)
    : DeviceBackend(std::move(options)) {
  source_ = std::move(source);
  sourceGiven_ = static_cast<bool>(source_);
}

DeviceBackend::~DeviceBackend() = default;

std::optional<std::string> DeviceBackend::addLocalTarget(const TargetPicture& target,
                                                         std::optional<std::string> metadata) {
  if (auto why = tracker_.addTarget(target)) return why;
  local_[target.name] = std::move(metadata);
  tracker_.follow(target.name);
  return std::nullopt;
}

void DeviceBackend::setRecognizer(std::unique_ptr<Recognizer> recognizer) { recognizer_ = std::move(recognizer); }

bool DeviceBackend::openSource() {
  if (source_) return true;
  // A source handed to the constructor cannot be made again from options_.camera, so once
  // stopCamera() has let it go every later start fails.
  if (sourceGiven_) {
    cameraError_ = "the camera source has been closed";
    return false;
  }
  std::string why;
  source_ = openCameraSource(options_.camera, &why);
  if (!source_) {
    cameraError_ = why;
    log::error("camera: " + why);
    return false;
  }
  return true;
}

bool DeviceBackend::startCamera() {
  if (!openSource()) return false;
  cameraError_.clear();
  if (options_.intrinsics) {
    if (auto problem = options_.intrinsics->problemFor(source_->width(), source_->height())) {
      log::error("intrinsics: " + *problem + "; using a 60 degree field of view instead");
      options_.intrinsics.reset();
    }
  }
  tracker_.setIntrinsics(options_.intrinsics ? *options_.intrinsics
                                             : Intrinsics::fromFieldOfView(source_->width(), source_->height()));
  running_ = true;
  startPending_ = true;
  return true;
}

void DeviceBackend::stopCamera() {
  running_ = false;
  startPending_ = false;
  // A device is let go; a file keeps its place for when the camera comes back.
  if (source_ && source_->live()) source_.reset();
}

bool DeviceBackend::setFocusMode(FocusMode mode) {
  // poll() clears startPending_ before it calls cameraStarted(), so a callback run from there can
  // already set the focus.
  if (!running_ || startPending_ || !source_) return false;
  if (mode == FocusMode::continuousAuto) return source_->setContinuousFocus(true);
  if (mode == FocusMode::normal) return source_->setContinuousFocus(false);
  return false;
}

bool DeviceBackend::hasTorch() const { return source_ && source_->hasTorch(); }

bool DeviceBackend::setTorch(bool on) {
  if (!source_ || !source_->hasTorch()) {
    log::info("camera " + (source_ ? source_->describe() : options_.camera) + " has no torch");
    return false;
  }
  return source_->setTorch(on);
}

void DeviceBackend::setSearching(bool on) {
  if (searching_ && !on && recognizer_) recognizer_->cancel();
  searching_ = on;
}

void DeviceBackend::track(const CloudSearchResult& target) {
  const std::string& name = target.targetName;
  followed_.insert(name);
  reported_[name] = TrackingStatus::noPose;  // the image target starts from no pose
  if (!tracker_.hasTarget(name)) {
    log::warning("no picture of target '" + name + "' is known here: it cannot be tracked");
    return;
  }
  tracker_.follow(name);
  // The tracker tries the hint in its next processed frame, and only if the hinted frame is still
  // among the recent ones it keeps; otherwise ordinary detection goes on looking.
  if (auto h = hints_.find(name); h != hints_.end()) {
    tracker_.hint(name, h->second.first, h->second.second);
    hints_.erase(h);
  }
}

void DeviceBackend::untrackAll() {
  // Local targets stay with the tracker, so they can be recognised again the next time searching
  // is on.
  for (const std::string& name : followed_)
    if (!local_.count(name)) tracker_.unfollow(name);
  followed_.clear();
  reported_.clear();
}

void DeviceBackend::takeRecognitions(FrameSink& sink) {
  if (!recognizer_) return;
  for (Recognition& r : recognizer_->takeResults()) {
    const std::string& name = r.result.targetName;
    if (r.targetPicture.valid()) {
      if (auto why = tracker_.addTarget({name, r.targetPicture, r.widthMetres}))
        log::warning("recognised target '" + name + "' cannot be tracked: " + *why);
    }
    // Stored before the sink hears of the result, so a track() made in answer to it finds the
    // hint.
    hints_[name] = {r.frameIndex, r.corners};
    if (!searching_) {
      log::info("search result for '" + name + "' came after searching stopped; dropped");
      continue;
    }
    sink.searchResult(r.result);
  }
  for (const RecognitionStatus& s : recognizer_->takeStatuses()) sink.recognitionStatus(s);
}

void DeviceBackend::processFrame(const CameraFrame& frame, FrameSink& sink, double time) {
  std::vector<TargetPose> poses = tracker_.process(frame);
  for (const TargetPose& p : poses) {
    if (poseLog_) poseLog_->row(frame.index, time, p);
    bool isLocal = local_.count(p.name) != 0;
    // Raised again in each processed frame until track() takes the name or searching stops.
    if (isLocal && !followed_.count(p.name) && searching_ && p.status == TrackingStatus::tracked) {
      // A local target is recognised on the device: the scan screen hears of it as of any other.
      sink.searchResult({p.name, p.name, local_[p.name]});
    }
    // Looked up afresh, as the call above may have led to track(); the name then starts from
    // noPose and its tracked status goes out in this same frame.
    if (!followed_.count(p.name)) continue;
    auto& told = reported_[p.name];
    if (told != p.status) {
      told = p.status;
      sink.trackingStatus(p.name, p.status);
    }
  }
  // Set after the loop, which still reads poses; a callback that asks for view() meanwhile gets
  // the previous picture.
  view_.frame = frame;
  view_.intrinsics = tracker_.intrinsics();
  view_.poses = std::move(poses);
  if (searching_ && recognizer_) recognizer_->submit(frame);
}

void DeviceBackend::poll(FrameSink& sink) {
  if (!running_ || !source_) return;
  double now = appTime();
  // After a stop a file goes on where it was: at 30 fps with nextIndex_ 90 and now 10, startTime_
  // becomes 7, so frame 90 is due at once.
  if (startPending_) {
    startPending_ = false;
    trace::emit(trace::kind::camera, trace::quote(source_->describe()) + " " + std::to_string(source_->width()) + "x" +
                              std::to_string(source_->height()) + " " + fpsText(source_->fps()));
    // Frame i of a file is due i / fps after the camera (re)started.
    startTime_ = now - nextIndex_ / source_->fps();
    sink.cameraStarted();
  }
  takeRecognitions(sink);
  std::string why;
  CameraFrame f;
  if (source_->live()) {
    auto r = source_->next(f, &why);
    if (r == CameraSource::Read::frame) processFrame(f, sink, now);
    else if (r == CameraSource::Read::failed && !ended_) {
      // For a live source this only keeps the error from being logged at every poll; reading goes
      // on.
      ended_ = true;
      log::error("camera: " + why);
    }
    return;
  }
  // A frame is due when its time has come; the half-microsecond absorbs clock rounding.
  int budget = options_.deterministic ? 1 << 30 : 3;
  while (!ended_ && startTime_ + nextIndex_ / source_->fps() <= now + 5e-7) {
    auto r = source_->next(f, &why);
    if (r != CameraSource::Read::frame) {
      if (r == CameraSource::Read::failed) log::error("camera: " + why);
      // Only a source opened from options_ can be opened anew for the loop; its first frame is
      // then due at once.
      if (options_.loop && !sourceGiven_ && r == CameraSource::Read::end) {
        source_.reset();
        if (openSource()) {
          nextIndex_ = 0;
          startTime_ = now;
          continue;
        }
        return;
      }
      log::info("camera: " + source_->describe() + " has ended");
      ended_ = true;
      break;
    }
    ++nextIndex_;
    // Outside deterministic runs at most three frames go to the tracker per poll: with five due,
    // the first three are processed and the other two are read and counted but skipped.
    if (budget-- > 0) processFrame(f, sink, now);
  }
}

std::unique_ptr<DeviceBackend> makeDesktopBackend(DeviceOptions options) {
  return std::make_unique<DeviceBackend>(std::move(options));
}

DeviceBackend* deviceBackend() { return dynamic_cast<DeviceBackend*>(&backend()); }

}  // namespace platform::ar
