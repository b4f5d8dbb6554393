// Geometric verification of one candidate target: descriptor matches between the query and the
// target, a homography by RANSAC with a bounded number of rounds, and checks that the outline
// it maps is a plausible view of a flat print.
#pragma once

#include <array>
#include <optional>

#include "reco/features.h"

namespace reco {

struct Point {
  double x = 0;
  double y = 0;
};

struct Verified {
  int inliers = 0;     // matches that fit the homography and agree with it locally
  int matches = 0;
  int fitted = 0;      // matches within the reprojection distance, before the local check
  double coverage = 0; // the inliers' convex hull in the target, as a share of its area
  double featureShare = 0;  // share of the target's keypoints that lie inside that hull
  std::array<Point, 2> inlierBox{};  // the inliers' bounding box in the target (top left, bottom right)
  // The target picture's corners (0,0), (W,0), (W,H), (0,H) in query picture coordinates.
  std::array<Point, 4> corners{};
  // Why the candidate was turned down, or nullptr when it was accepted (see examineCandidate).
  const char* rejected = nullptr;
};

struct VerifyOptions {
  int minInliers = 15;
  int maxRansacRounds = 1000;
  double reprojectionPx = 5.0;  // at the working resolution
  // A keypoint that really is the target's keeps its orientation and size as the homography
  // carries them: within this many degrees, and within this factor of the size.
  double orientationDeg = 30.0;
  double sizeFactor = 2.0;
  // Share of the fitted matches that must agree locally.
  double minConsistentShare = 0.8;
  // How much of the target the agreeing matches must span: their convex hull at least this share
  // of the target's area, or a hull that holds at least minFeatureShare of the target's keypoints
  // (a print whose detail sits in one part of a plain ground). A word or a logo in the same
  // typeface on the print and somewhere in the scene gives fifteen to twenty matches that agree
  // in every other respect, all within a speck of a busy print (at most 2 % of its area, 5 % of
  // its keypoints); the weakest true views seen (steep tilt, small or partly hidden print) span
  // 8 % of the area or more, or 15 % of the keypoints. The busiest twentieth of a print holds up
  // to 14 % of its keypoints (with the simulated views' keypoints and 1,500 query keypoints, a
  // scrap that size matches well enough to pass a lower share). The cost: a close-up that shows
  // less than about a tenth of a busy print is not named.
  double minCoverage = 0.05;
  double minFeatureShare = 0.15;
  // Fewer agreeing matches than this are weak evidence: with 1,500 query keypoints against ten
  // thousand targets, chance lines up fifteen to twenty-three of them over a few per cent of some
  // print now and then (the four target-free frames named in 1,400 at 10,000 targets all did,
  // at 0.3-5.1 % of the print's area). So they must span this share of the area, whatever share
  // of the keypoints they hold; about one true view in a hundred is given up for it (a sprite on
  // a plain ground, seen small).
  int fewInliers = 25;
  double fewInliersMinCoverage = 0.06;
  // A second look for a candidate that falls short: when at least this many of its unambiguous
  // matches agree with one homography (locally, too), the target's keypoints are matched again
  // against the query keypoints near where that homography carries them, and the checks above
  // are made on what that finds. On tiles of real pictures this names about one view in twelve
  // that was missed (a detail the print repeats, blur, a steep tilt), at no false accept more.
  // 0: no second look.
  int guidedSeedInliers = 8;
  double guidedRadiusPx = 15;  // at the working resolution
  int guidedMaxDistance = 64;  // 80 let a chance view of a synthetic print through
  int guidedMinInliers = 20;   // what the second look must find
};

// Target coordinates refer to target.width x target.height, query coordinates to query's.
std::optional<Verified> verifyCandidate(const Features& query, const Features& target, const VerifyOptions& options);
// The same, with what was measured up to the step that turned it down (for diagnostics).
Verified examineCandidate(const Features& query, const Features& target, const VerifyOptions& options);

}  // namespace reco
