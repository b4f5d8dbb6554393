// Target features from simulated views: the views' geometry, and the views of a print that
// only those features find.
#include <gtest/gtest.h>

#include <cmath>

#include "reco/features.h"
#include "reco/verify.h"
#include "reco/views.h"

namespace {

// Dark ground with small bright blobs on a grid: each blob's centroid in a simulated view must
// sit where the view's map puts the blob's centre.
reco::GrayPicture blobs(int width, int height, std::vector<reco::Point>& centres) {
  reco::GrayPicture p;
  p.width = width;
  p.height = height;
  std::vector<double> v(static_cast<std::size_t>(width) * height, 10.0);
  for (int gy = 0; gy < 4; ++gy) {
    for (int gx = 0; gx < 5; ++gx) {
      // Off the pixel grid, so a half-pixel slip in the map shows.
      reco::Point c{50 + gx * 75 + 0.3 * gx, 45 + gy * 70 + 0.25 * gy};
      centres.push_back(c);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          double d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
          if (d2 < 144) v[y * width + x] += 230 * std::exp(-d2 / (2 * 2.5 * 2.5));
        }
      }
    }
  }
  p.pixels.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(std::min(255.0, v[i]));
  return p;
}

TEST(SimulatedViews, MapPicturePointsToWhereTheViewShowsThem) {
  std::vector<reco::Point> centres;
  auto picture = blobs(400, 300, centres);
  const reco::SimulatedView views[] = {
      {2.0, 0, 1.0, 0}, {2.0, 45, 1.0, 0}, {2.0, 90, 1.0, 0}, {2.0, 135, 1.0, 0},
      {1.0, 0, 2.0, 0}, {1.5, 30, 1.5, 0},
  };
  for (const auto& view : views) {
    SCOPED_TRACE("squeeze " + std::to_string(view.squeeze) + " at " + std::to_string(view.directionDeg) +
                 " deg, shrink " + std::to_string(view.shrink));
    auto sim = reco::simulateView(picture, view);
    ASSERT_GT(sim.picture.width, 0);
    const double* m = sim.m;
    // The map's linear part squeezes by the squeeze and shrink: its determinant says so.
    EXPECT_NEAR(std::abs(m[0] * m[4] - m[1] * m[3]), 1.0 / (view.squeeze * view.shrink * view.shrink), 0.02);
    for (const auto& c : centres) {
      double u = m[0] * c.x + m[1] * c.y + m[2], v = m[3] * c.x + m[4] * c.y + m[5];
      ASSERT_GT(u, 8);
      ASSERT_GT(v, 8);
      ASSERT_LT(u, sim.picture.width - 9);
      ASSERT_LT(v, sim.picture.height - 9);
      double sum = 0, sx = 0, sy = 0;
      for (int y = static_cast<int>(v) - 7; y <= static_cast<int>(v) + 7; ++y) {
        for (int x = static_cast<int>(u) - 7; x <= static_cast<int>(u) + 7; ++x) {
          double w = std::max(0.0, sim.picture.pixels[y * sim.picture.width + x] - 10.0);
          sum += w;
          sx += w * x;
          sy += w * y;
        }
      }
      ASSERT_GT(sum, 0);
      EXPECT_NEAR(sx / sum, u, 0.3);
      EXPECT_NEAR(sy / sum, v, 0.3);
    }
  }
}

TEST(SimulatedViews, TooSmallAViewIsLeftOut) {
  std::vector<reco::Point> centres;
  auto picture = blobs(400, 300, centres);
  EXPECT_EQ(reco::simulateView(picture, {1.0, 0, 8.0, 0}).picture.width, 0);  // 50 x 37
}

TEST(TargetFeatures, AreThePlainOnesFirstThenBoundedAndInsideThePicture) {
  auto print = reco::syntheticPicture(31, 480, 360);
  auto options = reco::defaultTargetFeatureOptions();
  auto plain = reco::extractPlainTargetFeatures(print, options);
  auto all = reco::extractTargetFeatures(print, options);
  ASSERT_GT(all.size(), plain.size());
  EXPECT_LE(static_cast<int>(all.size()), options.maxTotal);
  EXPECT_EQ(all.keypoints.size(), all.descriptors.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(all.keypoints[i].x, plain.keypoints[i].x);
    EXPECT_EQ(all.descriptors[i], plain.descriptors[i]);
  }
  for (const auto& k : all.keypoints) {
    EXPECT_GE(k.x, -0.5);
    EXPECT_GE(k.y, -0.5);
    EXPECT_LE(k.x, print.width - 0.5);
    EXPECT_LE(k.y, print.height - 0.5);
    EXPECT_GT(k.size, 0);
  }
  options.maxTotal = static_cast<int>(plain.size()) + 100;
  auto bounded = reco::extractTargetFeatures(print, options).size();
  EXPECT_GT(bounded, plain.size());
  EXPECT_LE(bounded, plain.size() + 100);
}

double cornerError(const std::array<reco::Point, 4>& a, const std::array<reco::Point, 4>& b) {
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
  return worst;
}

// Steep and small views: the simulated views' keypoints must come back with the position,
// orientation and size that verification holds the query's keypoints to, or they would not be
// counted; a wrong map would leave the views no better off than with the plain features.
TEST(TargetFeatures, SteepAndSmallViewsThePlainFeaturesMissAreVerified) {
  int plainFound = 0, allFound = 0, views = 0;
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    auto print = seed % 2 ? reco::syntheticPicture(200 + seed, 400, 300) : reco::syntheticPicture(200 + seed, 320, 400);
    // Against the plain features as many as the simulated views add: more of the same would
    // find more too, and that is not what is tested.
    auto options = reco::defaultTargetFeatureOptions();
    auto all = reco::extractTargetFeatures(print, options);
    auto plain = reco::extractFeatures(print, static_cast<int>(all.size()));
    for (double tilt : {58.0, 62.0}) {
      reco::ViewParams params{.tiltDeg = tilt, .tiltAxisDeg = 30.0 * seed, .rollDeg = 15.0 * seed, .scale = 0.45,
                              .blurSigma = 0.8, .noiseSigma = 3};
      auto view = reco::renderView(print, params, 900 + seed);
      auto query = reco::extractQueryFeatures(view.gray);
      ++views;
      auto p = reco::verifyCandidate(query, plain, {});
      auto a = reco::verifyCandidate(query, all, {});
      // Found: the outline where the print is (a homography from a few matches on one side of
      // a steep view may still put the far corners some way off; that is not counted).
      if (p && cornerError(p->corners, view.corners) < 15) ++plainFound;
      if (a && cornerError(a->corners, view.corners) < 15) ++allFound;
    }
  }
  // With 1,500 query keypoints the plain features find about half of these views; the simulated
  // ones must add clearly more than chance does (a wrong map adds none).
  EXPECT_GE(allFound, plainFound + views / 6) << allFound << " against " << plainFound << " of " << views;
}

}  // namespace
