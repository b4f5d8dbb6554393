// Tracker benchmark on synthetic clips with ground truth: time per frame on the frame thread
// against detecting on every frame, corner and rotation error, jitter, frames to the first pose,
// found and lost events against the truth. Run on one core:
//   taskset -c 0 build/release/bench/tracker_bench [--tune]
#include "platform/ar/image_tracker.h"
#include "platform/ar/synthetic_clip.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

using namespace platform::ar;
using platform::Bitmap;

namespace {

// Nearest-rank percentile without interpolation: the index is p * (n - 1), rounded. With 4 values
// and p 0.5 it is int(1.5 + 0.5) = 2, the upper of the two middle values; p 1.0 gives the maximum.
// The vector is taken by value because sorting the caller's copy would lose the frame order. An
// empty list gives NAN, which the tables print as such.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? NAN : s / v.size();
}
double rms(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return v.empty() ? NAN : std::sqrt(s / v.size());
}

// CPU time of the calling thread alone, so work done on another thread does not show up in a
// difference of two readings.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// ms and cpuMs get one entry per frame. cornerErr and rotErr get one per tracked frame with the
// print wholly in view, and jitter gets four, one per corner, for each such frame that directly
// follows another.
struct Result {
  std::vector<double> ms, cpuMs, cornerErr, rotErr, jitter;
  int tracked = 0;        // frames with status tracked
  int firstPose = -1;     // frames from the truth becoming visible to the first tracked frame
  int found = 0, lost = 0, truthFound = 0, truthLost = 0;
};

// paced: frames come at the clip's rate and the worker answers when it is ready, as from a camera.
Result run(const SyntheticClip& clip, std::vector<SyntheticFrame>& frames, TrackerOptions o, bool paced = false) {
  // Overwrites whatever the caller set in o: paced alone decides this option.
  o.deterministic = !paced;
  ImageTracker tracker(o);
  Result r;
  // Must be made with the same arguments as the target in main that the clips are rendered from,
  // or the tracker would look for another picture.
  Bitmap target = makeSampleTarget(420, 594, 3);
  tracker.addTarget({"t", target, 0.21});
  tracker.setIntrinsics(clip.intrinsics());
  tracker.follow("t");
  bool wasFound = false, truthWas = false;
  int visibleAt = -1;
  std::array<glm::dvec2, 4> prevEst{}, prevTrue{};
  bool havePrev = false;
  for (auto& f : frames) {
    double c0 = threadCpuMs();
    auto t0 = std::chrono::steady_clock::now();
    auto poses = tracker.process(f.frame);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    r.ms.push_back(ms);
    r.cpuMs.push_back(threadCpuMs() - c0);
    // The period counts from t0, so processing time is part of it: at 30 fps the next frame starts
    // 33333 microseconds after this one did. A call that took longer makes the sleep return at
    // once, and the following frames are not hurried to catch up. The sleep comes after both
    // readings, so it is in neither.
    if (paced) std::this_thread::sleep_until(t0 + std::chrono::microseconds(int(1e6 / clip.plan().fps)));
    const TargetPose& p = poses.at(0);
    bool isFound = p.status == TrackingStatus::tracked;
    r.tracked += isFound;
    bool truth = f.truth.visible();
    // Counts the edges of the truth. Since truthWas starts false, a print already visible in the
    // first frame counts as one found event.
    if (truth && !truthWas) {
      ++r.truthFound;
      visibleAt = int(f.frame.index);
    }
    if (!truth && truthWas) ++r.truthLost;
    if (isFound && !wasFound) {
      ++r.found;
      // Set once, by the first found event after the print became visible: visible at frame 30 and
      // tracked at frame 33 gives 3. It stays -1 when that never happens.
      if (r.firstPose < 0 && visibleAt >= 0) r.firstPose = int(f.frame.index) - visibleAt;
    }
    if (!isFound && wasFound) ++r.lost;
    wasFound = isFound;
    truthWas = truth;
    // Errors are measured only where all of the print can be seen; partial views still count in
    // the events above.
    if (isFound && truth && f.truth.inView > 0.99) {
      double e = 0;
      // Mean distance over the four corners: 1, 1, 2 and 4 pixels give 2.
      for (int i = 0; i < 4; ++i) e += glm::length(p.corners[i] - f.truth.corners[i]) / 4;
      r.cornerErr.push_back(e);
      // d is the rotation left between estimate and truth. Its trace is 1 + 2 cos(angle), so a
      // trace of 3 means 0 degrees and a trace of 2 means 60. The clamp is needed because rounding
      // can push the cosine just past 1, where acos returns NaN.
      glm::dmat3 d = glm::transpose(p.rotation) * f.truth.rotation;
      double c = std::clamp((d[0][0] + d[1][1] + d[2][2] - 1) / 2, -1.0, 1.0);
      r.rotErr.push_back(std::acos(c) * 180 / 3.14159265358979);
      // Jitter compares movements, not positions, so a constant offset cancels out: a corner
      // estimated to move 3 pixels while the truth moves 2 the same way adds 1.
      if (havePrev)
        for (int i = 0; i < 4; ++i)
          r.jitter.push_back(glm::length((p.corners[i] - prevEst[i]) - (f.truth.corners[i] - prevTrue[i])));
      prevEst = p.corners;
      prevTrue = f.truth.corners;
      havePrev = true;
    } else {
      // Breaks the chain, so that the movement across a gap is not taken for jitter between
      // neighbouring frames.
      havePrev = false;
    }
  }
  return r;
}

