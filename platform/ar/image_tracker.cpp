#include "platform/ar/image_tracker.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform::ar {
namespace {

constexpr int kWorkWidth = 320;      // the picture is matched and aligned at about this width
constexpr int kMinCorners = 40;      // trackable corners a picture needs
constexpr int kMinFeatures = 60;     // binary features a picture needs
constexpr std::size_t kRingFrames = 32;
constexpr int kOrbLevels = 8;        // scale pyramid of the binary features, 1.2 apart
// Shares of a frame's motion a camera's exposure may smear a print by: from a bright scene's
// short exposure to one as long as the frame.
constexpr double kExposureShares[] = {0.0, 0.25, 0.5, 0.75, 1.0};

cv::Mat grayOf(const Bitmap& picture) {
  if (!picture.valid()) return {};
  cv::Mat g;
  if (picture.format == Bitmap::RGBA32)
    cv::cvtColor(cv::Mat(picture.height, picture.width, CV_8UC4, const_cast<uint8_t*>(picture.pixels.data())), g,
                 cv::COLOR_RGBA2GRAY);
  else
    cv::cvtColor(cv::Mat(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.pixels.data())), g,
                 cv::COLOR_RGB2GRAY);
  return g;
}

cv::Mat frameMat(const CameraFrame& f) {
  return cv::Mat(f.height, f.width, CV_8U, const_cast<uint8_t*>(f.gray->data()));
}

cv::Point2f apply(const cv::Matx33d& H, cv::Point2f p) {
  cv::Vec3d v = H * cv::Vec3d(p.x, p.y, 1);
  return {float(v[0] / v[2]), float(v[1] / v[2])};
}

double cross(cv::Point2d a, cv::Point2d b, cv::Point2d c) {
  return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// A plausible view of a flat print: convex, not mirrored, not a sliver, of a sensible size.
bool saneOutline(const std::array<cv::Point2d, 4>& q, int frameW, int frameH) {
  for (auto& p : q)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  for (int i = 0; i < 4; ++i)
    if (cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) <= 0) return false;
  double area = 0;
  for (int i = 0; i < 4; ++i) area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
  area /= 2;
  double frameArea = double(frameW) * frameH;
  if (area < std::max(200.0, frameArea * 0.002) || area > frameArea * 8) return false;
  double shortest = 1e30, longest = 0;
  for (int i = 0; i < 4; ++i) {
    double l = cv::norm(q[(i + 1) % 4] - q[i]);
    shortest = std::min(shortest, l);
    longest = std::max(longest, l);
  }
  if (shortest < longest * 0.12) return false;
  // Opposite sides of a print seen at up to about 75 degrees stay within a factor of 6.
  for (int i = 0; i < 2; ++i) {
    double a = cv::norm(q[(i + 1) % 4] - q[i]), b = cv::norm(q[(i + 3) % 4] - q[(i + 2) % 4]);
    if (std::max(a, b) > 6 * std::min(a, b)) return false;
  }
  return true;
}

struct OneEuro {
  double x = 0, dx = 0;
  bool primed = false;
  static double alpha(double cutoff, double dt) {
    double tau = 1 / (2 * 3.14159265358979323846 * cutoff);
    return 1 / (1 + tau / dt);
  }
  double step(double v, double dt, double minCutoff, double beta, double dCutoff) {
    if (!primed || minCutoff <= 0) {
      primed = true;
      dx = 0;
      x = v;
      return v;
    }
    double d = (v - x) / dt;
    double ad = alpha(dCutoff, dt);
    dx = ad * d + (1 - ad) * dx;
    double a = alpha(minCutoff + beta * std::abs(dx), dt);
    x = a * v + (1 - a) * x;
    return x;
  }
};

struct Point {
  int id;
  cv::Point2f ref;  // in the working picture
  cv::Point2f pos;  // in the camera frame
};

using Pyramid = std::vector<cv::Mat>;
// Pyramids are shared with the worker (a detection carries itself through the frames that came
// while it ran), and never changed once built.
using SharedPyramid = std::shared_ptr<const Pyramid>;

// Where a target's points are: the state that is carried from frame to frame.
struct Carried {
  cv::Matx33d Hw;  // working picture to camera pixels
  std::vector<Point> points;
  int nextId = 0;
};

// What the worker hands back.
struct Answer {
  bool found = false;
  cv::Matx33d H;  // working picture to camera pixels, in the frame of the job
  std::int64_t frameIndex = -1;
  bool reanchor = false;
  double exposure = -1;  // a detection: the share of a frame's motion that smeared the print
  std::map<int, cv::Point2f> snapshot;  // the carried points at that frame (re-anchoring)
  // A detection that carried itself on through the frames that came while it ran (live runs):
  // the points as they are in frame `carriedTo`; no value when they were lost on the way.
  std::optional<Carried> carried;
  std::int64_t carriedTo = -1;
  SharedPyramid carriedPyramid;  // of frame `carriedTo`, which may have left the ring since
  bool caughtUp = false;  // carried on, successfully or not
  std::uint64_t epoch = 0;  // of the frame ring the job's frame was in
};

