// Acceptance on frames without any target, against a folder large enough that chance matches
// against some target are common: clutter must never be named, while the views a user
// typically makes of a print are still found.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "reco/features.h"
#include "reco/recognizer.h"
#include "reco/target_store.h"
#include "reco/views.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kTargets = 48;

class Clutter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("qiro-reco-clutter");
    prints_ = new std::vector<reco::GrayPicture>();
    auto store = reco::TargetStore::open(dir_->path());
    std::vector<reco::NewTarget> batch;
    for (int i = 0; i < kTargets; ++i) {
      prints_->push_back(i % 2 ? reco::syntheticPicture(1000 + i, 400, 300) : reco::syntheticPicture(1000 + i, 320, 400));
      batch.push_back({.image = reco::encodePng(prints_->back()), .name = "print-" + std::to_string(i),
                       .id = "t" + std::to_string(i)});
    }
    for (const auto& outcome : store->addMany(batch, false)) ASSERT_TRUE(outcome.added) << outcome.error;
  }
  static void TearDownTestSuite() {
    delete prints_;
    delete dir_;
  }
  static testsupport::TempDir* dir_;
  static std::vector<reco::GrayPicture>* prints_;
};
testsupport::TempDir* Clutter::dir_ = nullptr;
std::vector<reco::GrayPicture>* Clutter::prints_ = nullptr;

TEST_F(Clutter, FramesWithoutATargetAreNeverAccepted) {
  reco::Recognizer recognizer(dir_->path().string(), {.pollSeconds = 0});
  ASSERT_EQ(recognizer.targetCount(), static_cast<std::size_t>(kTargets));
  std::mt19937 rng(7);
  for (int i = 0; i < 80; ++i) {
    std::uint32_t seed = static_cast<std::uint32_t>(rng());
    auto frame = reco::syntheticBackground(seed, 640, 480);
    auto reply = recognizer.query(reco::encodeJpeg(frame, 85));
    EXPECT_TRUE(reply.results.empty()) << "clutter " << seed << " named " << reply.results.front().id << " with "
                                       << reply.results.front().inliers << " inliers";
  }
}

