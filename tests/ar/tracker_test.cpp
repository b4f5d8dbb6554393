// The image-target tracker on synthetic clips with ground truth, frame by frame.
#include "platform/ar/image_tracker.h"
#include "platform/ar/synthetic_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::ar;

namespace {

const Bitmap& sampleTarget() {
  static Bitmap img = makeSampleTarget(210, 297, 3);
  return img;
}

SyntheticPlan smallPlan(unsigned seed, int frames) {
  SyntheticPlan p;
  p.width = 320;
  p.height = 240;
  p.frames = frames;
  p.seed = seed;
  return p;
}

double cornerError(const TargetPose& p, const FrameTruth& t) {
  double e = 0;
  for (int i = 0; i < 4; ++i) e += glm::length(p.corners[i] - t.corners[i]) / 4;
  return e;
}

struct TrackRun {
  std::vector<TargetPose> poses;
  std::vector<FrameTruth> truth;
  ImageTracker::Stats stats;
};

TrackRun track(const SyntheticClip& clip, TrackerOptions o = {}) {
  ImageTracker tracker(o);
  EXPECT_EQ(tracker.addTarget({"poster", sampleTarget(), 0.21}), std::nullopt);
  tracker.setIntrinsics(clip.intrinsics());
  tracker.follow("poster");
  TrackRun r;
  for (int i = 0; i < clip.plan().frames; ++i) {
    SyntheticFrame f = clip.frame(i);
    auto poses = tracker.process(f.frame);
    EXPECT_EQ(poses.size(), 1u);
    r.poses.push_back(poses.at(0));
    r.truth.push_back(f.truth);
  }
  r.stats = tracker.stats();
  return r;
}

// "found 12", "lost 40": the frames where the status went into and out of tracked.
std::vector<std::pair<std::string, int>> events(const TrackRun& r) {
  std::vector<std::pair<std::string, int>> out;
  bool was = false;
  for (int i = 0; i < int(r.poses.size()); ++i) {
    bool is = r.poses[i].status == TrackingStatus::tracked;
    if (is != was) out.emplace_back(is ? "found" : "lost", i);
    was = is;
  }
  return out;
}

std::vector<std::pair<std::string, int>> truthEvents(const TrackRun& r) {
  std::vector<std::pair<std::string, int>> out;
  bool was = false;
  for (int i = 0; i < int(r.truth.size()); ++i) {
    bool is = r.truth[i].visible();
    if (is != was) out.emplace_back(is ? "found" : "lost", i);
    was = is;
  }
  return out;
}

}  // namespace

TEST(ImageTracker, FollowsAHandHeldPrintWithinAFewPixelsOfTheTruth) {
  SyntheticClip clip(sampleTarget(), smallPlan(21, 75));
  TrackRun r = track(clip);
  std::vector<double> errors;
  int tracked = 0, visible = 0;
  for (size_t i = 0; i < r.poses.size(); ++i) {
    if (!r.truth[i].visible()) continue;
    ++visible;
    if (r.poses[i].status != TrackingStatus::tracked) continue;
    ++tracked;
    if (r.truth[i].inView > 0.99) errors.push_back(cornerError(r.poses[i], r.truth[i]));
  }
  ASSERT_GT(visible, 60);
  EXPECT_GE(tracked, visible - 2) << "the print is in view all along";
  ASSERT_FALSE(errors.empty());
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 1.5) << "median corner error (px, at 320x240)";
  EXPECT_LT(errors.back(), 6.0) << "worst corner error";
  EXPECT_GT(r.stats.reanchors, 5) << "the outline is re-anchored while it is tracked";
}

