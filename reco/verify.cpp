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

namespace {

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;  // target keypoint, query keypoint

// Pixel tolerances are set for a 640-px query; a larger one scales them.
double workScaleOf(const Features& query) { return std::max(1.0, std::max(query.width, query.height) / 640.0); }

// What one homography makes of a set of matches: the outcome of every check, and the
// homography itself (empty when none was found).
struct Fit {
  Verified v;
  cv::Mat h;
};

Fit fitMatches(const Features& query, const Features& target, const Pairs& pairs, const VerifyOptions& options,
               int minMatches, int rounds) {
  Fit f;
  Verified& v = f.v;
  auto reject = [&f](const char* why) {
    f.v.rejected = why;
    return f;
  };
  std::vector<cv::Point2f> from, to;
  from.reserve(pairs.size());
  to.reserve(pairs.size());
  for (auto [ti, qi] : pairs) {
    from.emplace_back(target.keypoints[ti].x, target.keypoints[ti].y);
    to.emplace_back(query.keypoints[qi].x, query.keypoints[qi].y);
  }
  v.matches = static_cast<int>(pairs.size());
  if (v.matches < std::max(4, minMatches)) return reject("too few matches");
  double workScale = workScaleOf(query);
  cv::Mat mask;
  cv::Mat h = cv::findHomography(from, to, cv::USAC_DEFAULT, options.reprojectionPx * workScale, mask,
                                 rounds, 0.995);
  if (h.empty()) return reject("no homography");
  f.h = h;
  v.fitted = cv::countNonZero(mask);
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
  if (v.fitted < options.minInliers) return reject("too few fitted");
  if (v.inliers < options.minInliers) return reject("too few consistent");
  if (v.inliers < options.minConsistentShare * v.fitted) return reject("consistent share too low");
  double w = target.width, hh = target.height;
  const double corners[4][2] = {{0, 0}, {w, 0}, {w, hh}, {0, hh}};
  for (int i = 0; i < 4; ++i) {
    double x = corners[i][0], y = corners[i][1];
    double z = hm[6] * x + hm[7] * y + hm[8];
    if (z <= 1e-9) return reject("outline behind the camera");
    v.corners[i] = {(hm[0] * x + hm[1] * y + hm[2]) / z, (hm[3] * x + hm[4] * y + hm[5]) / z};
  }
  if (!plausibleOutline(v.corners, query)) return reject("implausible outline");
  bool spread = v.inliers >= options.fewInliers
                    ? v.coverage >= options.minCoverage || v.featureShare >= options.minFeatureShare
                    : v.coverage >= options.fewInliersMinCoverage;
  if (!spread) return reject("inliers cover too little of the target");
  return f;
}

// The matches that turn the query keypoint from the target's by about the angle most of them
// do. A print keeps one turn across it up to a few tens of degrees of perspective; chance
// matches spread over the whole circle, so among a few true matches and many chance ones this
// keeps the true ones and a fraction of the rest.
Pairs sameTurn(const Features& query, const Features& target, const Pairs& pairs) {
  constexpr int kBins = 12;  // 30 degrees; the window is three of them
  int hist[kBins] = {};
  std::vector<int> binOf(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    double d = std::fmod(query.keypoints[pairs[i].second].angle - target.keypoints[pairs[i].first].angle, 360.0);
    if (d < 0) d += 360;
    binOf[i] = std::clamp(static_cast<int>(d / 360.0 * kBins), 0, kBins - 1);
    ++hist[binOf[i]];
  }
  int peak = 0, peakCount = -1;
  for (int b = 0; b < kBins; ++b) {
    int c = hist[(b + kBins - 1) % kBins] + hist[b] + hist[(b + 1) % kBins];
    if (c > peakCount) {
      peakCount = c;
      peak = b;
    }
  }
  Pairs out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    int off = (binOf[i] - peak + kBins) % kBins;
    if (off == 0 || off == 1 || off == kBins - 1) out.push_back(pairs[i]);
  }
  return out;
}

