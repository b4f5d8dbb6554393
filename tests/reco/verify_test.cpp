// Geometric verification on keypoints laid out by hand: a target, and a query in which some of
// its keypoints reappear where a known similarity carries them. What the first, unambiguous
// matches fall short of is what the second look (matching where the homography predicts) must
// make up, and only that: chance matches, turned keypoints and a speck of the target stay out.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "reco/verify.h"
#include "tests/reco/descriptor_noise.h"

namespace {

using reco_test::noisy;
using reco_test::randomDescriptor;

struct SceneLayout {
  const char* name;
  int unique = 0;     // target keypoints with a descriptor of their own, seen in the query
  int repeated = 0;   // pairs of target keypoints with one descriptor between them (a repeated
                      // detail), both seen: the ratio test inside the target turns them down
  int chance = 0;     // query keypoints that carry some target descriptor at a random place
  double turnDeg = 0; // how the query is turned against the target
  int flips = 6;      // bits by which a seen keypoint's descriptor differs from the target's
  int repeatedFlips = 6;
  bool repeatedTurned = false;  // the repeated details turned by 90 degrees against the rest
  double speck = 0;   // > 0: the keypoints seen all lie in a square of this side in the target
  bool accepted = false;
  int minInliers = 0;  // when accepted
};

constexpr int kTargetW = 400, kTargetH = 300, kQueryW = 640, kQueryH = 480;

struct Scene {
  reco::Features target, query;
  double turn = 0, scale = 0.9, tx = 0, ty = 0;
  reco::Point map(double x, double y) const {
    double c = std::cos(turn), s = std::sin(turn);
    return {scale * (c * x - s * y) + tx, scale * (s * x + c * y) + ty};
  }
};

Scene makeScene(const SceneLayout& layout, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Scene sc;
  sc.turn = layout.turnDeg * M_PI / 180;
  // The target's centre at the query's centre.
  auto centre = sc.map(kTargetW / 2.0, kTargetH / 2.0);
  sc.tx = kQueryW / 2.0 - centre.x;
  sc.ty = kQueryH / 2.0 - centre.y;
  sc.target.width = kTargetW;
  sc.target.height = kTargetH;
  sc.query.width = kQueryW;
  sc.query.height = kQueryH;
  auto addTarget = [&](double x, double y, const reco::Descriptor& d) {
    float size = static_cast<float>(31 * std::pow(1.2, static_cast<int>(rng() % 4)));
    sc.target.keypoints.push_back({static_cast<float>(x), static_cast<float>(y), size, static_cast<float>(360 * u(rng)), 0, 1});
    sc.target.descriptors.push_back(d);
  };
  auto addQuery = [&](const reco::Point& p, float size, float angle, const reco::Descriptor& d) {
    sc.query.keypoints.push_back({static_cast<float>(p.x), static_cast<float>(p.y), size, std::fmod(angle + 720.0f, 360.0f), 0, 1});
    sc.query.descriptors.push_back(d);
  };
  auto seen = [&](std::size_t ti, int flips, double extraTurn) {
    const auto& k = sc.target.keypoints[ti];
    auto p = sc.map(k.x, k.y);
    p.x += u(rng) - 0.5;
    p.y += u(rng) - 0.5;
    addQuery(p, static_cast<float>(k.size * sc.scale), static_cast<float>(k.angle + layout.turnDeg + extraTurn),
             noisy(sc.target.descriptors[ti], flips, rng));
  };
  auto place = [&](const reco::Descriptor& d) {
    if (layout.speck > 0) addTarget(40 + layout.speck * u(rng), 40 + layout.speck * u(rng), d);
    else addTarget(kTargetW * u(rng), kTargetH * u(rng), d);
  };
  for (int i = 0; i < layout.unique; ++i) place(randomDescriptor(rng));
  for (int i = 0; i < layout.repeated; ++i) {
    auto d = randomDescriptor(rng);
    place(d);
    place(d);
  }
  // Keypoints of the target the query does not show (detail lost to blur or distance).
  for (int i = 0; i < 150; ++i) addTarget(kTargetW * u(rng), kTargetH * u(rng), randomDescriptor(rng));
  for (int i = 0; i < layout.unique; ++i) seen(i, layout.flips, 0);
  for (int i = 0; i < 2 * layout.repeated; ++i) seen(layout.unique + i, layout.repeatedFlips, layout.repeatedTurned ? 90 : 0);
  for (int i = 0; i < layout.chance; ++i) {
    std::size_t ti = rng() % sc.target.size();
    addQuery({kQueryW * u(rng), kQueryH * u(rng)}, sc.target.keypoints[ti].size, static_cast<float>(360 * u(rng)),
             noisy(sc.target.descriptors[ti], layout.flips, rng));
  }
  // Clutter: query keypoints that belong to nothing in the target.
  for (int i = 0; i < 300; ++i) addQuery({kQueryW * u(rng), kQueryH * u(rng)}, 31, static_cast<float>(360 * u(rng)), randomDescriptor(rng));
  return sc;
}

TEST(Verification, TheSecondLookTakesWhatTheHomographyPredictsAndNothingElse) {
  const SceneLayout cases[] = {
      {.name = "plenty of unambiguous matches", .unique = 60, .accepted = true, .minInliers = 50},
      {.name = "a repeated detail, found where the first matches say", .unique = 10, .repeated = 30, .accepted = true,
       .minInliers = 60},
      {.name = "the same, turned half round", .unique = 10, .repeated = 30, .turnDeg = 175, .accepted = true, .minInliers = 60},
      {.name = "too few first matches to trust a homography", .unique = 5, .repeated = 30},
      // What the second look finds names the print only with some to spare over the usual floor.
      {.name = "a second look that finds 18", .unique = 10, .repeated = 4},
      {.name = "a second look that finds 24", .unique = 10, .repeated = 7, .accepted = true, .minInliers = 22},
      {.name = "predicted keypoints turned against the rest", .unique = 10, .repeated = 30, .repeatedTurned = true},
      {.name = "predicted keypoints too unlike the target's", .unique = 10, .repeated = 30, .repeatedFlips = 120},
      // A sprite on a plain ground: most of its keypoints in a speck of its area.
      {.name = "the matches in a speck of the target", .unique = 10, .repeated = 30, .speck = 30},
  };
  for (const auto& layout : cases) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      Scene sc = makeScene(layout, seed);
      reco::Verified v = reco::examineCandidate(sc.query, sc.target, {});
      std::string label = std::string(layout.name) + ", seed " + std::to_string(seed) + ": " +
                          (v.rejected ? v.rejected : "accepted") + " with " + std::to_string(v.inliers) + " inliers of " +
                          std::to_string(v.matches) + " matches";
      EXPECT_EQ(v.rejected == nullptr, layout.accepted) << label;
      if (!layout.accepted || v.rejected) continue;
      EXPECT_GE(v.inliers, layout.minInliers) << label;
      const double corners[4][2] = {{0, 0}, {kTargetW, 0}, {kTargetW, kTargetH}, {0, kTargetH}};
      for (int i = 0; i < 4; ++i) {
        auto want = sc.map(corners[i][0], corners[i][1]);
        EXPECT_NEAR(v.corners[i].x, want.x, 3) << label << ", corner " << i;
        EXPECT_NEAR(v.corners[i].y, want.y, 3) << label << ", corner " << i;
      }
    }
  }
}

