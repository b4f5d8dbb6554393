/*
 * Renders camera frames with known ground truth, showing a flat picture that moves over a
 * cluttered desk under optional disturbances, and draws a sample picture to use as the target. The
 * constructor makes its random draws from the seed and prepares the scaled picture, the desk and
 * the light gradient. After that frame() changes no stored state and works everything out from the
 * index, so frames can be asked for in any order and repeated. The reported corners and the warp
 * that draws the picture come from the same pose, which keeps them in agreement.
 */
#include "platform/ar/synthetic_clip.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace platform::ar {
namespace {

constexpr double kPi = 3.14159265358979323846;

double smoothstep(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

cv::Mat toBgr(const Bitmap& picture) {
  if (!picture.valid()) return {};
  if (picture.format == Bitmap::RGBA32) {
    // This Mat only wraps the bitmap's pixels, hence the const_cast; cvtColor reads them and
    // writes to a Mat with its own memory, so the result may outlive the bitmap.
    cv::Mat rgba(picture.height, picture.width, CV_8UC4, const_cast<uint8_t*>(picture.pixels.data()));
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
  }
  cv::Mat rgb(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// One smooth random signal: three sines of seeded frequencies and phases, in [-1, 1].
struct Wobble {
  double f[3], p[3];
  double at(double t) const {
    double v = 0;
    for (int i = 0; i < 3; ++i) v += std::sin(2 * kPi * f[i] * t + p[i]) / 3;
    return v;
  }
};

}  // namespace

struct SyntheticClip::Impl {
  SyntheticPlan plan;
  Intrinsics k;
  int tw = 1, th = 1;          // target picture size (its own pixels)
  cv::Mat target;              // BGR, pre-scaled to about its size on screen
  double targetScale = 1;      // target pixels to `target` pixels
  cv::Mat clutter;             // BGR, the desk
  cv::Mat gradient;            // CV_32F, slow light gradient
  Wobble rot[3], pos[3], finger[2], light;

  // Pose and outline come from formulas of time alone, so frame() can ask for the previous index
  // without rendering it.
  FrameTruth truthAt(int index) const {
    double t = index / plan.fps;
    double m = plan.motion;
    // Up to 1.5, motion scales the amplitude. Above that the amplitude stays at 1.5 and the wobble
    // runs 2.5 times as fast: motion 1 tilts by up to 14 degrees, motion 2 by up to 21 and
    // quicker.
    double speed = m > 1.5 ? 2.5 : 1;
    double amp = m > 1.5 ? 1.5 : m;
    auto w = [&](const Wobble& wb) { return wb.at(t * speed); };
    double rx = amp * 14 * kPi / 180 * w(rot[0]);
    double ry = amp * 14 * kPi / 180 * w(rot[1]);
    double rz = amp * 10 * kPi / 180 * w(rot[2]);
    cv::Vec3d tr(amp * 0.035 * w(pos[0]), amp * 0.025 * w(pos[1]), plan.distance + amp * 0.06 * w(pos[2]));
    // Just out of view to the side, as a hand brings a print in.
    double out = plan.distance * std::tan(plan.horizontalFov * kPi / 360) + plan.targetWidthMetres * 0.75;
    // At the planned distance, an offset of out puts the print's near edge a quarter of its width
    // beyond the view. It enters from the right and leaves to the left. A negative enterAt has it
    // there from the start; a leaveAt past the end of the clip keeps it there.
    if (plan.enterAt >= 0) tr[0] += out * (1 - smoothstep((t - plan.enterAt) / plan.slideSeconds));
    tr[0] -= out * smoothstep((t - plan.leaveAt) / plan.slideSeconds);

    cv::Mat R;
    cv::Rodrigues(cv::Vec3d(rx, 0, 0), R);
    cv::Mat Ry, Rz;
    cv::Rodrigues(cv::Vec3d(0, ry, 0), Ry);
    cv::Rodrigues(cv::Vec3d(0, 0, rz), Rz);
    // R held only the x rotation until here; the product turns about x first, then y, then z.
    R = Rz * Ry * R;

    FrameTruth truth;
    // glm indexes by column first and OpenCV by row first, hence the swapped indices.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) truth.rotation[c][r] = R.at<double>(r, c);
    truth.translation = {tr[0], tr[1], tr[2]};
    double s = plan.targetWidthMetres / tw;
    const double pts[4][2] = {{0, 0}, {double(tw), 0}, {double(tw), double(th)}, {0, double(th)}};
    std::vector<cv::Point2f> quad;
    for (int i = 0; i < 4; ++i) {
      cv::Vec3d X((pts[i][0] - tw / 2.0) * s, (pts[i][1] - th / 2.0) * s, 0);
      cv::Mat Xc = R * cv::Mat(X) + cv::Mat(tr);
      double z = Xc.at<double>(2);
      truth.corners[i] = {k.fx * Xc.at<double>(0) / z + k.cx, k.fy * Xc.at<double>(1) / z + k.cy};
      quad.emplace_back(float(truth.corners[i].x), float(truth.corners[i].y));
    }
    // Pixel centres have whole coordinates, so the frame's area reaches half a pixel beyond the
    // first and last centres.
    std::vector<cv::Point2f> frameRect = {{-0.5f, -0.5f}, {plan.width - 0.5f, -0.5f},
                                          {plan.width - 0.5f, plan.height - 0.5f}, {-0.5f, plan.height - 0.5f}};
    std::vector<cv::Point2f> inter;
    double area = std::abs(cv::contourArea(quad));
    double seen = area > 0 ? std::abs(cv::intersectConvexConvex(quad, frameRect, inter, true)) : 0;
    // The share of the outline's area inside the frame, 0.5 when half of it has slid out. A
    // covering hand does not lower it; that is reported in covered.
    truth.inView = plan.withTarget && area > 0 ? std::clamp(seen / area, 0.0, 1.0) : 0;
    for (auto& [from, to] : plan.handCovers)
      if (t >= from && t < to) truth.covered = true;
    return truth;
  }

  // Maps target-picture pixels to camera pixels.
  cv::Matx33d homography(const FrameTruth& truth) const {
    double s = plan.targetWidthMetres / tw;
    cv::Matx33d K(k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1);
    const glm::dmat3& R = truth.rotation;
    // The print lies in the plane z = 0, so the third rotation column drops out and the
    // translation takes its place.
    cv::Matx33d Rt(R[0][0], R[1][0], truth.translation.x, R[0][1], R[1][1], truth.translation.y, R[0][2], R[1][2],
                   truth.translation.z);
    // Moves the origin to the picture's centre and turns its pixels into metres, as truthAt() does
    // for the corners.
    cv::Matx33d S(s, 0, -tw / 2.0 * s, 0, s, -th / 2.0 * s, 0, 0, 1);
    return K * Rt * S;
  }
};

SyntheticClip::SyntheticClip(const Bitmap& targetPicture, SyntheticPlan plan) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  plan.width = std::clamp(plan.width, 16, 4096);
  plan.height = std::clamp(plan.height, 16, 4096);
  plan.frames = std::max(plan.frames, 0);
  if (!(plan.fps > 0)) plan.fps = 30;
  // Stored after the clamping, because the buffers and every frame take their size from this copy.
  d.plan = plan;
  d.k = Intrinsics::fromFieldOfView(plan.width, plan.height, plan.horizontalFov);
  // One generator feeds all the draws below, so an extra draw put between them shifts the later
  // ones and the same seed then gives a different clip.
  std::mt19937 rng(plan.seed);
  std::uniform_real_distribution<double> freq(0.15, 0.6), phase(0, 2 * kPi);
  auto wobble = [&] { return Wobble{{freq(rng), freq(rng), freq(rng)}, {phase(rng), phase(rng), phase(rng)}}; };
  for (auto& w : d.rot) w = wobble();
  for (auto& w : d.pos) w = wobble();
  for (auto& w : d.finger) w = wobble();
  d.light = wobble();

  cv::Mat bgr = plan.withTarget ? toBgr(targetPicture) : cv::Mat();
  if (bgr.empty()) {
    d.plan.withTarget = false;
    bgr = cv::Mat(64, 64, CV_8UC3, cv::Scalar(128, 128, 128));
  }
  d.tw = bgr.cols;
  d.th = bgr.rows;
  // Drawn from a copy near its size on screen, so the warp does not alias.
  double onScreen = d.k.fx * plan.targetWidthMetres / (plan.distance * 0.7);
  d.targetScale = std::min(1.0, onScreen / d.tw);
  if (d.targetScale < 1)
    cv::resize(bgr, d.target, cv::Size(), d.targetScale, d.targetScale, cv::INTER_AREA);
  else
    d.target = bgr;

  // The desk: seeded shapes and lines, slightly out of focus.
  std::uniform_int_distribution<int> colour(30, 230), px(0, plan.width), py(0, plan.height);
  // At the smallest width, 16, width / 8 is 2 and below the lower bound; the max keeps the range
  // valid.
  std::uniform_int_distribution<int> size(4, std::max(8, plan.width / 8));
  d.clutter = cv::Mat(plan.height, plan.width, CV_8UC3, cv::Scalar(colour(rng), colour(rng), colour(rng)));
  for (int i = 0; i < 70; ++i) {
    cv::Scalar c(colour(rng), colour(rng), colour(rng));
    cv::Point a(px(rng), py(rng)), b(px(rng), py(rng));
    switch (i % 3) {
      case 0: cv::rectangle(d.clutter, a, a + cv::Point(size(rng), size(rng)), c, cv::FILLED); break;
      case 1: cv::circle(d.clutter, a, size(rng) / 2, c, cv::FILLED, cv::LINE_AA); break;
      default: cv::line(d.clutter, a, b, c, 1 + i % 4, cv::LINE_AA); break;
    }
  }
  cv::GaussianBlur(d.clutter, d.clutter, cv::Size(0, 0), 1.5);
  d.gradient = cv::Mat(plan.height, plan.width, CV_32F);
  // Runs from -0.5 at the left edge to just under 0.5 at the right; frame() scales it by the light
  // of the moment.
  for (int y = 0; y < plan.height; ++y)
    for (int x = 0; x < plan.width; ++x) d.gradient.at<float>(y, x) = float(x) / plan.width - 0.5f;
}

// Defined here because destroying Impl needs its complete type. A clip that was moved from has no
// Impl, so it may only be assigned to or destroyed.
SyntheticClip::~SyntheticClip() = default;
SyntheticClip::SyntheticClip(SyntheticClip&&) noexcept = default;
SyntheticClip& SyntheticClip::operator=(SyntheticClip&&) noexcept = default;

const SyntheticPlan& SyntheticClip::plan() const { return impl_->plan; }
Intrinsics SyntheticClip::intrinsics() const { return impl_->k; }
int SyntheticClip::targetWidth() const { return impl_->tw; }
int SyntheticClip::targetHeight() const { return impl_->th; }
FrameTruth SyntheticClip::truth(int index) const { return impl_->truthAt(index); }

// Composes in a fixed order: desk, print, finger, hand, then light, a slight blur and noise over
// the whole picture. Light comes after the drawing so that it falls on the hand as well as the
// print, and noise comes last so that the blur does not smooth it away.
SyntheticFrame SyntheticClip::frame(int index) const {
  const Impl& d = *impl_;
  const SyntheticPlan& p = d.plan;
  double t = index / p.fps;
  SyntheticFrame out;
  out.truth = d.truthAt(index);
  // A clone, because copies of a cv::Mat share pixels and the drawing below would otherwise mark
  // the stored desk for later frames.
  cv::Mat img = d.clutter.clone();

  if (p.withTarget) {
    cv::Matx33d H = d.homography(out.truth);
    // From the pre-scaled copy: its pixel centres sit at (x + 0.5) / scale - 0.5 of the target.
    double s = d.targetScale;
    // With a scale of 0.25, pixel 0 of the copy maps to 0.5 / 0.25 - 0.5 = 1.5, the middle of
    // target pixels 0 to 3. Without the half-pixel terms the drawn print would sit off its true
    // corners.
    cv::Matx33d fromCopy(1 / s, 0, 0.5 / s - 0.5, 0, 1 / s, 0.5 / s - 0.5, 0, 0, 1);
    cv::Matx33d Hc = H * fromCopy;
    cv::Mat layer(p.height, p.width, CV_8UC3, cv::Scalar::all(0));
    cv::Mat mask(p.height, p.width, CV_32F, cv::Scalar::all(0));
    cv::warpPerspective(d.target, layer, Hc, layer.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    // Warping a picture of ones the same way gives the print's coverage of each pixel: 1 inside, 0
    // outside, between the two along the edge.
    cv::Mat ones(d.target.size(), CV_32F, cv::Scalar::all(1));
    cv::warpPerspective(ones, mask, Hc, mask.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    if (p.blur && index > 0) {
      // Half an exposure's worth of the target's motion smears it.
      FrameTruth before = d.truthAt(index - 1);
      glm::dvec2 move(0);
      // The mean shift of the four corners, so movements that cancel out between them, such as a
      // turn about the centre, add little or no smear.
      for (int i = 0; i < 4; ++i) move += (out.truth.corners[i] - before.corners[i]) / 4.0;
      double len = 0.5 * std::hypot(move.x, move.y);
      if (len > 1.0) {
        // Rounded up and made odd so that the kernel has a middle cell: a length of 6.3 gives 7,
        // and 8 gives 9. The cap of 31 bounds the filter's cost.
        int n = std::min(31, int(std::ceil(len)) | 1);
        cv::Mat kernel(n, n, CV_32F, cv::Scalar::all(0));
        cv::Point2d dir(move.x / (2 * len), move.y / (2 * len));
        for (int i = 0; i < n; ++i) {
          double a = (i - (n - 1) / 2.0) * len / n;
          int x = std::clamp(int(std::lround(n / 2 + dir.x * a * 2)), 0, n - 1);
          int y = std::clamp(int(std::lround(n / 2 + dir.y * a * 2)), 0, n - 1);
          kernel.at<float>(y, x) += 1;
        }
        // Several samples can fall into one cell; dividing by the sum makes the weights total 1,
        // so the smear does not change the print's brightness.
        kernel /= cv::sum(kernel)[0];
        cv::filter2D(layer, layer, -1, kernel);
        cv::filter2D(mask, mask, -1, kernel);
      }
    }
    cv::Mat imgF, layerF, m3;
    img.convertTo(imgF, CV_32FC3);
    layer.convertTo(layerF, CV_32FC3);
    cv::Mat channels[] = {mask, mask, mask};
    cv::merge(channels, 3, m3);
    imgF = imgF.mul(cv::Scalar::all(1) - m3) + layerF.mul(m3);
    imgF.convertTo(img, CV_8UC3);

    cv::Point2d centre(0, 0);
    for (auto& c : out.truth.corners) centre += cv::Point2d(c.x, c.y) / 4.0;
    // The print's diagonal in pixels. Finger and hand are sized by it, so they hide a similar
    // share of the print whether it is near or far.
    double span = std::hypot(out.truth.corners[2].x - out.truth.corners[0].x, out.truth.corners[2].y - out.truth.corners[0].y);
    cv::Scalar skin(120, 150, 205);
    // A finger from the bottom edge for 1.5 s in every 5 s, over part of the target.
    if (p.finger && std::fmod(t + p.seed % 5, 5.0) < 1.5) {
      // The seed shifts the cycle by whole seconds: with seed 7 the first finger shows from t = 3
      // to 4.5. The tip wanders around a point a little below the print's centre.
      cv::Point2d tip = centre + cv::Point2d(d.finger[0].at(t) * span * 0.3, 0.15 * span + d.finger[1].at(t) * span * 0.2);
      cv::Point2d base(tip.x + span * 0.2, p.height + span);
      int thick = std::max(3, int(span * 0.09));
      // A darker line two pixels thicker goes first and leaves a thin rim around the finger.
      cv::line(img, tip, base, skin * 0.85, thick + 2, cv::LINE_AA);
      cv::line(img, tip, base, skin, thick, cv::LINE_AA);
    }
    if (out.truth.covered) {
      // The half axes are 0.75 and 0.7 of the diagonal while the corners lie about 0.5 from the
      // centre, so the hand hides the whole print.
      cv::ellipse(img, centre, cv::Size(int(span * 0.75), int(span * 0.7)), 20, 0, 360, skin, cv::FILLED, cv::LINE_AA);
      cv::line(img, centre, cv::Point2d(centre.x + span * 0.3, p.height + span), skin, int(span * 0.5), cv::LINE_AA);
    }
  }

  if (p.lighting) {
    double gain = 1 + 0.18 * d.light.at(t);
    cv::Mat f;
    img.convertTo(f, CV_32FC3);
    // The overall gain swings between 0.82 and 1.18, and the sideways gradient adds or takes at
    // most 0.125 at the edges. It reads the same signal at another pace and offset, so the two do
    // not rise and fall together.
    cv::Mat g = d.gradient * (0.25 * d.light.at(t * 0.7 + 3)) + gain;
    cv::Mat g3;
    cv::Mat gs[] = {g, g, g};
    cv::merge(gs, 3, g3);
    f = f.mul(g3);
    f.convertTo(img, CV_8UC3);
  }
  cv::GaussianBlur(img, img, cv::Size(0, 0), 0.6);
  if (p.noise) {
    // Signed 16-bit values hold negative noise and sums above 255 until the last conversion clamps
    // them to 0..255.
    cv::Mat n(img.size(), CV_16SC3);
    // Seeding by clip and index gives a frame the same grain each time it is rendered, and its
    // neighbours a different one.
    cv::RNG rng(p.seed * 7919u + unsigned(index));
    rng.fill(n, cv::RNG::NORMAL, 0, p.noiseSigma);
    cv::Mat s;
    img.convertTo(s, CV_16SC3);
    s += n;
    s.convertTo(img, CV_8UC3);
  }

  auto gray = std::make_shared<std::vector<uint8_t>>(size_t(p.width) * p.height);
  // Wraps the vector's memory; size and type already match what cvtColor produces, so it writes in
  // place instead of allocating a buffer of its own. The RGBA copy below relies on the same.
  cv::Mat g(p.height, p.width, CV_8U, gray->data());
  cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
  auto picture = std::make_shared<Bitmap>();
  picture->width = p.width;
  picture->height = p.height;
  picture->format = Bitmap::RGBA32;
  picture->pixels.resize(size_t(p.width) * p.height * 4);
  cv::Mat rgba(p.height, p.width, CV_8UC4, picture->pixels.data());
  cv::cvtColor(img, rgba, cv::COLOR_BGR2RGBA);
  out.frame.index = index;
  out.frame.time = t;
  out.frame.width = p.width;
  out.frame.height = p.height;
  out.frame.gray = std::move(gray);
  out.frame.picture = std::move(picture);
  return out;
}

Bitmap makeSampleTarget(int width, int height, unsigned seed) {
  width = std::clamp(width, 16, 4096);
  height = std::clamp(height, 16, 4096);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> colour(0, 255), px(0, width), py(0, height);
  // The added 2 and 3 keep the sizes above zero and the bounds in order for small pictures: a
  // width of 16 gives 2 to 5.
  std::uniform_int_distribution<int> size(width / 40 + 2, width / 6 + 3);
  cv::Mat img(height, width, CV_8UC3, cv::Scalar(245, 240, 235));
  for (int i = 0; i < 160; ++i) {
    cv::Scalar c(colour(rng), colour(rng), colour(rng));
    cv::Point a(px(rng), py(rng)), b(px(rng), py(rng));
    switch (i % 4) {
      case 0: cv::rectangle(img, a, a + cv::Point(size(rng), size(rng)), c, cv::FILLED); break;
      case 1: cv::circle(img, a, size(rng) / 2, c, cv::FILLED, cv::LINE_AA); break;
      case 2: cv::line(img, a, b, c, 2 + i % 5, cv::LINE_AA); break;
      default: {
        std::vector<cv::Point> tri = {a, a + cv::Point(size(rng), size(rng) / 3), a + cv::Point(size(rng) / 3, size(rng))};
        cv::fillConvexPoly(img, tri, c, cv::LINE_AA);
      }
    }
  }
  // Rows of letter-like marks, as a printed page has.
  const char* words[] = {"QIRO", "print", "scan", "AR", "poster", "page"};
  // Baselines sit at sevenths of the height, 100 to 600 for a height of 700. The seed picks the
  // first word and the rest follow in turn, wrapping round: seed 4 starts at "poster".
  for (int row = 0; row < 6; ++row) {
    int y = height * (row + 1) / 7;
    cv::putText(img, words[(seed + row) % 6], cv::Point(width / 12, y), cv::FONT_HERSHEY_DUPLEX, width / 400.0 + 0.5,
                cv::Scalar(20, 20, 20), std::max(1, width / 300), cv::LINE_AA);
  }
  // Drawn last so that no shape or word breaks the dark border along the picture's edge.
  cv::rectangle(img, cv::Point(0, 0), cv::Point(width - 1, height - 1), cv::Scalar(30, 30, 30), std::max(2, width / 100));
  Bitmap out;
  out.width = width;
  out.height = height;
  out.format = Bitmap::RGBA32;
  out.pixels.resize(size_t(width) * height * 4);
  cv::Mat rgba(height, width, CV_8UC4, out.pixels.data());
  cv::cvtColor(img, rgba, cv::COLOR_BGR2RGBA);
  return out;
}

}  // namespace platform::ar