TEST(ImageTracker, PoseAgreesWithTheTruth) {
  SyntheticClip clip(sampleTarget(), smallPlan(22, 40));
  TrackRun r = track(clip);
  std::vector<double> angles;
  for (size_t i = 2; i < r.poses.size(); ++i) {
    const TargetPose& p = r.poses[i];
    if (p.status != TrackingStatus::tracked || r.truth[i].inView < 0.99) continue;
    glm::dmat3 d = glm::transpose(p.rotation) * r.truth[i].rotation;
    double angle = std::acos(std::clamp((d[0][0] + d[1][1] + d[2][2] - 1) / 2, -1.0, 1.0)) * 180 / 3.14159265;
    // A print 100 pixels wide turns a degree or two for a pixel at a corner.
    EXPECT_LT(angle, 6.0) << "frame " << i;
    angles.push_back(angle);
    EXPECT_LT(glm::length(p.translation - r.truth[i].translation) / r.truth[i].translation.z, 0.05) << "frame " << i;
    EXPECT_NEAR(p.widthMetres, 0.21, 1e-9);
    EXPECT_NEAR(p.heightMetres, 0.21 * 297 / 210, 1e-9);
  }
  ASSERT_GT(angles.size(), 25u);
  std::sort(angles.begin(), angles.end());
  EXPECT_LT(angles[angles.size() / 2], 2.0) << "median rotation error (degrees)";
}

// Seen square-on, a flat print's tilt rests on the keystone of its outline alone, a fraction of
// a pixel per degree: the pose must follow the corners that closely, with no bias of its own.
TEST(ImageTracker, APrintSeenSquareOnHasItsTiltRight) {
  SyntheticPlan plan = smallPlan(23, 30);
  plan.motion = 0;
  plan.finger = false;
  SyntheticClip clip(sampleTarget(), plan);
  TrackRun r = track(clip);
  std::vector<double> angles;
  for (size_t i = 0; i < r.poses.size(); ++i) {
    if (r.poses[i].status != TrackingStatus::tracked) continue;
    glm::dmat3 d = glm::transpose(r.poses[i].rotation) * r.truth[i].rotation;
    angles.push_back(std::acos(std::clamp((d[0][0] + d[1][1] + d[2][2] - 1) / 2, -1.0, 1.0)) * 180 / 3.14159265);
  }
  ASSERT_GT(angles.size(), 20u);
  std::sort(angles.begin(), angles.end());
  EXPECT_LT(angles[angles.size() / 2], 0.3) << "median rotation error (degrees)";
  EXPECT_LT(angles[angles.size() * 9 / 10], 0.6) << "rotation error at p90 (degrees)";
}

// Found when the print enters, lost when it leaves or a hand covers it, back again: each event
// once, in order, close to when it really happened.
TEST(ImageTracker, FoundAndLostFollowTheTruthWithoutFlicker) {
  struct Case {
    const char* what;
    double enter, leave;
    std::vector<std::pair<double, double>> covers;
    int frames;
  };
  const Case cases[] = {
      {"enters and leaves", 0.5, 2.6, {}, 110},
      {"a hand covers it and goes", -1, 1e9, {{1.0, 1.7}}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyntheticPlan p = smallPlan(23, c.frames);
    p.enterAt = c.enter;
    p.leaveAt = c.leave;
    p.handCovers = c.covers;
    SyntheticClip clip(sampleTarget(), p);
    TrackRun r = track(clip);
    auto got = events(r), want = truthEvents(r);
    ASSERT_EQ(got.size(), want.size()) << "found and lost once each time the truth changes";
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first);
      // Found within 2 frames of coming into view. Lost within the prediction's few frames; a print
      // sliding out is followed a little longer, while a part of it is still in view.
      int late = got[i].second - want[i].second;
      EXPECT_GE(late, got[i].first == "found" ? 0 : -3) << got[i].first << " at frame " << got[i].second;
      EXPECT_LE(late, got[i].first == "found" ? 2 : 8) << got[i].first << " at frame " << got[i].second;
    }
  }
}