// The baseline: a detection (binary features, ratio test, robust homography) on every frame.
std::vector<double> detectEveryFrame(std::vector<SyntheticFrame>& frames, int features) {
  Bitmap target = makeSampleTarget(420, 594, 3);
  // This header points into target.pixels without copying, so target has to outlive its use. The
  // reference features are computed once, before the timed loop.
  cv::Mat rgba(target.height, target.width, CV_8UC4, target.pixels.data()), gray;
  cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
  // Scales 594 pixels down to 320 and 420 to 226. Area averaging keeps fine detail from aliasing.
  cv::resize(gray, gray, cv::Size(), 320.0 / 594, 320.0 / 594, cv::INTER_AREA);
  auto orb = cv::ORB::create(features);
  std::vector<cv::KeyPoint> rk;
  cv::Mat rd;
  orb->detectAndCompute(gray, cv::noArray(), rk, rd);
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<double> ms;
  for (auto& f : frames) {
    // Wraps the frame's own bytes, one per pixel with no row padding. The cast is there because
    // the constructor takes a non-const pointer; the pixels are only read.
    cv::Mat img(f.frame.height, f.frame.width, CV_8U, const_cast<uint8_t*>(f.frame.gray->data()));
    auto t0 = std::chrono::steady_clock::now();
    std::vector<cv::KeyPoint> kp;
    cv::Mat d;
    orb->detectAndCompute(img, cv::noArray(), kp, d);
    std::vector<std::vector<cv::DMatch>> knn;
    // A frame without features has no descriptors to match; it still gets its time recorded.
    if (!d.empty()) matcher.knnMatch(d, rd, knn, 2);
    std::vector<cv::Point2f> a, b;
    // The ratio test needs both neighbours. A best distance of 30 against 40 passes (30 < 32), 35
    // against 40 does not. The frame is the query side and the reference the train side, which
    // decides the index used for each point list.
    for (auto& m : knn)
      if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
        a.push_back(rk[m[0].trainIdx].pt);
        b.push_back(kp[m[0].queryIdx].pt);
      }
    // The homography is thrown away; only the time it takes matters here.
    if (a.size() >= 8) cv::findHomography(a, b, cv::RANSAC, 4.0, cv::noArray(), 1000, 0.995);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return ms;
}

// Renders the whole clip ahead, which keeps rendering out of the timings and lets several runs
// replay the same frames, at the cost of holding them all in memory.
std::vector<SyntheticFrame> render(const SyntheticClip& clip) {
  std::vector<SyntheticFrame> frames;
  for (int i = 0; i < clip.plan().frames; ++i) frames.push_back(clip.frame(i));
  return frames;
}