// The second look is what finds these: without it the same scenes are turned down.
TEST(Verification, WithoutTheSecondLookARepeatedDetailIsMissed) {
  reco::VerifyOptions firstLookOnly;
  firstLookOnly.guidedSeedInliers = 0;
  SceneLayout layout{.name = "repeated", .unique = 10, .repeated = 30};
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    Scene sc = makeScene(layout, seed);
    EXPECT_NE(reco::examineCandidate(sc.query, sc.target, firstLookOnly).rejected, nullptr) << "seed " << seed;
    EXPECT_EQ(reco::examineCandidate(sc.query, sc.target, {}).rejected, nullptr) << "seed " << seed;
  }
}

// True matches that are a small share of many chance ones: a homography over all of them is
// rarely found in the rounds allowed, over those that turn the way most of them do it is. The
// turn is taken round the circle, so a print turned by a few degrees either side of zero
// (keypoint angles on both sides of 0/360) keeps its true matches together.
TEST(Verification, TrueMatchesAmongManyChanceOnesAreFoundAtAnyTurn) {
  for (double turn : {0.0, 4.0, 356.0, 90.0, 181.0}) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      SceneLayout layout{.name = "chance", .unique = 24, .chance = 160, .turnDeg = turn};
      Scene sc = makeScene(layout, seed);
      reco::Verified v = reco::examineCandidate(sc.query, sc.target, {});
      EXPECT_EQ(v.rejected, nullptr) << "turn " << turn << ", seed " << seed << ": " << v.rejected << " with "
                                     << v.inliers << " inliers of " << v.matches << " matches";
      if (!v.rejected) {
        EXPECT_GE(v.inliers, 20) << "turn " << turn << ", seed " << seed;
      }
    }
  }
}

}  // namespace