// A print swept into view from the side, smeared by its motion and still partly outside the
// picture, is found on the first or second frame after most of it is in view, whatever the path,
// and the outline shown from then on sits on the print, not several pixels off while it moves.
TEST(ImageTracker, APrintSlidingIntoViewIsFoundWithinTwoFramesWhereItIs) {
  for (unsigned seed : {31u, 32u, 38u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SyntheticPlan p = smallPlan(seed, 60);
    p.enterAt = 0.4;
    SyntheticClip clip(sampleTarget(), p);
    ImageTracker tracker;
    ASSERT_EQ(tracker.addTarget({"poster", sampleTarget(), 0.21}), std::nullopt);
    tracker.setIntrinsics(clip.intrinsics());
    tracker.follow("poster");
    int visibleAt = -1, foundAt = -1;
    double worst = 0;
    for (int i = 0; i < p.frames && (visibleAt < 0 || i <= visibleAt + 12); ++i) {
      SyntheticFrame f = clip.frame(i);
      TargetPose pose = tracker.process(f.frame).at(0);
      if (visibleAt < 0 && f.truth.visible()) visibleAt = i;
      if (pose.status != TrackingStatus::tracked) continue;
      if (foundAt < 0) foundAt = i;
      if (f.truth.visible()) worst = std::max(worst, cornerError(pose, f.truth));
    }
    ASSERT_GE(visibleAt, 0);
    ASSERT_GE(foundAt, 0) << "not found within 12 frames of coming into view";
    EXPECT_GE(foundAt, visibleAt - 2) << "found well before it was in view";
    EXPECT_LE(foundAt - visibleAt, 2) << "frames from in view to found";
    // The sliding print moves about 12 px a frame here and is smeared by half of that.
    EXPECT_LT(worst, 2.0) << "corner error of the poses while it slides in";
    std::printf("seed %u: found %d frames after in view, worst corner error %.2f px\n", seed, foundAt - visibleAt, worst);
  }
}

TEST(ImageTracker, NoPoseOnAClipWithoutTheTarget) {
  SyntheticPlan p = smallPlan(24, 60);
  p.withTarget = false;
  SyntheticClip clip(sampleTarget(), p);
  TrackRun r = track(clip);
  for (size_t i = 0; i < r.poses.size(); ++i) EXPECT_EQ(r.poses[i].status, TrackingStatus::noPose) << "frame " << i;
  EXPECT_EQ(r.stats.detections, 0);
}

// The outline moves with the print: a re-anchoring is blended in, never a jump.
TEST(ImageTracker, ReanchoringNeverJumpsTheOutline) {
  SyntheticPlan p = smallPlan(25, 90);
  p.finger = false;
  SyntheticClip clip(sampleTarget(), p);
  TrackerOptions o;
  o.filterMinCutoff = 0;  // the bound is on the re-anchoring, not hidden by the filter
  TrackRun r = track(clip, o);
  EXPECT_GT(r.stats.reanchors, 10);
  double worst = 0;
  for (size_t i = 1; i < r.poses.size(); ++i) {
    if (r.poses[i].status != TrackingStatus::tracked || r.poses[i - 1].status != TrackingStatus::tracked) continue;
    for (int c = 0; c < 4; ++c) {
      glm::dvec2 moved = r.poses[i].corners[c] - r.poses[i - 1].corners[c];
      glm::dvec2 truly = r.truth[i].corners[c] - r.truth[i - 1].corners[c];
      worst = std::max(worst, glm::length(moved - truly));
    }
  }
  EXPECT_LT(worst, 1.5) << "largest one-frame outline motion beyond the print's own (px)";
}

// Recognition found the print in an earlier frame: the tracker starts from there, at once.
TEST(ImageTracker, StartsFromCornersFoundByRecognition) {
  SyntheticClip clip(sampleTarget(), smallPlan(26, 12));
  ImageTracker tracker;
  ASSERT_EQ(tracker.addTarget({"poster", sampleTarget(), 0.21}), std::nullopt);
  tracker.setIntrinsics(clip.intrinsics());
  for (int i = 0; i < 6; ++i) tracker.process(clip.frame(i).frame);  // nothing followed yet
  FrameTruth at3 = clip.truth(3);
  std::array<glm::dvec2, 4> corners;
  for (int i = 0; i < 4; ++i) corners[i] = at3.corners[i] + glm::dvec2(i % 2 ? 2.5 : -2.0, i < 2 ? 1.5 : -2.5);
  tracker.follow("poster");
  tracker.hint("poster", 3, corners);
  SyntheticFrame f = clip.frame(6);
  auto poses = tracker.process(f.frame);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].status, TrackingStatus::tracked) << "the first pose is on the next frame";
  EXPECT_LT(cornerError(poses[0], f.truth), 1.5);
  EXPECT_EQ(tracker.stats().hintsUsed, 1);
  EXPECT_EQ(tracker.stats().detections, 0) << "no second detection";
}

