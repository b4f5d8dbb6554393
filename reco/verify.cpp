#include "reco/verify.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace reco {

namespace {

constexpr int kMaxMatchDistance = 64;
constexpr double kRatio = 0.8;

double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// A flat print seen by a camera maps to a convex quadrilateral of some size; a homography
// that folds, mirrors or shrinks the outline to a sliver is a coincidence of matches.
bool plausibleOutline(const std::array<Point, 4>& c, const Features& query) {
  double signs[4];
  for (int i = 0; i < 4; ++i) signs[i] = cross(c[i], c[(i + 1) % 4], c[(i + 2) % 4]);
  bool allPositive = std::all_of(signs, signs + 4, [](double s) { return s > 0; });
  if (!allPositive) return false;  // the target's own orientation keeps the order clockwise on screen
  double area = 0;
  for (int i = 0; i < 4; ++i) area += c[i].x * c[(i + 1) % 4].y - c[(i + 1) % 4].x * c[i].y;
  area = std::abs(area) / 2;
  double side = std::min(query.width, query.height);
  if (area < 0.005 * side * side) return false;
  for (int i = 0; i < 4; ++i) {
    double len = std::hypot(c[i].x - c[(i + 1) % 4].x, c[i].y - c[(i + 1) % 4].y);
    if (len < 8) return false;
  }
  // Outline corners far outside the picture mean an extreme perspective no camera sees a print in.
  double limit = 4.0 * std::max(query.width, query.height);
  for (const auto& p : c) {
    if (std::abs(p.x) > limit || std::abs(p.y) > limit) return false;
  }
  return true;
}

// Whether the query keypoint is what the homography makes of the target keypoint: its
// orientation turned and its size scaled by the homography's local linear part there.
// Matches that line up only by position (clutter, repeated strokes) fail this about five
// times in six, true matches almost never.
bool locallyConsistent(const double* m, const Keypoint& tk, const Keypoint& qk, const VerifyOptions& options) {
  double x = tk.x, y = tk.y;
  double z = m[6] * x + m[7] * y + m[8];
  if (z <= 1e-9) return false;
  double u = (m[0] * x + m[1] * y + m[2]) / z, v = (m[3] * x + m[4] * y + m[5]) / z;
  double j00 = (m[0] - u * m[6]) / z, j01 = (m[1] - u * m[7]) / z;
  double j10 = (m[3] - v * m[6]) / z, j11 = (m[4] - v * m[7]) / z;
  double a = tk.angle * M_PI / 180;
  double dx = j00 * std::cos(a) + j01 * std::sin(a), dy = j10 * std::cos(a) + j11 * std::sin(a);
  double predicted = std::atan2(dy, dx) * 180 / M_PI;
  double diff = std::fmod(std::abs(predicted - qk.angle), 360.0);
  if (diff > 180) diff = 360 - diff;
  if (diff > options.orientationDeg) return false;
  double localScale = std::sqrt(std::abs(j00 * j11 - j01 * j10));
  if (localScale <= 1e-9 || tk.size <= 0) return false;
  double ratio = (qk.size / tk.size) / localScale;
  return ratio > 1.0 / options.sizeFactor && ratio < options.sizeFactor;
}

// The nearest and second nearest of the target's descriptors to q.
RECO_POPCOUNT_CLONES
void nearestTwo(const Descriptor& q, const std::vector<Descriptor>& target, int& best, int& second, std::size_t& bestAt) {
  for (std::size_t ti = 0; ti < target.size(); ++ti) {
    int d = hamming(q, target[ti]);
    if (d < best) {
      second = best;
      best = d;
      bestAt = ti;
    } else if (d < second) {
      second = d;
    }
  }
}

}  // namespace

std::optional<Verified> verifyCandidate(const Features& query, const Features& target, const VerifyOptions& options) {
  Verified v = examineCandidate(query, target, options);
  if (v.rejected) return std::nullopt;
  return v;
}

