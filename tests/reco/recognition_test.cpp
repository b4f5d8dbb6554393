// Recognition of synthetic camera views among distractors, in both index modes.
#include <gtest/gtest.h>

#include <cmath>

#include "reco/recognizer.h"
#include "reco/views.h"
#include "tests/support/temp_dir.h"
#include "tests/reco/corpus.h"

namespace {

// The corpus is built once and shared by the whole suite, so a test may read it but must not
// change its folder, or the tests after it would see other targets.
class Recognition : public ::testing::Test {
 protected:
  // The folder comes first because the corpus is written into it; teardown goes the other way
  // round.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("qiro-reco");
    corpus_ = new recotest::Corpus(recotest::buildCorpus(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete corpus_;
    delete dir_;
  }
  static testsupport::TempDir* dir_;
  static recotest::Corpus* corpus_;
};
testsupport::TempDir* Recognition::dir_ = nullptr;
recotest::Corpus* Recognition::corpus_ = nullptr;

// The largest distance between corners of the same index, so the order of the corners counts as
// well as their place. If three corners agree and the fourth is off by 5 across and 12 down, the
// result is 13.
double cornerError(const std::array<reco::Point, 4>& a, const std::array<reco::Point, 4>& b) {
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
  return worst;
}

// The target number picks the picture from the corpus and also gives the expected id and name: 3
// stands for "t3" and "print-3".
struct ViewCase {
  const char* name;
  int target;
  reco::ViewParams params;
};

TEST_F(Recognition, EveryTargetIsAddedWithItsOwnId) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(corpus_->ids[i], "t" + std::to_string(i));
}

TEST_F(Recognition, ViewsNameTheirTargetWithItsOutline) {
  // Fields that a case leaves out keep the defaults of ViewParams, so each case shows only what it
  // changes.
  const ViewCase cases[] = {
      {"face on", 0, {.scale = 0.6}},
      {"tilted 40 degrees", 3, {.tiltDeg = 40, .tiltAxisDeg = 20, .scale = 0.6}},
      {"rolled and off centre", 5, {.rollDeg = 70, .scale = 0.5, .offsetX = 0.1}},
      {"small", 2, {.scale = 0.35}},
      {"blurred and noisy", 6, {.scale = 0.6, .blurSigma = 1.2, .noiseSigma = 6}},
      {"dark", 1, {.scale = 0.6, .light = 0.6}},
      {"a fifth hidden", 7, {.tiltDeg = 20, .scale = 0.6, .occlusion = 0.2}},
      {"low JPEG quality", 4, {.scale = 0.5, .jpegQuality = 40}},
  };
  reco::Recognizer recognizer(corpus_->dir.string(), {.pollSeconds = 0});
  ASSERT_EQ(recognizer.targetCount(), 8u);
  // Each view gets its own seed, counted up in the order of the cases. A case put in the middle
  // therefore changes the seeds of those after it, so add new ones at the end.
  std::uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = reco::renderView(corpus_->pictures[c.target], c.params, seed++);
    auto reply = recognizer.query(view.bytes);
    // The assertion ends the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(reply.results.empty());
    const auto& best = reply.results.front();
    EXPECT_EQ(best.id, "t" + std::to_string(c.target));
    EXPECT_EQ(best.name, "print-" + std::to_string(c.target));
    // Judged by the worst corner: one corner 12 pixels off fails the case even when the other
    // three are exact.
    EXPECT_LT(cornerError(best.corners, view.corners), 12.0);
    EXPECT_GT(best.score, 0.5);
  }
}

TEST_F(Recognition, FramesWithoutATargetNameNone) {
  reco::Recognizer recognizer(corpus_->dir.string(), {.pollSeconds = 0});
  for (std::uint32_t seed = 500; seed < 512; ++seed) {
    auto frame = reco::syntheticBackground(seed, 640, 480);
    EXPECT_TRUE(recognizer.query(reco::encodeJpeg(frame, 85)).results.empty()) << "background " << seed;
    // Another print that was never registered is no target either.
    auto stranger = reco::renderView(reco::syntheticPicture(seed, 400, 400), {.scale = 0.6}, seed);
    EXPECT_TRUE(recognizer.query(stranger.bytes).results.empty()) << "unregistered print " << seed;
  }
}

// Only the best id has to agree between the two modes; scores and corners are not compared.
TEST_F(Recognition, ExhaustiveSearchAgreesWithTheIndex) {
  reco::Recognizer indexed(corpus_->dir.string(), {.mode = reco::IndexMode::inverted, .pollSeconds = 0});
  reco::Recognizer exhaustive(corpus_->dir.string(), {.mode = reco::IndexMode::exhaustive, .pollSeconds = 0});
  for (int t = 0; t < 8; ++t) {
    auto view = reco::renderView(corpus_->pictures[t], {.tiltDeg = 25, .scale = 0.55}, 900 + t);
    auto a = indexed.query(view.bytes), b = exhaustive.query(view.bytes);
    ASSERT_FALSE(a.results.empty());
    ASSERT_FALSE(b.results.empty());
    EXPECT_EQ(a.results.front().id, b.results.front().id);
  }
}

TEST_F(Recognition, ReplyCarriesMetadataTextOrNull) {
  reco::Recognizer recognizer(corpus_->dir.string(), {.pollSeconds = 0});
  auto withRecord = recognizer.query(reco::renderView(corpus_->pictures[0], {.scale = 0.6}, 3).bytes);
  ASSERT_EQ(withRecord.results.size(), 1u);
  std::string json = reco::replyJson(withRecord);
  // The metadata travels as a JSON string and not as a nested object, which is why its own quotes
  // appear escaped in the reply.
  EXPECT_NE(json.find(R"("metadata":"{\"bundleAndroid\":\"\"}")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("corners":[[)"), std::string::npos) << json;
  auto without = recognizer.query(reco::renderView(corpus_->pictures[1], {.scale = 0.6}, 4).bytes);
  ASSERT_EQ(without.results.size(), 1u);
  EXPECT_NE(reco::replyJson(without).find(R"("metadata":null)"), std::string::npos);
  // A reply without results is still a complete object with an empty list.
  EXPECT_EQ(reco::replyJson({}), R"({"results":[],"ms":0.0})");
}

}  // namespace

// The bench and these tests name a view by its seed: the same seed must give the same frame
// whatever else drew random numbers before (other views, other tests).
TEST(CameraViews, AViewDependsOnItsSeedAlone) {
  auto print = reco::syntheticPicture(5, 320, 240);
  reco::ViewParams p{.tiltDeg = 25, .scale = 0.7, .noiseSigma = 3};
  auto first = reco::renderView(print, p, 11).bytes;
  auto other = reco::renderView(print, p, 12).bytes;  // draws its own noise meanwhile
  // Shows that the seed has an effect at all; without this, a renderer that ignored it would pass
  // the next check.
  EXPECT_NE(other, first);
  EXPECT_EQ(reco::renderView(print, p, 11).bytes, first);
}