TEST(ImageTracker, RefusesPicturesItCannotTrackWithTheReason) {
  ImageTracker tracker;
  struct Case {
    const char* what;
    Bitmap picture;
    double width;
    const char* reason;
  };
  Bitmap flat = Bitmap::filled(300, 200, Bitmap::RGBA32, {128, 128, 128, 255});
  Bitmap stripes = Bitmap::filled(300, 200, Bitmap::RGBA32, {255, 255, 255, 255});
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; x += 1)
      if ((x / 30) % 2) stripes.setPixel(x, y, {0, 0, 0, 255});
  const Case cases[] = {
      {"a plain grey card", flat, 0.2, "too little texture"},
      {"vertical stripes", stripes, 0.2, "too little texture"},
      {"a picture too small", Bitmap::filled(20, 20, Bitmap::RGBA32, {0, 0, 0, 255}), 0.2, "too small"},
      {"a broken picture", Bitmap{}, 0.2, "empty or broken"},
      {"a width of nothing", sampleTarget(), 0, "no width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto why = tracker.addTarget({"t", c.picture, c.width});
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    EXPECT_FALSE(tracker.hasTarget("t"));
  }
}

TEST(SyntheticClip, SameSeedSameFramesAndTruth) {
  SyntheticClip a(sampleTarget(), smallPlan(27, 10)), b(sampleTarget(), smallPlan(27, 10));
  SyntheticFrame fa = a.frame(7), fb = b.frame(7);
  EXPECT_EQ(*fa.frame.gray, *fb.frame.gray);
  EXPECT_EQ(fa.truth.corners, fb.truth.corners);
  SyntheticClip c(sampleTarget(), smallPlan(28, 10));
  EXPECT_NE(*c.frame(7).frame.gray, *fa.frame.gray);
}

// Headless runs are reproducible: the worker's answers are applied at fixed frames, so the same
// clip gives the same statuses and outlines, bit for bit, however the threads were scheduled.
TEST(ImageTracker, TheSameClipGivesTheSameOutlinesEveryRun) {
  SyntheticPlan p = smallPlan(29, 45);
  p.enterAt = 0.3;
  SyntheticClip clip(sampleTarget(), p);
  TrackRun a = track(clip), b = track(clip);
  ASSERT_EQ(a.poses.size(), b.poses.size());
  int tracked = 0;
  for (size_t i = 0; i < a.poses.size(); ++i) {
    EXPECT_EQ(a.poses[i].status, b.poses[i].status) << "frame " << i;
    EXPECT_EQ(a.poses[i].corners, b.poses[i].corners) << "frame " << i;
    tracked += a.poses[i].status == TrackingStatus::tracked;
  }
  EXPECT_GT(tracked, 10) << "the clip shows the print";
  EXPECT_EQ(a.stats.detections, b.stats.detections);
  EXPECT_EQ(a.stats.reanchors, b.stats.reanchors);
}