Verified examineCandidate(const Features& query, const Features& target, const VerifyOptions& options) {
  Verified v;
  auto reject = [&v](const char* why) {
    v.rejected = why;
    return v;
  };
  if (query.size() < 4 || target.size() < 4) return reject("too few features");
  std::vector<cv::Point2f> from, to;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // target keypoint, query keypoint
  pairs.reserve(query.size());
  from.reserve(query.size());
  to.reserve(query.size());
  // Query to target, best and second best within the target: the ratio test keeps matches that
  // are unambiguous inside this target.
  for (std::size_t qi = 0; qi < query.size(); ++qi) {
    int best = 999, second = 999;
    std::size_t bestAt = 0;
    nearestTwo(query.descriptors[qi], target.descriptors, best, second, bestAt);
    if (best > kMaxMatchDistance || best >= kRatio * second) continue;
    from.emplace_back(target.keypoints[bestAt].x, target.keypoints[bestAt].y);
    to.emplace_back(query.keypoints[qi].x, query.keypoints[qi].y);
    pairs.emplace_back(bestAt, qi);
  }
  v.matches = static_cast<int>(from.size());
  if (v.matches < options.minInliers) return reject("too few matches");
  double workScale = std::max(1.0, std::max(query.width, query.height) / 640.0);
  cv::Mat mask;
  cv::Mat h = cv::findHomography(from, to, cv::USAC_DEFAULT, options.reprojectionPx * workScale, mask,
                                 options.maxRansacRounds, 0.995);
  if (h.empty()) return reject("no homography");
  v.fitted = cv::countNonZero(mask);
  if (v.fitted < options.minInliers) return reject("too few fitted");
  // On a frame without the target, RANSAC over a hundred chance matches still finds a
  // homography that some fifteen to twenty of them fit by position alone; what they do not
  // share is the local geometry, so only matches that agree there count.
  const double* hm = h.ptr<double>(0);
  std::vector<cv::Point2f> agreeing;
  for (int i = 0; i < mask.rows; ++i) {
    if (mask.at<unsigned char>(i) &&
        locallyConsistent(hm, target.keypoints[pairs[i].first], query.keypoints[pairs[i].second], options)) {
      ++v.inliers;
      agreeing.push_back(from[i]);
    }
  }
  if (agreeing.size() >= 3) {
    std::vector<cv::Point2f> hull;
    cv::convexHull(agreeing, hull);
    v.coverage = cv::contourArea(hull) / std::max(1.0, double(target.width) * target.height);
    int inside = 0;
    for (const auto& k : target.keypoints) inside += cv::pointPolygonTest(hull, cv::Point2f(k.x, k.y), false) >= 0;
    v.featureShare = double(inside) / std::max<std::size_t>(1, target.size());
    Point lo{agreeing[0].x, agreeing[0].y}, hi = lo;
    for (const auto& p : agreeing) {
      lo = {std::min<double>(lo.x, p.x), std::min<double>(lo.y, p.y)};
      hi = {std::max<double>(hi.x, p.x), std::max<double>(hi.y, p.y)};
    }
    v.inlierBox = {lo, hi};
  }
  if (v.inliers < options.minInliers) return reject("too few consistent");
  if (v.inliers < options.minConsistentShare * v.fitted) return reject("consistent share too low");
  double w = target.width, hh = target.height;
  const double corners[4][2] = {{0, 0}, {w, 0}, {w, hh}, {0, hh}};
  for (int i = 0; i < 4; ++i) {
    const double* m = h.ptr<double>(0);
    double x = corners[i][0], y = corners[i][1];
    double z = m[6] * x + m[7] * y + m[8];
    if (z <= 1e-9) return reject("outline behind the camera");
    v.corners[i] = {(m[0] * x + m[1] * y + m[2]) / z, (m[3] * x + m[4] * y + m[5]) / z};
  }
  if (!plausibleOutline(v.corners, query)) return reject("implausible outline");
  if (v.coverage < options.minCoverage && v.featureShare < options.minFeatureShare) {
    return reject("inliers cover too little of the target");
  }
  return v;
}

}  // namespace reco
