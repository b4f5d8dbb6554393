#include "reco/features.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace reco {

namespace {

// ORB keeps the strongest corners of the whole picture, which on real prints cluster on one
// busy region; asking for more and keeping the best per grid cell spreads them out, and that
// is what makes a partly hidden or steeply tilted print still match.
std::vector<int> spreadOut(const std::vector<cv::KeyPoint>& kps, int width, int height, int wanted) {
  constexpr int kGrid = 8;
  std::vector<std::vector<int>> cells(kGrid * kGrid);
  for (int i = 0; i < static_cast<int>(kps.size()); ++i) {
    int cx = std::clamp(static_cast<int>(kps[i].pt.x * kGrid / std::max(1, width)), 0, kGrid - 1);
    int cy = std::clamp(static_cast<int>(kps[i].pt.y * kGrid / std::max(1, height)), 0, kGrid - 1);
    cells[cy * kGrid + cx].push_back(i);
  }
  for (auto& cell : cells) {
    std::sort(cell.begin(), cell.end(), [&](int a, int b) { return kps[a].response > kps[b].response; });
  }
  std::vector<int> chosen;
  chosen.reserve(wanted);
  for (std::size_t round = 0; static_cast<int>(chosen.size()) < wanted; ++round) {
    bool any = false;
    for (auto& cell : cells) {
      if (round < cell.size()) {
        chosen.push_back(cell[round]);
        any = true;
        if (static_cast<int>(chosen.size()) == wanted) break;
      }
    }
    if (!any) break;
  }
  return chosen;
}

}  // namespace

Features extractFeatures(const GrayPicture& picture, int maxFeatures) {
  return extractFeatures(picture.pixels.data(), picture.width, picture.height, picture.width, maxFeatures);
}

namespace {

// FAST's threshold is the grey-level step a corner must have. Wallpapers and textures with soft,
// low-contrast detail give too few corners at 12 (some too few to be registered at all), and
// their views are then missed; at 7 the Harris ranking and the grid still pick the strongest.
constexpr int kFastThreshold = 7;

// ORB is asked for `overAsk` times the keypoints kept, and the grid keeps the strongest of each
// region among them.
constexpr double kOverAsk = 3.0;

cv::Ptr<cv::ORB> makeOrb(int maxFeatures, double overAsk) {
  return cv::ORB::create(static_cast<int>(maxFeatures * overAsk), 1.2f, 8, 19, 0, 2, cv::ORB::HARRIS_SCORE, 31,
                         kFastThreshold);
}

// The spread keypoints of a working picture and their descriptors. With `room` (distance to the
// nearest pixel outside the view, for a simulated view with blank corners) a keypoint is kept
// only when its whole patch lies inside: a patch over the blank ground describes an edge no
// camera sees.
void detectSpread(const cv::Mat& work, int maxFeatures, const cv::Mat* room, std::vector<cv::KeyPoint>& chosen,
                  cv::Mat& desc, double overAsk = kOverAsk) {
  chosen.clear();
  auto orb = makeOrb(maxFeatures, overAsk);
  std::vector<cv::KeyPoint> kps;
  orb->detect(work, kps);
  if (room) {
    std::erase_if(kps, [&](const cv::KeyPoint& k) {
      int x = std::clamp(static_cast<int>(std::lround(k.pt.x)), 0, room->cols - 1);
      int y = std::clamp(static_cast<int>(std::lround(k.pt.y)), 0, room->rows - 1);
      return room->at<float>(y, x) < k.size * 0.75f;
    });
  }
  if (kps.empty()) return;
  std::vector<int> keep = spreadOut(kps, work.cols, work.rows, maxFeatures);
  chosen.reserve(keep.size());
  for (int i : keep) chosen.push_back(kps[i]);
  orb->compute(work, chosen, desc);
}

Descriptor descriptorAt(const cv::Mat& desc, int row) {
  Descriptor d{};
  std::memcpy(d.data(), desc.ptr<std::uint8_t>(row), 32);
  return d;
}

double workingScale(int width, int height) {
  return std::min(1.0, static_cast<double>(kWorkingSide) / std::max(width, height));
}

cv::Mat workingPicture(const cv::Mat& full, double scale) {
  if (scale >= 1.0) return full;
  cv::Mat work;
  cv::resize(full, work, cv::Size(), scale, scale, cv::INTER_AREA);
  return work;
}

// The spread features of the working picture (`scale` of the full one, both directions), with
// coordinates carried back to the full picture's pixel centres.
Features featuresAt(const cv::Mat& work, double scale, int width, int height, int maxFeatures,
                    double overAsk = kOverAsk) {
  Features out;
  out.width = width;
  out.height = height;
  std::vector<cv::KeyPoint> chosen;
  cv::Mat desc;
  detectSpread(work, maxFeatures, nullptr, chosen, desc, overAsk);
  out.keypoints.reserve(chosen.size());
  out.descriptors.reserve(chosen.size());
  // Back to the full picture's pixel centres: x_full = (x_work + 0.5) / scale - 0.5.
  for (int i = 0; i < static_cast<int>(chosen.size()); ++i) {
    const auto& k = chosen[i];
    Keypoint p;
    p.x = static_cast<float>((k.pt.x + 0.5) / scale - 0.5);
    p.y = static_cast<float>((k.pt.y + 0.5) / scale - 0.5);
    p.size = static_cast<float>(k.size / scale);
    p.angle = k.angle;
    p.octave = k.octave;
    p.response = k.response;
    out.keypoints.push_back(p);
    out.descriptors.push_back(descriptorAt(desc, i));
  }
  return out;
}

// The spread features of a whole picture, ORB asked for `overAsk` times `maxFeatures`.
Features extractWith(const std::uint8_t* gray, int width, int height, int stride, int maxFeatures, double overAsk) {
  if (width < 32 || height < 32) return Features{width, height, {}, {}};
  cv::Mat full(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray), static_cast<std::size_t>(stride));
  double scale = workingScale(width, height);
  return featuresAt(workingPicture(full, scale), scale, width, height, maxFeatures, overAsk);
}

}  // namespace