// A live run (a webcam): answers are taken over when they are ready, however many frames came
// while the detection ran. The frame that takes it over shows the print where it is in that
// frame, and tracking goes on as in a headless run. The frames are spaced a little so the worker
// gets its turn; nothing here depends on how long a step takes.
TEST(ImageTracker, ALiveRunTakesOverALateDetectionWhereThePrintIsNow) {
  SyntheticClip clip(sampleTarget(), smallPlan(30, 90));
  TrackerOptions o;
  o.deterministic = false;
  o.backgroundWorker = false;  // a fair share of the machine, however busy it is
  ImageTracker tracker(o);
  ASSERT_EQ(tracker.addTarget({"poster", sampleTarget(), 0.21}), std::nullopt);
  tracker.setIntrinsics(clip.intrinsics());
  tracker.follow("poster");
  int firstTracked = -1, founds = 0;
  bool was = false;
  std::vector<double> errors;
  for (int i = 0; i < clip.plan().frames; ++i) {
    SyntheticFrame f = clip.frame(i);
    TargetPose p = tracker.process(f.frame).at(0);
    bool is = p.status == TrackingStatus::tracked;
    founds += is && !was;
    was = is;
    if (is && firstTracked < 0) {
      firstTracked = i;
      EXPECT_LT(cornerError(p, f.truth), 6.0) << "the outline of the frame that took the detection over (px)";
    }
    if (is && f.truth.inView > 0.99) errors.push_back(cornerError(p, f.truth));
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  ASSERT_GE(firstTracked, 0) << "the detection was taken over";
  EXPECT_EQ(founds, 1) << "found once, never lost while in view";
  ASSERT_FALSE(errors.empty());
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 1.5) << "median corner error (px, at 320x240)";
  EXPECT_LT(errors.back(), 6.0) << "worst corner error";
  EXPECT_EQ(tracker.stats().detections, 1);
}

// With the worker in the background it only runs when its core has nothing else to do: its jobs
// may come late, but none is lost. A still print is shown until it is found and re-anchored.
TEST(ImageTracker, ABackgroundWorkerLosesNoJob) {
  SyntheticPlan plan = smallPlan(33, 1);
  plan.motion = 0;
  plan.finger = false;
  SyntheticClip clip(sampleTarget(), plan);
  SyntheticFrame still = clip.frame(0);
  TrackerOptions o;
  o.deterministic = false;
  ImageTracker tracker(o);
  ASSERT_EQ(tracker.addTarget({"poster", sampleTarget(), 0.21}), std::nullopt);
  tracker.setIntrinsics(clip.intrinsics());
  tracker.follow("poster");
  // A bound against a hang only: on a busy machine a background job can take a while.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int founds = 0, lost = 0, frames = 0;
  bool was = false;
  double worst = 0;
  for (std::int64_t i = 0; std::chrono::steady_clock::now() < giveUp; ++i) {
    CameraFrame f = still.frame;
    f.index = i;
    f.time = i / 30.0;
    TargetPose p = tracker.process(f).at(0);
    bool is = p.status == TrackingStatus::tracked;
    founds += is && !was;
    lost += was && !is;
    was = is;
    if (is) worst = std::max(worst, cornerError(p, still.truth));
    ++frames;
    if (founds > 0 && tracker.stats().reanchors >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(founds, 1) << "after " << frames << " frames";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(tracker.stats().detections, 1);
  EXPECT_GE(tracker.stats().reanchors, 3) << "re-anchoring jobs came back";
  EXPECT_LT(worst, 1.5) << "corner error of the still print (px)";
}

// The frames jump back (a source opened again): an answer about a frame before the jump is never
// applied to the frame of the same number after it.
TEST(ImageTracker, AnAnswerFromBeforeTheFramesJumpedBackIsDropped) {
  SyntheticClip withPrint(sampleTarget(), smallPlan(31, 2));
  SyntheticPlan empty = smallPlan(32, 12);
  empty.withTarget = false;
  SyntheticClip without(sampleTarget(), empty);
  ImageTracker tracker;
  ASSERT_EQ(tracker.addTarget({"poster", sampleTarget(), 0.21}), std::nullopt);
  tracker.setIntrinsics(withPrint.intrinsics());
  tracker.follow("poster");
  tracker.process(withPrint.frame(0).frame);  // a detection of the print is under way
  for (int i = 0; i < empty.frames; ++i) {
    TargetPose p = tracker.process(without.frame(i).frame).at(0);
    EXPECT_EQ(p.status, TrackingStatus::noPose) << "frame " << i << " of a clip without the print";
  }
  EXPECT_EQ(tracker.stats().detections, 0);
}
