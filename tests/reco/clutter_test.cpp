// Acceptance on frames without any target, against a folder large enough that chance matches
// against some target are common: clutter must never be named, while the views a user
// typically makes of a print are still found.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