Features extractFeatures(const std::uint8_t* gray, int width, int height, int stride, int maxFeatures) {
  return extractWith(gray, width, height, stride, maxFeatures, kOverAsk);
}

// A query asks ORB for 2.5 times its keypoints, a target for 3 times. On 10,000 picture tiles,
// the same views and frames (three seeds of 400 views and 1,000 frames), 2.5 named 11 views
// that 3 missed and missed 4 that 3 named, with the same false accepts and wrong targets, at a
// little less time; 2 let a false accept through on one seed.
Features extractQueryFeatures(const std::uint8_t* gray, int width, int height, int stride) {
  return extractWith(gray, width, height, stride, kQueryFeatures, kQueryOverAsk);
}

Features extractQueryFeatures(const GrayPicture& picture) {
  return extractQueryFeatures(picture.pixels.data(), picture.width, picture.height, picture.width);
}

TargetFeatureOptions defaultTargetFeatureOptions() {
  TargetFeatureOptions o;
  // Four directions of a two-fold squeeze stand for tilts of about 50 to 65 degrees whichever
  // way the print leans, the half-size view for a print seen from afar. Each view adds about 50
  // keypoints: the index's look-up time grows with the descriptors per target, so the picture
  // as it is keeps fewer than a query's share (400) and the total stays near 650.
  for (double direction : {0.0, 45.0, 90.0, 135.0}) o.views.push_back({2.0, direction, 1.0, 50});
  o.views.push_back({1.0, 0.0, 2.0, 50});
  return o;
}