// A print swept into view from the side on ten paths: frames to the first pose, and the corner
// error of every tracked frame from then on until the slide has ended, while the print is at
// least 60% in view (early) and while it is wholly in view.
int slideIn() {
  Bitmap target = makeSampleTarget(420, 594, 3);
  std::printf("| seed | first pose (frames) | early corner err median px | max px | whole-print corner err median px | p95 px |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::vector<double> firsts, early, whole;
  // The SEED environment variable narrows the run to that one path.
  unsigned from = getenv("SEED") ? atoi(getenv("SEED")) : 1, to = getenv("SEED") ? from : 10;
  for (unsigned seed = from; seed <= to; ++seed) {
    SyntheticPlan p;
    p.seed = seed;
    p.frames = 90;
    p.enterAt = 1.0;
    SyntheticClip clip(target, p);
    auto frames = render(clip);
    // A new tracker for each path, so that nothing learned on one helps the next.
    ImageTracker tracker;
    tracker.addTarget({"t", target, 0.21});
    tracker.setIntrinsics(clip.intrinsics());
    tracker.follow("t");
    int visibleAt = -1, first = -1;
    // e1 and e2 feed this path's row, early and whole the summary row; both pairs split at 99% in
    // view.
    std::vector<double> e1, e2;
    for (auto& f : frames) {
      const TargetPose& pose = tracker.process(f.frame).at(0);
      if (visibleAt < 0 && f.truth.visible()) visibleAt = int(f.frame.index);
      if (pose.status != TrackingStatus::tracked || !f.truth.visible()) continue;
      if (first < 0 && visibleAt >= 0) first = int(f.frame.index) - visibleAt;
      double e = 0;
      for (int i = 0; i < 4; ++i) e += glm::length(pose.corners[i] - f.truth.corners[i]) / 4;
      (f.truth.inView > 0.99 ? e2 : e1).push_back(e);
      (f.truth.inView > 0.99 ? whole : early).push_back(e);
    }
    firsts.push_back(first);
    std::printf("| %u | %d | %.2f | %.2f | %.2f | %.2f |\n", seed, first, percentile(e1, 0.5),
                e1.empty() ? NAN : *std::max_element(e1.begin(), e1.end()), percentile(e2, 0.5), percentile(e2, 0.95));
  }
  // No pose where there is no print: 600 frames of clutter on two paths.
  int falsePoses = 0, empty = 0;
  for (unsigned seed : {21u, 22u}) {
    SyntheticPlan p;
    p.seed = seed;
    p.frames = 300;
    p.withTarget = false;
    SyntheticClip clip(target, p);
    ImageTracker tracker;
    tracker.addTarget({"t", target, 0.21});
    tracker.setIntrinsics(clip.intrinsics());
    tracker.follow("t");
    // Any status other than noPose counts as false, not just tracked. Nothing is timed here, so
    // frames are rendered as they are needed.
    for (int i = 0; i < p.frames; ++i, ++empty)
      falsePoses += tracker.process(clip.frame(i).frame).at(0).status != TrackingStatus::noPose;
  }
  std::printf("\nframes with a pose on %d frames without the print: %d\n\n", empty, falsePoses);
  std::printf("| all | mean %.1f, worst %.0f | %.2f | %.2f | %.2f | %.2f |\n", mean(firsts),
              *std::max_element(firsts.begin(), firsts.end()), percentile(early, 0.5),
              early.empty() ? NAN : *std::max_element(early.begin(), early.end()), percentile(whole, 0.5),
              percentile(whole, 0.95));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool tune = argc > 1 && std::strcmp(argv[1], "--tune") == 0;
  // Zero means the mode was not asked for. A count that is not a number reads as 0 and is raised
  // to 1; without a count the program goes on to the default table.
  int timingRuns = argc > 2 && std::strcmp(argv[1], "--timing") == 0 ? std::max(1, std::atoi(argv[2])) : 0;
  // Keeps OpenCV's work on the calling thread, and has to come before any mode starts.
  cv::setNumThreads(1);
  if (argc > 1 && std::strcmp(argv[1], "--slide") == 0) return slideIn();
  Bitmap target = makeSampleTarget(420, 594, 3);
  struct Clip {
    const char* name;
    SyntheticPlan plan;
  };
  std::vector<Clip> clips;
  SyntheticPlan still;
  still.frames = 240;
  still.motion = 0;
  still.finger = false;
  still.seed = 11;
  clips.push_back({"still", still});
  SyntheticPlan hand;
  hand.frames = 300;
  hand.seed = 12;
  clips.push_back({"hand-held", hand});
  SyntheticPlan fast = hand;
  fast.motion = 2;
  fast.seed = 13;
  clips.push_back({"fast", fast});
  // The one plan that sets an entry, a cover and a departure, to exercise the found and lost
  // counts.
  SyntheticPlan events = hand;
  events.seed = 14;
  events.frames = 360;
  events.enterAt = 1.0;
  events.handCovers = {{5.0, 6.0}};
  events.leaveAt = 9.5;
  clips.push_back({"enter/cover/leave", events});

  if (tune) {
    // The outline filter against the truth: error and jitter on the still and hand-held clips.
    SyntheticPlan noisy = still;
    noisy.noiseSigma = 8;  // a webcam in poor light
    SyntheticClip a(target, still), n(target, noisy), b(target, hand);
    auto fa = render(a), fn = render(n), fb = render(b);
    std::printf("minCutoff beta | still: median err, jitter RMS | noisy still: median err, jitter RMS | hand-held: median err, p95 err, jitter RMS\n");
    // Five cutoffs by four betas, less the three pairs skipped below, make 17 rows, all replaying
    // the same three rendered clips.
    for (double mc : {0.0, 2.0, 4.0, 8.0, 15.0})
      for (double beta : {0.0, 0.3, 1.0, 3.0}) {
        if (mc == 0 && beta > 0) continue;
        TrackerOptions o;
        o.filterMinCutoff = mc;
        o.filterBeta = beta;
        Result ra = run(a, fa, o), rn = run(n, fn, o), rb = run(b, fb, o);
        std::printf("%4.1f %5.2f | %.3f %.3f | %.3f %.3f | %.3f %.3f %.3f\n", mc, beta, percentile(ra.cornerErr, 0.5),
                    rms(ra.jitter), percentile(rn.cornerErr, 0.5), rms(rn.jitter), percentile(rb.cornerErr, 0.5),
                    percentile(rb.cornerErr, 0.95), rms(rb.jitter));
      }
    return 0;
  }

  if (timingRuns > 0) {
    // Frame-thread time only, repeated, each repetition next to a baseline run on the same frames:
    // wall time (what a frame waits) and the thread's own CPU time (its work; the difference is
    // time the core spent on something else, the worker or another process).
    std::printf("| clip | run | tracker mean ms | p95 ms | max ms | CPU mean ms | CPU p95 ms | baseline mean ms | baseline p95 ms | mean ratio | p95 ratio | tracked frames | found/lost (truth) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // A name that matches no clip leaves just the table's heading.
    const char* only = argc > 3 ? argv[3] : nullptr;  // one clip by name
    for (auto& c : clips) {
      if (only && std::strcmp(only, c.name) != 0) continue;
      SyntheticClip clip(target, c.plan);
      auto frames = render(clip);
      for (int i = 0; i < timingRuns; ++i) {
        Result timed = run(clip, frames, TrackerOptions{}, true);
        auto base = detectEveryFrame(frames, 1000);
        std::printf("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f | %d of %zu | %d/%d (%d/%d) |\n", c.name, i + 1,
                    mean(timed.ms), percentile(timed.ms, 0.95), percentile(timed.ms, 1.0), mean(timed.cpuMs),
                    percentile(timed.cpuMs, 0.95), mean(base), percentile(base, 0.95), mean(timed.ms) / mean(base),
                    percentile(timed.ms, 0.95) / percentile(base, 0.95), timed.tracked, frames.size(), timed.found,
                    timed.lost, timed.truthFound, timed.truthLost);
        // Shows each row as it is finished, even when the output goes to a pipe or a file.
        std::fflush(stdout);
      }
    }
    return 0;
  }

  std::printf("| clip | tracker mean ms | tracker p95 ms | detect-every-frame mean ms | p95 ms | corner err median px | p95 px | rotation err median deg | jitter median px | jitter RMS px | first pose (frames) | found/lost (truth) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (auto& c : clips) {
    SyntheticClip clip(target, c.plan);
    auto frames = render(clip);
    // Two runs per clip: errors, jitter and events come from the deterministic one, times from the
    // paced one, whose ms replace the first run's.
    Result r = run(clip, frames, TrackerOptions{});
    Result timed = run(clip, frames, TrackerOptions{}, true);
    r.ms = timed.ms;
    auto base = detectEveryFrame(frames, 1000);
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f | %d | %d/%d (%d/%d) |\n", c.name,
                mean(r.ms), percentile(r.ms, 0.95), mean(base), percentile(base, 0.95), percentile(r.cornerErr, 0.5),
                percentile(r.cornerErr, 0.95), percentile(r.rotErr, 0.5), percentile(r.jitter, 0.5), rms(r.jitter),
                r.firstPose, r.found, r.lost, r.truthFound, r.truthLost);
  }
  return 0;
}