struct Target : Carried {
  std::string name;
  double widthM = 0.21, heightM = 0;
  int W = 0, H = 0;      // original picture
  double sx = 1, sy = 1;  // original to working scale
  cv::Mat ref;           // working picture
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  std::vector<cv::Point2f> corners;  // trackable corners of the working picture
  // The picture's features as a moving camera sees them: smeared along four directions by
  // two lengths (a print swept into view keeps few features of the sharp picture).
  struct Features {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
  };
  std::vector<Features> smeared;

  bool followed = false;
  // Carrying.
  bool tracking = false;
  int sinceAnchor = 0;
  // The share of a frame's motion the camera's exposure smears a moving print by, as the last
  // detection measured it (half a frame until then).
  double exposure = 0.5;
  // Status.
  TrackingStatus status = TrackingStatus::noPose;
  int bad = 0, good = 0;
  bool hasOutline = false;
  std::array<cv::Point2d, 4> raw{}, shown{}, velocity{}, blend{};
  OneEuro filter[8];
  // Worker.
  std::future<Answer> job;
  std::int64_t jobFrame = -1;
  std::optional<std::pair<std::int64_t, std::array<glm::dvec2, 4>>> hint;

  cv::Matx33d origToWork() const { return {sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1}; }
  std::array<cv::Point2d, 4> outline(const cv::Matx33d& hw) const {
    cv::Matx33d h = hw * origToWork();
    const double c[4][2] = {{0, 0}, {double(W), 0}, {double(W), double(H)}, {0, double(H)}};
    std::array<cv::Point2d, 4> q;
    for (int i = 0; i < 4; ++i) {
      cv::Vec3d v = h * cv::Vec3d(c[i][0], c[i][1], 1);
      q[i] = {v[0] / v[2], v[1] / v[2]};
    }
    return q;
  }
};