namespace {

struct ViewGeometry {
  double m[6] = {1, 0, 0, 0, 1, 0};
  int width = 0;
  int height = 0;
};

ViewGeometry simulatedViewGeometry(const SimulatedView& view, int width, int height) {
  // Turn the squeeze direction onto x, divide x by the squeeze, then shrink both: the picture's
  // content turns, which costs an orientation-invariant detector nothing, and the squeeze becomes
  // a plain resampling along rows.
  double a = view.directionDeg * M_PI / 180;
  double c = std::cos(a), s = std::sin(a);
  double sx = 1.0 / (std::max(1.0, view.squeeze) * std::max(1.0, view.shrink));
  double sy = 1.0 / std::max(1.0, view.shrink);
  // Rotation by -a (x along the direction): x_r = c x + s y, y_r = -s x + c y.
  double corners[4][2] = {{-0.5, -0.5}, {width - 0.5, -0.5}, {width - 0.5, height - 0.5}, {-0.5, height - 0.5}};
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  for (auto& p : corners) {
    double xr = (c * p[0] + s * p[1]) * sx, yr = (-s * p[0] + c * p[1]) * sy;
    minX = std::min(minX, xr);
    maxX = std::max(maxX, xr);
    minY = std::min(minY, yr);
    maxY = std::max(maxY, yr);
  }
  ViewGeometry g;
  g.width = std::max(1, static_cast<int>(std::ceil(maxX - minX)));
  g.height = std::max(1, static_cast<int>(std::ceil(maxY - minY)));
  // The outline's corner edge at -0.5 of the view: pixel centres start half a pixel in.
  g.m[0] = c * sx;
  g.m[1] = s * sx;
  g.m[2] = -minX - 0.5;
  g.m[3] = -s * sy;
  g.m[4] = c * sy;
  g.m[5] = -minY - 0.5;
  return g;
}

struct Simulated {
  cv::Mat picture;
  cv::Mat room;  // per pixel, the distance to the nearest pixel outside the turned picture
  double m[6] = {1, 0, 0, 0, 1, 0};
};

bool simulate(const cv::Mat& work, const SimulatedView& view, Simulated& out) {
  ViewGeometry g = simulatedViewGeometry(view, work.cols, work.rows);
  if (g.width < 48 || g.height < 48) return false;
  // Averaging over each target pixel's footprint is the blur that a camera's squeezed view of
  // the print has; INTER_AREA does that only for axis-aligned shrinking, so the picture is
  // first turned at full working size and then resampled.
  cv::Mat turned, turnedMask, viewMask;
  ViewGeometry turn = simulatedViewGeometry({1.0, view.directionDeg, 1.0, 0}, work.cols, work.rows);
  cv::Mat mt(2, 3, CV_64F, turn.m);
  if (view.directionDeg == 0) {
    turned = work;
    turnedMask = cv::Mat(work.size(), CV_8UC1, cv::Scalar(255));
  } else {
    cv::warpAffine(work, turned, mt, cv::Size(turn.width, turn.height), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::warpAffine(cv::Mat(work.size(), CV_8UC1, cv::Scalar(255)), turnedMask, mt, cv::Size(turn.width, turn.height),
                   cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
  }
  cv::resize(turned, out.picture, cv::Size(g.width, g.height), 0, 0, cv::INTER_AREA);
  cv::resize(turnedMask, viewMask, cv::Size(g.width, g.height), 0, 0, cv::INTER_NEAREST);
  // The resampling's own pixel-centre map (x' = (x + 0.5) * f - 0.5) composed with the turn:
  // what the keypoints are carried back through.
  double fx = static_cast<double>(g.width) / turn.width, fy = static_cast<double>(g.height) / turn.height;
  double v[6] = {turn.m[0] * fx, turn.m[1] * fx, (turn.m[2] + 0.5) * fx - 0.5,
                 turn.m[3] * fy, turn.m[4] * fy, (turn.m[5] + 0.5) * fy - 0.5};
  std::copy(v, v + 6, out.m);
  cv::copyMakeBorder(viewMask, viewMask, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
  cv::distanceTransform(viewMask, out.room, cv::DIST_L2, 3);
  out.room = out.room(cv::Rect(1, 1, g.width, g.height)).clone();
  return true;
}

}  // namespace

SimulatedPicture simulateView(const GrayPicture& work, const SimulatedView& view) {
  SimulatedPicture out;
  if (work.pixels.size() < static_cast<std::size_t>(std::max(0, work.width)) * std::max(0, work.height)) return out;
  cv::Mat in(work.height, work.width, CV_8UC1, const_cast<std::uint8_t*>(work.pixels.data()),
             static_cast<std::size_t>(work.width));
  Simulated sim;
  if (work.width < 1 || work.height < 1 || !simulate(in, view, sim)) return out;
  out.picture.width = sim.picture.cols;
  out.picture.height = sim.picture.rows;
  out.picture.pixels.resize(static_cast<std::size_t>(sim.picture.cols) * sim.picture.rows);
  for (int y = 0; y < sim.picture.rows; ++y) {
    std::memcpy(out.picture.pixels.data() + static_cast<std::size_t>(y) * sim.picture.cols, sim.picture.ptr<std::uint8_t>(y),
                sim.picture.cols);
  }
  std::copy(sim.m, sim.m + 6, out.m);
  return out;
}

Features extractTargetFeatures(const GrayPicture& picture, const TargetFeatureOptions& options) {
  Features out = extractPlainTargetFeatures(picture, options);
  addSimulatedViews(picture, out, options);
  return out;
}

Features extractPlainTargetFeatures(const GrayPicture& picture, const TargetFeatureOptions& options) {
  return extractFeatures(picture, options.plain);
}

void addSimulatedViews(const GrayPicture& picture, Features& out, const TargetFeatureOptions& options) {
  if (out.size() == 0 || options.views.empty()) return;
  const int width = picture.width, height = picture.height;
  cv::Mat full(height, width, CV_8UC1, const_cast<std::uint8_t*>(picture.pixels.data()), static_cast<std::size_t>(width));
  double scale = workingScale(width, height);
  cv::Mat work = workingPicture(full, scale);
  // Kept keypoints in working coordinates, for the merge.
  struct Placed {
    float x, y;
  };
  std::vector<Placed> placed;
  placed.reserve(options.maxTotal);
  for (const auto& k : out.keypoints) {
    placed.push_back({static_cast<float>((k.x + 0.5) * scale - 0.5), static_cast<float>((k.y + 0.5) * scale - 0.5)});
  }
  // Views find most of their keypoints where the picture is busy. Verification judges a match
  // by the share of the target's keypoints inside the region it spans (a scrap of the busiest
  // part of a print, a word or a logo, must not pass for the print), so each region of the
  // picture gains keypoints in proportion to those it had: the shares stay what they were.
  constexpr int kCells = 8;
  auto cellOf = [&](double x, double y) {
    int cx = std::clamp(static_cast<int>(x * kCells / std::max(1, work.cols)), 0, kCells - 1);
    int cy = std::clamp(static_cast<int>(y * kCells / std::max(1, work.rows)), 0, kCells - 1);
    return cy * kCells + cx;
  };
  std::vector<int> room(kCells * kCells, 0);
  for (const auto& p : placed) ++room[cellOf(p.x, p.y)];
  const double gain = static_cast<double>(std::max(0, options.maxTotal - static_cast<int>(out.size()))) / out.size();
  for (int& r : room) r = static_cast<int>(std::floor(r * gain));
  for (const auto& view : options.views) {
    if (static_cast<int>(out.size()) >= options.maxTotal) break;
    if (view.features <= 0) continue;
    Simulated sim;
    if (!simulate(work, view, sim)) continue;
    const double* v = sim.m;
    std::vector<cv::KeyPoint> chosen;
    cv::Mat desc;
    detectSpread(sim.picture, view.features, &sim.room, chosen, desc);
    double det = v[0] * v[4] - v[1] * v[3];
    if (std::abs(det) < 1e-12) continue;
    double i00 = v[4] / det, i01 = -v[1] / det, i10 = -v[3] / det, i11 = v[0] / det;
    double sizeBack = 1.0 / std::sqrt(std::abs(det));
    for (int i = 0; i < static_cast<int>(chosen.size()) && static_cast<int>(out.size()) < options.maxTotal; ++i) {
      const auto& k = chosen[i];
      double dx = k.pt.x - v[2], dy = k.pt.y - v[5];
      double wx = i00 * dx + i01 * dy, wy = i10 * dx + i11 * dy;
      if (wx < -0.5 || wy < -0.5 || wx > work.cols - 0.5 || wy > work.rows - 0.5) continue;
      double ka = k.angle * M_PI / 180;
      double ax = i00 * std::cos(ka) + i01 * std::sin(ka), ay = i10 * std::cos(ka) + i11 * std::sin(ka);
      double angle = std::atan2(ay, ax) * 180 / M_PI;
      if (angle < 0) angle += 360;
      double size = k.size * sizeBack;
      Descriptor d = descriptorAt(desc, i);
      double radius = options.mergeRadius * std::max(1.0, size / 31.0);
      bool known = false;
      for (std::size_t j = 0; j < placed.size() && !known; ++j) {
        if (std::abs(placed[j].x - wx) > radius || std::abs(placed[j].y - wy) > radius) continue;
        known = hamming(out.descriptors[j], d) < options.mergeDistance;
      }
      if (known) continue;
      int cell = cellOf(wx, wy);
      if (room[cell] == 0) continue;
      --room[cell];
      Keypoint p;
      p.x = static_cast<float>((wx + 0.5) / scale - 0.5);
      p.y = static_cast<float>((wy + 0.5) / scale - 0.5);
      p.size = static_cast<float>(size / scale);
      p.angle = static_cast<float>(angle);
      p.octave = k.octave;
      p.response = k.response;
      out.keypoints.push_back(p);
      out.descriptors.push_back(d);
      placed.push_back({static_cast<float>(wx), static_cast<float>(wy)});
    }
  }
}

}  // namespace reco