TEST_F(Clutter, TypicalViewsAreStillFound) {
  reco::Recognizer recognizer(dir_->path().string(), {.pollSeconds = 0});
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  int found = 0, wrong = 0;
  constexpr int kViews = 24;
  for (int i = 0; i < kViews; ++i) {
    int target = static_cast<int>(rng() % kTargets);
    // Tilt under 45 degrees, the print at least 0.4 of the frame's width, under 15 % hidden.
    reco::ViewParams p{.tiltDeg = 45 * u(rng), .tiltAxisDeg = 180 * u(rng), .rollDeg = 60 * u(rng) - 30,
                       .scale = 0.4 + 0.6 * u(rng), .blurSigma = 1.5 * u(rng), .noiseSigma = 4 * u(rng),
                       .light = 0.6 + 0.8 * u(rng), .occlusion = 0.15 * u(rng)};
    auto view = reco::renderView((*prints_)[target], p, static_cast<std::uint32_t>(rng()));
    auto reply = recognizer.query(view.bytes);
    if (reply.results.empty()) continue;
    if (reply.results.front().id == "t" + std::to_string(target)) ++found;
    else ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(found, kViews - 1) << "of " << kViews << " typical views";
}

// A scrap of one print (a word, a logo: here the print's busiest 80 px square, 5 % of it) in an
// otherwise unrelated scene. Its matches agree with one homography and locally in orientation and
// size, so only how little of the print they span tells it from the print itself.
reco::GrayPicture sceneWithScrap(const reco::GrayPicture& print, std::uint32_t seed) {
  constexpr int kSide = 80;
  auto features = reco::extractFeatures(print, reco::kTargetFeatures);
  int bestX = 0, bestY = 0, bestCount = -1;
  for (int y = 0; y + kSide <= print.height; y += 8) {
    for (int x = 0; x + kSide <= print.width; x += 8) {
      int count = 0;
      for (const auto& k : features.keypoints) count += k.x >= x + 8 && k.x < x + kSide - 8 && k.y >= y + 8 && k.y < y + kSide - 8;
      if (count > bestCount) {
        bestCount = count;
        bestX = x;
        bestY = y;
      }
    }
  }
  auto scene = reco::syntheticBackground(seed, 640, 480);
  int left = 120 + static_cast<int>(seed % 300), top = 100 + static_cast<int>((seed / 300) % 200);
  for (int y = 0; y < kSide; ++y) {
    std::copy_n(&print.pixels[static_cast<std::size_t>(bestY + y) * print.width + bestX], kSide,
                &scene.pixels[static_cast<std::size_t>(top + y) * scene.width + left]);
  }
  return scene;
}

TEST_F(Clutter, AScrapOfAPrintInTheSceneIsNotThePrint) {
  reco::Recognizer recognizer(dir_->path().string(), {.pollSeconds = 0});
  reco::VerifyOptions spreadIgnored;
  spreadIgnored.minCoverage = 0;
  int passOtherChecks = 0;
  constexpr int kScenes = 8;
  for (int i = 0; i < kScenes; ++i) {
    const auto& print = (*prints_)[i * 5];
    auto scene = sceneWithScrap(print, 1234567u * (i + 1));
    auto reply = recognizer.query(reco::encodeJpeg(scene, 90));
    EXPECT_TRUE(reply.results.empty()) << "a scrap of t" << i * 5 << " named " << reply.results.front().id << " with "
                                       << reply.results.front().inliers << " inliers";
    auto query = reco::extractQueryFeatures(scene);
    auto target = reco::extractFeatures(print, reco::kTargetFeatures);
    auto strict = reco::examineCandidate(query, target, {});
    auto loose = reco::examineCandidate(query, target, spreadIgnored);
    EXPECT_NE(strict.rejected, nullptr) << "scrap of t" << i * 5 << ": " << strict.inliers << " inliers over "
                                        << strict.coverage << " of the print";
    if (!loose.rejected) ++passOtherChecks;
  }
  // The fixture has teeth: without the spread check most scraps pass for their print.
  EXPECT_GE(passOtherChecks, kScenes / 2);
}

// A print whose detail sits in one corner of a plain ground (a logo on a blank card): its true
// matches span little of its area but most of its keypoints, and it is still found.
TEST(CornerDetail, APrintWithItsDetailInOneCornerIsStillFound) {
  testsupport::TempDir dir("qiro-reco-corner");
  auto detail = reco::syntheticPicture(777, 320, 400);
  reco::GrayPicture card{320, 400, std::vector<std::uint8_t>(320 * 400)};
  for (int y = 0; y < card.height; ++y) {
    for (int x = 0; x < card.width; ++x) {
      bool inDetail = x >= 16 && x < 16 + 88 && y >= 16 && y < 16 + 88;
      card.pixels[y * card.width + x] = inDetail ? detail.pixels[y * detail.width + x] : static_cast<std::uint8_t>(200 - y / 8);
    }
  }
  {
    auto store = reco::TargetStore::open(dir.path());
    std::vector<reco::NewTarget> batch{{.image = reco::encodePng(card), .name = "card", .id = "card"}};
    for (int i = 0; i < 6; ++i) {
      batch.push_back({.image = reco::encodePng(reco::syntheticPicture(3000 + i, 400, 300)), .name = "p" + std::to_string(i),
                       .id = "p" + std::to_string(i)});
    }
    for (const auto& outcome : store->addMany(batch, false)) ASSERT_TRUE(outcome.added) << outcome.error;
  }
  reco::Recognizer recognizer(dir.path().string(), {.pollSeconds = 0});
  auto target = reco::extractFeatures(card, reco::kTargetFeatures);
  reco::VerifyOptions areaOnly;
  areaOnly.minFeatureShare = 2;  // never enough: the area alone decides
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  int found = 0, areaAlone = 0;
  constexpr int kViews = 6;
  for (int i = 0; i < kViews; ++i) {
    reco::ViewParams p{.tiltDeg = 30 * u(rng), .tiltAxisDeg = 180 * u(rng), .rollDeg = 40 * u(rng) - 20,
                       .scale = 0.6 + 0.3 * u(rng), .blurSigma = u(rng), .noiseSigma = 2 * u(rng)};
    auto view = reco::renderView(card, p, static_cast<std::uint32_t>(rng()));
    auto reply = recognizer.query(view.bytes);
    found += !reply.results.empty() && reply.results.front().id == "card";
    auto query = reco::extractQueryFeatures(view.gray);
    areaAlone += !reco::examineCandidate(query, target, areaOnly).rejected;
  }
  EXPECT_GE(found, kViews - 1) << "of " << kViews << " views of the card";
  // The fixture has teeth: judged by the area its matches span, the card would be missed.
  EXPECT_LE(areaAlone, kViews / 2);
}

}  // namespace