// One thread for the heavy work, first come first served. With `background` it runs only when
// the core has nothing else to do: the frame thread is then never made to wait for a slice of
// its own core while a detection or re-anchoring is under way. Headless runs wait for the worker
// at fixed frames and keep it at normal priority, so a busy machine cannot starve them.
class Worker {
 public:
  explicit Worker(bool background) : thread_([this, background] {
    if (background) lowerPriority();
    run();
  }) {}
  ~Worker() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::future<Answer> submit(std::function<Answer()> fn) {
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(fn));
    auto f = task->get_future();
    {
      std::lock_guard lock(m_);
      queue_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return f;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  static void lowerPriority() {
#if defined(__linux__)
    sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0) return;
    // Where the idle policy is refused, the weakest share of the normal one.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
#endif
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

const cv::TermCriteria kLkCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03);
const cv::Size kLkWindow(21, 21);

// A straight smear of length |v| along v, as a moving camera's exposure draws a point.
cv::Mat smearKernel(cv::Point2d v) {
  double length = std::hypot(v.x, v.y);
  int n = std::min(61, std::max(1, int(std::ceil(length)) | 1));
  cv::Mat k(n, n, CV_32F, cv::Scalar(0));
  int samples = 4 * n + 1;
  for (int i = 0; i < samples; ++i) {
    double a = double(i) / (samples - 1) - 0.5;
    double x = (n - 1) / 2.0 + v.x * a, y = (n - 1) / 2.0 + v.y * a;
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    double fx = x - x0, fy = y - y0;
    auto add = [&](int xx, int yy, double wgt) {
      if (xx >= 0 && yy >= 0 && xx < n && yy < n) k.at<float>(yy, xx) += float(wgt);
    };
    add(x0, y0, (1 - fx) * (1 - fy));
    add(x0 + 1, y0, fx * (1 - fy));
    add(x0, y0 + 1, (1 - fx) * fy);
    add(x0 + 1, y0 + 1, fx * fy);
  }
  k /= cv::sum(k)[0];
  return k;
}

struct Alignment {
  cv::Matx33d H;
  int agreeing = 0;  // corners that agree on the last correction
};

// Aligns the working picture with the frame around a guess: the frame is warped into the
// picture's space, the picture's corners are followed into it, and the residual homography
// corrects the guess. Brightness is matched first (prints are lit differently from their file).
//
// `smear`: how far the print moved in the camera picture during the exposure (camera pixels).
// A sharp picture followed into a smeared frame converges several pixels off, and most of its
// corners disagree; the picture smeared the same way lines up with it. Where the frame ends
// the picture shows itself, so the edge of the frame is no feature the corners could follow.
std::optional<Alignment> align(const Target& t, const cv::Mat& frame, cv::Matx33d guess, int rounds,
                               cv::Point2d smear = {0, 0}, double minShare = 0.5) {
  Alignment out;
  for (int r = 0; r < rounds; ++r) {
    cv::Mat warped, valid;
    cv::warpPerspective(frame, warped, guess, t.ref.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat ones(frame.size(), CV_8U, cv::Scalar(255));
    cv::warpPerspective(ones, valid, guess, t.ref.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<cv::Point2f> from, to, back;
    cv::Point2d centre(0, 0);
    for (auto& c : t.corners)
      if (valid.at<uint8_t>(int(c.y), int(c.x))) {
        from.push_back(c);
        centre += cv::Point2d(c);
      }
    if (int(from.size()) < kMinCorners / 2) return std::nullopt;
    centre *= 1.0 / from.size();
    cv::Mat ref;  // never a header of t.ref: the smeared picture must not land in it
    if (std::hypot(smear.x, smear.y) >= 1.0) {
      // The smear seen on the picture, at the middle of its part in view.
      cv::Point2f at = apply(guess, cv::Point2f(centre));
      cv::Point2f there = apply(guess.inv(), at + cv::Point2f(smear));
      cv::Point2d v = cv::Point2d(there) - centre;
      if (std::hypot(v.x, v.y) >= 1.0 && std::hypot(v.x, v.y) < 60)
        cv::filter2D(t.ref, ref, -1, smearKernel(v), cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    }
    if (ref.empty()) ref = t.ref;
    cv::Scalar mw, sw, mr, sr;
    cv::meanStdDev(warped, mw, sw, valid);
    cv::meanStdDev(ref, mr, sr, valid);
    if (sw[0] < 2) return std::nullopt;
    warped.convertTo(warped, CV_8U, sr[0] / sw[0], mr[0] - mw[0] * sr[0] / sw[0]);
    cv::Mat outside;
    cv::bitwise_not(valid, outside);
    ref.copyTo(warped, outside);
    std::vector<uint8_t> st, st2;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(ref, warped, from, to, st, err, kLkWindow, 3, kLkCriteria);
    cv::calcOpticalFlowPyrLK(warped, ref, to, back, st2, err, kLkWindow, 3, kLkCriteria);
    std::vector<cv::Point2f> a, b;
    for (size_t i = 0; i < from.size(); ++i)
      if (st[i] && st2[i] && cv::norm(back[i] - from[i]) < 0.5) {
        a.push_back(from[i]);
        b.push_back(to[i]);
      }
    if (int(a.size()) < kMinCorners / 2) return std::nullopt;
    cv::Mat mask;
    cv::Mat C = cv::findHomography(a, b, cv::RANSAC, 1.5, mask, 500, 0.995);
    if (C.empty()) return std::nullopt;
    out.agreeing = cv::countNonZero(mask);
    if (out.agreeing < int(a.size() * minShare)) return std::nullopt;
    guess = guess * cv::Matx33d(C);
  }
  out.H = guess;
  return out;
}

// How far the print moved from the previous frame to this one (camera pixels), from the
// picture's corners under H followed back into the previous frame; zero when unknown.
cv::Point2d motionSince(const Target& t, const cv::Matx33d& H, const cv::Mat& frame, const cv::Mat& previous) {
  if (previous.empty() || previous.size() != frame.size()) return {0, 0};
  std::vector<cv::Point2f> a, b;
  for (auto& c : t.corners) {
    cv::Point2f q = apply(H, c);
    if (q.x > 10 && q.y > 10 && q.x < frame.cols - 11 && q.y < frame.rows - 11) a.push_back(q);
  }
  if (int(a.size()) < kMinCorners / 2) return {0, 0};
  std::vector<uint8_t> st;
  std::vector<float> err;
  cv::calcOpticalFlowPyrLK(frame, previous, a, b, st, err, kLkWindow, 3, kLkCriteria);
  std::vector<float> dx, dy;
  for (size_t i = 0; i < a.size(); ++i)
    if (st[i]) {
      dx.push_back(a[i].x - b[i].x);
      dy.push_back(a[i].y - b[i].y);
    }
  if (int(dx.size()) < kMinCorners / 2) return {0, 0};
  auto mid = [](std::vector<float>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return double(v[v.size() / 2]);
  };
  return {mid(dx), mid(dy)};
}

}  // namespace

struct ImageTracker::Impl {
  TrackerOptions o;
  Intrinsics k = Intrinsics::fromFieldOfView(640, 480);
  bool kGiven = false;
  std::map<std::string, std::unique_ptr<Target>> targets;
  std::vector<std::string> order;  // followed, in the order they were followed
  // Recent frames' pyramids. Only the frame thread changes the ring, under `ringMutex`; the
  // worker reads it under the same lock. `ringEpoch` counts the times it was emptied (a jump in
  // the frames), so a detection never carries across one.
  std::deque<std::pair<std::int64_t, SharedPyramid>> ring;
  mutable std::mutex ringMutex;
  std::uint64_t ringEpoch = 0;
  std::shared_ptr<Pyramid> spare;  // a pyramid that left the ring, its buffers reused
  std::int64_t prevIndex = -1;
  double prevTime = 0;
  Stats stats;
  std::unique_ptr<Worker> worker;

  const Pyramid* pyramidOf(std::int64_t index) const {
    for (auto& [i, p] : ring)
      if (i == index) return p.get();
    return nullptr;
  }

  // The worker's way into the ring: the first frame there after frame `index`, unless the ring
  // was emptied since `epoch`. A worker that was kept waiting long may find the frames right
  // after its own gone; it then carries across the gap, and the carrying's checks refuse a jump
  // the points could not follow.
  std::pair<std::int64_t, SharedPyramid> after(std::int64_t index, std::uint64_t epoch) const {
    std::lock_guard lock(ringMutex);
    if (epoch != ringEpoch) return {-1, nullptr};
    for (auto& e : ring)
      if (e.first > index) return e;
    return {-1, nullptr};
  }

  // A detection in frame `index`, carried on the worker through the frames that came while it
  // ran, so that taking it over costs the frame thread no more than an ordinary frame.
  void carryOn(const Target& t, Answer& a, Carried s, SharedPyramid from, std::uint64_t epoch, int w,
               int h) const {
    a.caughtUp = true;
    seed(t, s, a.H, w, h);
    std::int64_t at = a.frameIndex;
    for (std::size_t step = 0; step < kRingFrames; ++step) {
      auto [next, to] = after(at, epoch);
      if (!to) break;
      if (!carry(t, s, *from, *to, w, h)) return;
      at = next;
      from = std::move(to);
    }
    a.carried = std::move(s);
    a.carriedTo = at;
    a.carriedPyramid = std::move(from);
  }

  static Answer detect(const Target& t, cv::Mat frame, cv::Mat previous, std::int64_t index, int features,
                       float ratio, int iterations, int minInliers) {
    Answer a;
    a.frameIndex = index;
    // A low corner threshold and eight levels keep features on a print that is smeared by its
    // motion or seen small; the picture's features cover the same levels.
    auto orb = cv::ORB::create(features, 1.2f, kOrbLevels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 7);
    std::vector<cv::KeyPoint> kp;
    cv::Mat desc;
    orb->detectAndCompute(frame, cv::noArray(), kp, desc);
    if (desc.empty() || t.descriptors.empty()) return a;
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<cv::Point2f> from, to;
    auto match = [&](const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors) {
      if (descriptors.empty()) return;
      std::vector<std::vector<cv::DMatch>> knn;
      matcher.knnMatch(desc, descriptors, knn, 2);
      for (auto& m : knn)
        if (m.size() == 2 && m[0].distance < ratio * m[1].distance && m[0].distance < 80) {
          from.push_back(keypoints[m[0].trainIdx].pt);
          to.push_back(kp[m[0].queryIdx].pt);
        }
    };
    match(t.keypoints, t.descriptors);
    for (auto& f : t.smeared) match(f.keypoints, f.descriptors);
    if (int(from.size()) < minInliers) return a;
    cv::Mat mask;
    cv::Mat H = cv::findHomography(from, to, cv::RANSAC, 4.0, mask, iterations, 0.995);
    if (H.empty() || cv::countNonZero(mask) < minInliers) return a;
    if (!saneOutline(t.outline(cv::Matx33d(H)), frame.cols, frame.rows)) return a;
    // The features give the print roughly; the alignment places it. A print swept into view is
    // smeared by its motion: the motion comes from following the print back into the previous
    // frame, and how much of it the exposure smeared is the share the most corners agree with.
    cv::Point2d motion = motionSince(t, cv::Matx33d(H), frame, previous);
    std::optional<Alignment> refined;
    double exposure = -1;
    if (std::hypot(motion.x, motion.y) >= 2) {
      for (double share : kExposureShares) {
        auto r = align(t, frame, cv::Matx33d(H), 1, motion * share);
        if (r && (!refined || r->agreeing > refined->agreeing)) {
          refined = r;
          exposure = share;
        }
      }
      if (refined) refined = align(t, frame, refined->H, 2, motion * exposure);
    } else {
      refined = align(t, frame, cv::Matx33d(H), 2);
    }
    if (!refined || !saneOutline(t.outline(refined->H), frame.cols, frame.rows)) return a;
    a.found = true;
    a.H = refined->H;
    a.exposure = exposure;
    return a;
  }

  // Seeds carried points from a homography in frame `index` (whose pyramid is in the ring).
  void seed(const Target& t, Carried& s, const cv::Matx33d& H, int w, int h) const {
    s.points.clear();
    s.Hw = H;
    addPoints(t, s, w, h);
  }
  void seed(Target& t, const cv::Matx33d& H, int w, int h) const { seed(t, t, H, w, h); }

  void addPoints(Target& t, int w, int h) const { addPoints(t, t, w, h); }
  void addPoints(const Target& t, Carried& s, int w, int h) const {
    std::vector<cv::Point2f> existing;
    for (auto& p : s.points) existing.push_back(p.pos);
    double minGap = 6;
    for (auto& c : t.corners) {
      if (int(s.points.size()) >= o.trackPoints) break;
      cv::Point2f p = apply(s.Hw, c);
      if (p.x < 8 || p.y < 8 || p.x > w - 9 || p.y > h - 9) continue;
      bool near = false;
      for (auto& e : existing)
        if (std::abs(e.x - p.x) < minGap && std::abs(e.y - p.y) < minGap) {
          near = true;
          break;
        }
      if (near) continue;
      s.points.push_back({s.nextId++, c, p});
      existing.push_back(p);
    }
  }

  // Carries points from one pyramid to the next; false when too few survive.
  bool carry(Target& t, const Pyramid& from, const Pyramid& to, int w, int h) const { return carry(t, t, from, to, w, h); }
  // `t` gives the picture, `s` the points (the target's own, or a detection's on the worker).
  bool carry(const Target& t, Carried& s, const Pyramid& from, const Pyramid& to, int w, int h) const {
    if (s.points.empty()) return false;
    std::vector<cv::Point2f> a, b, back;
    for (auto& p : s.points) a.push_back(p.pos);
    std::vector<uint8_t> st, st2;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(from, to, a, b, st, err, kLkWindow, 3, kLkCriteria);
    // The way back only checks the way there, so it starts where the point came from and needs
    // no coarse levels: a point followed well is found again within a pixel or two, and one that
    // went astray does not come back to its start.
    back = a;
    cv::calcOpticalFlowPyrLK(to, from, b, back, st2, err, kLkWindow, 0, kLkCriteria, cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<Point> kept;
    std::vector<cv::Point2f> refs, pos;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!st[i] || !st2[i] || cv::norm(back[i] - a[i]) > 0.7) continue;
      if (b[i].x < 0 || b[i].y < 0 || b[i].x > w - 1 || b[i].y > h - 1) continue;
      Point p = s.points[i];
      p.pos = b[i];
      kept.push_back(p);
      refs.push_back(p.ref);
      pos.push_back(p.pos);
    }
    if (int(kept.size()) < o.minInliers) return false;
    cv::Mat mask;
    cv::Mat H = cv::findHomography(refs, pos, cv::RANSAC, 2.5, mask, 200, 0.995);
    if (H.empty()) return false;
    int inliers = cv::countNonZero(mask);
    if (inliers < o.minInliers || inliers < int(s.points.size()) * 3 / 10) return false;
    if (!saneOutline(t.outline(cv::Matx33d(H)), w, h)) return false;
    s.points.clear();
    for (size_t i = 0; i < kept.size(); ++i)
      if (mask.at<uint8_t>(int(i))) s.points.push_back(kept[i]);
    s.Hw = cv::Matx33d(H);
    return true;
  }

  std::optional<cv::Matx33d> fit(const Target& t) const {
    std::vector<cv::Point2f> refs, pos;
    for (auto& p : t.points) {
      refs.push_back(p.ref);
      pos.push_back(p.pos);
    }
    if (int(refs.size()) < o.minInliers) return std::nullopt;
    cv::Mat H = cv::findHomography(refs, pos, cv::LMEDS);
    if (H.empty()) return std::nullopt;
    return cv::Matx33d(H);
  }

  // Starts carrying from a homography found in an earlier frame, through the frames since.
  bool startFrom(Target& t, const cv::Matx33d& H, std::int64_t index, int w, int h) {
    auto it = std::find_if(ring.begin(), ring.end(), [&](auto& e) { return e.first == index; });
    if (it == ring.end()) return false;
    seed(t, H, w, h);
    for (auto next = it + 1; next != ring.end(); ++next)
      if (!carry(t, *(next - 1)->second, *next->second, w, h)) return false;
    return true;
  }

  // Applies a finished answer of the worker; true when it carried a detection up to this frame.
  bool collect(Target& t, std::int64_t current, int w, int h) {
    if (!t.job.valid()) return false;
    bool due = o.deterministic ? current > t.jobFrame
                               : t.job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!due) return false;
    Answer a = t.job.get();
    if (!a.found || a.epoch != ringEpoch) return false;
    if (!a.reanchor) {
      if (t.tracking) return false;  // carried meanwhile (a hint)
      ++stats.detections;
      // Seeded in the job's frame (or carried on by the worker to a later one), then carried
      // through the frames since, up to the last one.
      if (a.caughtUp && !a.carried) return false;
      if (a.exposure >= 0) t.exposure = a.exposure;
      const Pyramid* start = nullptr;
      std::int64_t from = a.frameIndex;
      if (a.carried) {
        from = a.carriedTo;
        start = a.carriedPyramid.get();
        static_cast<Carried&>(t) = std::move(*a.carried);
      } else {
        start = pyramidOf(from);
        if (!start) return false;
        seed(t, a.H, w, h);
      }
      bool ok = true, moved = from != a.frameIndex;
      for (auto& [index, next] : ring) {
        if (!ok || index <= from) continue;
        ok = carry(t, *start, *next, w, h);
        start = next.get();
        moved = true;
      }
      t.tracking = ok && moved && !t.points.empty();
      if (!t.tracking) t.points.clear();
      t.sinceAnchor = 0;
      return t.tracking;
    }
    if (!t.tracking) return false;
    ++stats.reanchors;
    // Each point still carried learns where it really sits on the picture, from where it was in
    // the re-anchored frame.
    cv::Matx33d inv = a.H.inv();
    auto before = fit(t);
    for (auto& p : t.points) {
      auto s = a.snapshot.find(p.id);
      if (s != a.snapshot.end()) p.ref = apply(inv, s->second);
    }
    auto after = fit(t);
    if (before && after) {
      auto ob = t.outline(*before), oa = t.outline(*after);
      for (int i = 0; i < 4; ++i) t.blend[i] += ob[i] - oa[i];
      t.Hw = *after;
    }
    return false;
  }

  // `previous`: the frame before, when there is one (the motion of a print being detected).
  void submit(Target& t, const CameraFrame& f, const SharedPyramid& pyr, SharedPyramid previous) {
    if (t.job.valid()) return;
    cv::Mat frame = frameMat(f);
    auto keep = f.gray;  // keeps the pixels alive for the worker
    const Target* tp = &t;
    t.jobFrame = f.index;
    if (!t.tracking) {
      int features = o.detectFeatures, iterations = o.ransacIterations, minInliers = o.minInliers;
      float ratio = o.ratio;
      std::int64_t index = f.index;
      std::uint64_t epoch = ringEpoch;
      // Headless runs take the answer over at the next frame, so there is nothing to carry on to.
      bool carryOnward = !o.deterministic;
      Carried fresh;
      fresh.nextId = t.nextId;
      t.job = worker->submit([this, tp, frame, keep, pyr, previous, index, epoch, carryOnward, fresh, features,
                              ratio, iterations, minInliers] {
        Answer a = detect(*tp, frame, previous ? (*previous)[0] : cv::Mat(), index, features, ratio, iterations,
                          minInliers);
        a.epoch = epoch;
        if (a.found && carryOnward) carryOn(*tp, a, fresh, pyr, epoch, frame.cols, frame.rows);
        return a;
      });
      return;
    }
    std::map<int, cv::Point2f> snapshot;
    for (auto& p : t.points) snapshot[p.id] = p.pos;
    cv::Matx33d guess = t.Hw;
    std::int64_t index = f.index;
    std::uint64_t epoch = ringEpoch;
    t.sinceAnchor = 0;
    // The print's motion over the last frame, as far as the exposure smeared it.
    cv::Point2d smear(0, 0);
    for (auto& v : t.velocity) smear += v * (t.exposure / 4);
    t.job = worker->submit([tp, frame, keep, guess, index, epoch, smear, snapshot = std::move(snapshot)]() mutable {
      Answer a;
      a.reanchor = true;
      a.frameIndex = index;
      a.epoch = epoch;
      auto H = align(*tp, frame, guess, 1, smear);
      if (H && saneOutline(tp->outline(H->H), frame.cols, frame.rows)) {
        a.found = true;
        a.H = H->H;
        a.snapshot = std::move(snapshot);
      }
      return a;
    });
  }

  TargetPose pose(const Target& t) const {
    TargetPose p;
    p.name = t.name;
    p.status = t.status;
    p.widthMetres = t.widthM;
    p.heightMetres = t.heightM;
    p.pictureWidth = t.W;
    p.pictureHeight = t.H;
    if (t.status == TrackingStatus::noPose) return p;
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    const double c[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    for (int i = 0; i < 4; ++i) {
      object.emplace_back(c[i][0] * t.widthM, c[i][1] * t.heightM, 0);
      image.push_back(t.shown[i]);
      p.corners[i] = {t.shown[i].x, t.shown[i].y};
    }
    cv::Matx33d K(k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1);
    cv::Vec3d rvec, tvec;
    // The planar solution picks the right one of the two tilts a flat print allows, but on a
    // print seen square-on it is off by up to a degree for a few hundredths of a pixel; a few
    // steps of least squares on the reprojection bring it to what the corners really say.
    if (cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE)) {
      cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec,
                           cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 1e-10));
      cv::Matx33d R;
      cv::Rodrigues(rvec, R);
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) p.rotation[col][r] = R(r, col);
      p.translation = {tvec[0], tvec[1], tvec[2]};
    }
    return p;
  }

  void updateStatus(Target& t, bool measured, double dt) {
    if (measured) {
      auto now = t.outline(t.Hw);
      bool fresh = !t.hasOutline || t.status == TrackingStatus::noPose;
      for (int i = 0; i < 4; ++i) {
        t.velocity[i] = fresh ? cv::Point2d(0, 0) : now[i] - t.raw[i];
        t.raw[i] = now[i];
      }
      if (fresh)
        for (auto& f : t.filter) f.primed = false;
      t.hasOutline = true;
      t.bad = 0;
      ++t.good;
      if (t.status == TrackingStatus::noPose) t.status = TrackingStatus::tracked;
      else if (t.status == TrackingStatus::limited && t.good >= o.regainFrames) t.status = TrackingStatus::tracked;
    } else {
      t.good = 0;
      ++t.bad;
      if (t.status != TrackingStatus::noPose) {
        for (int i = 0; i < 4; ++i) {
          t.velocity[i] *= 0.7;
          t.raw[i] += t.velocity[i];
        }
        if (t.bad >= o.lostAfter + o.limitedFrames) t.status = TrackingStatus::noPose;
        else if (t.bad >= o.lostAfter) t.status = TrackingStatus::limited;
      }
    }
    if (t.status == TrackingStatus::noPose) {
      t.hasOutline = false;
      for (auto& b : t.blend) b = {0, 0};
      return;
    }
    for (int i = 0; i < 4; ++i) {
      double x = t.filter[2 * i].step(t.raw[i].x, dt, o.filterMinCutoff, o.filterBeta, o.filterDerivativeCutoff);
      double y = t.filter[2 * i + 1].step(t.raw[i].y, dt, o.filterMinCutoff, o.filterBeta, o.filterDerivativeCutoff);
      t.shown[i] = cv::Point2d(x, y) + t.blend[i];
      t.blend[i] *= o.blendDecay;
    }
  }
};