// Matches the homography h predicts: every target keypoint against the query keypoints within
// `radius` of where h carries it that keep the orientation and size h gives them there; one
// query keypoint to the target keypoint nearest to it in descriptor. No ratio test: a detail
// the print repeats is ambiguous by descriptor alone, not once its place is known.
Pairs guidedMatches(const Features& query, const Features& target, const cv::Mat& h, double radius, int maxDistance,
                    const VerifyOptions& options) {
  Pairs out;
  const double* m = h.ptr<double>(0);
  const double cell = radius;
  int cols = static_cast<int>(std::ceil(query.width / cell)) + 1;
  int rows = static_cast<int>(std::ceil(query.height / cell)) + 1;
  std::vector<std::vector<std::uint32_t>> grid(static_cast<std::size_t>(cols) * rows);
  for (std::size_t qi = 0; qi < query.size(); ++qi) {
    int cx = std::clamp(static_cast<int>(query.keypoints[qi].x / cell), 0, cols - 1);
    int cy = std::clamp(static_cast<int>(query.keypoints[qi].y / cell), 0, rows - 1);
    grid[static_cast<std::size_t>(cy) * cols + cx].push_back(static_cast<std::uint32_t>(qi));
  }
  std::vector<int> bestOf(query.size(), 999);
  std::vector<std::size_t> targetOf(query.size(), 0);
  const double r2 = radius * radius;
  for (std::size_t ti = 0; ti < target.size(); ++ti) {
    const Keypoint& tk = target.keypoints[ti];
    double z = m[6] * tk.x + m[7] * tk.y + m[8];
    if (z <= 1e-9) continue;
    double u = (m[0] * tk.x + m[1] * tk.y + m[2]) / z, w = (m[3] * tk.x + m[4] * tk.y + m[5]) / z;
    if (!(u > -radius && w > -radius && u < query.width + radius && w < query.height + radius)) continue;
    int x0 = std::max(0, static_cast<int>((u - radius) / cell)), x1 = std::min(cols - 1, static_cast<int>((u + radius) / cell));
    int y0 = std::max(0, static_cast<int>((w - radius) / cell)), y1 = std::min(rows - 1, static_cast<int>((w + radius) / cell));
    int best = maxDistance + 1;
    std::size_t bestAt = 0;
    for (int cy = y0; cy <= y1; ++cy) {
      for (int cx = x0; cx <= x1; ++cx) {
        for (auto qi : grid[static_cast<std::size_t>(cy) * cols + cx]) {
          const Keypoint& qk = query.keypoints[qi];
          double dx = qk.x - u, dy = qk.y - w;
          if (dx * dx + dy * dy > r2 || !locallyConsistent(m, tk, qk, options)) continue;
          int d = hamming(target.descriptors[ti], query.descriptors[qi]);
          if (d < best) {
            best = d;
            bestAt = qi;
          }
        }
      }
    }
    if (best <= maxDistance && best < bestOf[bestAt]) {
      bestOf[bestAt] = best;
      targetOf[bestAt] = ti;
    }
  }
  for (std::size_t qi = 0; qi < query.size(); ++qi) {
    if (bestOf[qi] != 999) out.emplace_back(targetOf[qi], qi);
  }
  return out;
}

}  // namespace

Verified examineCandidate(const Features& query, const Features& target, const VerifyOptions& options) {
  if (query.size() < 4 || target.size() < 4) {
    Verified v;
    v.rejected = "too few features";
    return v;
  }
  Pairs pairs;
  pairs.reserve(query.size());
  // Query to target, best and second best within the target: the ratio test keeps matches that
  // are unambiguous inside this target.
  for (std::size_t qi = 0; qi < query.size(); ++qi) {
    int best = 999, second = 999;
    std::size_t bestAt = 0;
    nearestTwo(query.descriptors[qi], target.descriptors, best, second, bestAt);
    if (best > kMaxMatchDistance || best >= kRatio * second) continue;
    pairs.emplace_back(bestAt, qi);
  }
  const int seed = options.guidedSeedInliers > 0 ? std::min(options.guidedSeedInliers, options.minInliers) : 0;
  const int matchFloor = seed > 0 ? seed : options.minInliers;
  Fit first = fitMatches(query, target, pairs, options, matchFloor, options.maxRansacRounds);
  if (!first.v.rejected || seed == 0) {
    if (first.v.rejected && first.v.matches < options.minInliers) first.v.rejected = "too few matches";
    return first.v;
  }
  // A few true matches among many chance ones: RANSAC over all of them seldom draws four true
  // ones within its rounds; over those that turn alike it does, in half the rounds (most
  // candidates of a frame without a target come here, and their rounds are the bound).
  if (first.v.inliers < seed && static_cast<int>(pairs.size()) > seed) {
    Pairs turned = sameTurn(query, target, pairs);
    if (turned.size() < pairs.size() && static_cast<int>(turned.size()) >= seed) {
      Fit again = fitMatches(query, target, turned, options, seed, std::max(1, options.maxRansacRounds / 2));
      if (!again.h.empty() && again.v.inliers > first.v.inliers) {
        again.v.matches = first.v.matches;
        first = std::move(again);
        if (!first.v.rejected) return first.v;
      }
    }
  }
  if (first.h.empty() || first.v.inliers < seed) {
    if (first.v.matches < options.minInliers) first.v.rejected = "too few matches";
    return first.v;
  }
  // The second look, from the homography of the few matches that agree: twice, the second time
  // in half the window, around where the refined homography puts them.
  double workScale = workScaleOf(query);
  Fit f = std::move(first);
  for (int round = 0; round < 2; ++round) {
    double radius = options.guidedRadiusPx * workScale / (round + 1);
    Fit next = fitMatches(query, target, guidedMatches(query, target, f.h, radius, options.guidedMaxDistance, options), options,
                          options.minInliers, options.maxRansacRounds);
    if (next.h.empty()) break;
    f = std::move(next);
    // Matches found this way are weaker evidence than unambiguous ones, and a small print on a
    // plain ground (a sprite, a logo) is made of the generic corners chance matches are made
    // of: so what the second look finds must span the target's area, not only its keypoints.
    if (!f.v.rejected && f.v.coverage < options.minCoverage) f.v.rejected = "inliers cover too little of the target";
    // The outline a tracker starts from: a homography over barely the minimum of them is a few
    // pixels off at the print's far corners, and the print is found a moment later anyway.
    if (!f.v.rejected && f.v.inliers < options.guidedMinInliers) f.v.rejected = "too few consistent";
    if (!f.v.rejected) break;
  }
  return f.v;
}

}  // namespace reco