ImageTracker::ImageTracker(TrackerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->o = options;
  impl_->worker = std::make_unique<Worker>(!options.deterministic && options.backgroundWorker);
}

ImageTracker::~ImageTracker() {
  // The worker's jobs point at the targets: let them finish first.
  for (auto& [name, t] : impl_->targets)
    if (t->job.valid()) t->job.wait();
  impl_->worker.reset();
}

std::optional<std::string> ImageTracker::addTarget(const TargetPicture& target) {
  if (target.name.empty()) return "a target needs a name";
  if (!(target.widthMetres > 0.005 && target.widthMetres < 100)) return "a printed width of " + std::to_string(target.widthMetres) + " m is no width";
  cv::Mat gray = grayOf(target.picture);
  if (gray.empty()) return "the target picture is empty or broken";
  if (gray.cols < 32 || gray.rows < 32) return "the target picture is too small (at least 32x32 pixels)";
  if (gray.cols > 8192 || gray.rows > 8192) return "the target picture is too large (at most 8192 pixels a side)";
  auto t = std::make_unique<Target>();
  t->name = target.name;
  t->W = gray.cols;
  t->H = gray.rows;
  t->widthM = target.widthMetres;
  t->heightM = target.widthMetres * gray.rows / gray.cols;
  double scale = std::min(1.0, double(kWorkWidth) / std::max(gray.cols, gray.rows));
  // An exact size: the resize then maps pixel centres with exactly these two factors.
  cv::Size work(std::max(1, int(std::lround(gray.cols * scale))), std::max(1, int(std::lround(gray.rows * scale))));
  if (scale < 1) cv::resize(gray, t->ref, work, 0, 0, cv::INTER_AREA);
  else t->ref = gray;
  t->sx = double(t->ref.cols) / gray.cols;
  t->sy = double(t->ref.rows) / gray.rows;
  auto orb = cv::ORB::create(600, 1.2f, kOrbLevels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 10);
  // Detected at two sizes of the picture, so prints seen small are matched as well.
  orb->detectAndCompute(t->ref, cv::noArray(), t->keypoints, t->descriptors);
  cv::goodFeaturesToTrack(t->ref, t->corners, 300, 0.01, std::max(4.0, t->ref.cols / 40.0));
  auto smearedOrb = cv::ORB::create(600, 1.2f, kOrbLevels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 5);
  for (double length : {8.0, 16.0})
    for (int direction = 0; direction < 4; ++direction) {
      double angle = direction * 3.14159265358979323846 / 4;
      cv::Mat smeared;
      cv::filter2D(t->ref, smeared, -1, smearKernel({length * std::cos(angle), length * std::sin(angle)}),
                   cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
      Target::Features f;
      smearedOrb->detectAndCompute(smeared, cv::noArray(), f.keypoints, f.descriptors);
      t->smeared.push_back(std::move(f));
    }
  std::erase_if(t->corners, [&](const cv::Point2f& c) {
    return c.x < 10 || c.y < 10 || c.x > t->ref.cols - 11 || c.y > t->ref.rows - 11;
  });
  if (int(t->keypoints.size()) < kMinFeatures || int(t->corners.size()) < kMinCorners)
    return "too little texture to track: " + std::to_string(t->keypoints.size()) + " features and " +
           std::to_string(t->corners.size()) + " corners (at least " + std::to_string(kMinFeatures) + " and " +
           std::to_string(kMinCorners) + ")";
  auto& slot = impl_->targets[target.name];
  bool wasFollowed = slot && slot->followed;
  if (slot && slot->job.valid()) slot->job.wait();
  slot = std::move(t);
  slot->followed = wasFollowed;
  return std::nullopt;
}

bool ImageTracker::hasTarget(const std::string& name) const { return impl_->targets.count(name) != 0; }

void ImageTracker::setIntrinsics(const Intrinsics& k) {
  impl_->k = k;
  impl_->kGiven = true;
}

const Intrinsics& ImageTracker::intrinsics() const { return impl_->k; }

void ImageTracker::follow(const std::string& name) {
  auto it = impl_->targets.find(name);
  if (it == impl_->targets.end() || it->second->followed) return;
  it->second->followed = true;
  impl_->order.push_back(name);
}

void ImageTracker::unfollow(const std::string& name) {
  auto it = impl_->targets.find(name);
  if (it == impl_->targets.end()) return;
  Target& t = *it->second;
  t.followed = false;
  t.tracking = false;
  t.points.clear();
  t.status = TrackingStatus::noPose;
  t.hasOutline = false;
  t.hint.reset();
  std::erase(impl_->order, name);
}

void ImageTracker::unfollowAll() {
  auto names = impl_->order;
  for (auto& n : names) unfollow(n);
}

std::vector<std::string> ImageTracker::followed() const { return impl_->order; }

void ImageTracker::hint(const std::string& name, std::int64_t frameIndex, const std::array<glm::dvec2, 4>& corners) {
  auto it = impl_->targets.find(name);
  if (it != impl_->targets.end()) it->second->hint = std::make_pair(frameIndex, corners);
}

ImageTracker::Stats ImageTracker::stats() const { return impl_->stats; }

std::vector<TargetPose> ImageTracker::process(const CameraFrame& frame) {
  Impl& d = *impl_;
  std::vector<TargetPose> out;
  if (!frame.valid()) return out;
  if (!d.kGiven) d.k = Intrinsics::fromFieldOfView(frame.width, frame.height);
  int w = frame.width, h = frame.height;
  cv::Mat cur = frameMat(frame);
  // The pyramid holds its own copy of the pixels (the ring outlives the caller's frame), in the
  // buffers of one that left the ring when it can: fresh buffers of this size cost page faults.
  std::shared_ptr<Pyramid> pyr = d.spare ? std::move(d.spare) : std::make_shared<Pyramid>();
  cv::buildOpticalFlowPyramid(cur, *pyr, kLkWindow, 3, true, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, false);
  bool contiguous = d.prevIndex >= 0 && frame.index > d.prevIndex && !d.ring.empty() &&
                    (*d.ring.back().second)[0].size() == cur.size();
  double dt = contiguous && frame.time > d.prevTime ? frame.time - d.prevTime : 1.0 / 30;
  SharedPyramid gone;
  {
    // The frame's own pyramid joins the ring first, so answers and hints carry up to it.
    std::lock_guard lock(d.ringMutex);
    if (!contiguous) {
      d.ring.clear();
      ++d.ringEpoch;
    }
    d.ring.emplace_back(frame.index, pyr);
    if (d.ring.size() > kRingFrames) {
      gone = std::move(d.ring.front().second);
      d.ring.pop_front();
    }
  }
  // Reused only when the worker holds no share of it any more (it can take no new one now).
  if (gone && gone.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    d.spare = std::const_pointer_cast<Pyramid>(std::move(gone));
  }
  const Pyramid* prev = d.ring.size() >= 2 ? d.ring[d.ring.size() - 2].second.get() : nullptr;

  for (const std::string& name : d.order) {
    Target& t = *d.targets.at(name);
    bool carried = false;
    if (t.hint) {
      auto [index, c] = *t.hint;
      t.hint.reset();
      std::vector<cv::Point2f> src = {{0, 0}, {float(t.W), 0}, {float(t.W), float(t.H)}, {0, float(t.H)}};
      std::vector<cv::Point2f> dst;
      for (auto& p : c) dst.emplace_back(float(p.x), float(p.y));
      cv::Matx33d Horig(cv::getPerspectiveTransform(src, dst));
      cv::Matx33d guess = Horig * t.origToWork().inv();
      const std::vector<cv::Mat>* hp = d.pyramidOf(index);
      if (hp && saneOutline(t.outline(guess), w, h)) {
        auto refined = align(t, (*hp)[0], guess, 2);
        if (refined && d.startFrom(t, refined->H, index, w, h)) {
          t.tracking = true;
          t.sinceAnchor = 0;
          carried = true;
          ++d.stats.hintsUsed;
          if (t.job.valid()) t.job.wait();
          t.job = {};
        }
      }
    }
    if (!carried) carried = d.collect(t, frame.index, w, h);
    bool measured = carried;
    if (t.tracking && !carried) {
      // Points seeded in the previous frame (or carried up to it) move on to this one.
      measured = prev && d.carry(t, *prev, *d.ring.back().second, w, h);
      if (!measured) {
        t.tracking = false;
        t.points.clear();
      }
    }
    if (measured && int(t.points.size()) < d.o.trackPoints * 6 / 10) d.addPoints(t, w, h);
    d.updateStatus(t, measured, dt);
    if (t.tracking) ++t.sinceAnchor;
    if (!t.job.valid() && (!t.tracking || t.sinceAnchor >= d.o.reanchorEvery))
      d.submit(t, frame, pyr, d.ring.size() >= 2 ? d.ring[d.ring.size() - 2].second : nullptr);
    out.push_back(d.pose(t));
  }
  d.prevIndex = frame.index;
  d.prevTime = frame.time;
  return out;
}

}  // namespace platform::ar
