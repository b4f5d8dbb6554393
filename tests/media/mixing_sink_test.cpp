#include "platform/media/mixing_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using platform::MixingSink;

std::vector<float> constant(std::size_t frames, float value) { return std::vector<float>(frames * 2, value); }

TEST(MixingSink, SumsItsInputsClampsAndSilencesMutedOnes) {
  struct Case {
    const char* name;
    float a, b;
    bool muteA;
    float mixed;
    float peak;
  };
  const Case cases[] = {
      {"sum", 0.25f, 0.5f, false, 0.75f, 0.5f},
      {"clamped above", 0.8f, 0.7f, false, 1.0f, 0.8f},
      {"clamped below", -0.8f, -0.7f, false, -1.0f, 0.8f},
      {"cancelling", 0.5f, -0.5f, false, 0.0f, 0.5f},
      {"one muted", 0.9f, 0.25f, true, 0.25f, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixingSink mix(64);
    auto a = mix.addInput();
    auto b = mix.addInput();
    a->setMuted(c.muteA);
    a->push(constant(16, c.a).data(), 16);
    b->push(constant(16, c.b).data(), 16);
    std::vector<float> out(32, 99.0f);
    mix.mix(out.data(), 16);
    for (float v : out) EXPECT_FLOAT_EQ(v, c.mixed);
    EXPECT_EQ(mix.framesReceived(), 32u);
    EXPECT_FLOAT_EQ(mix.peak(), c.peak);
    EXPECT_EQ(mix.framesMixed(), 16u);
  }
}

TEST(MixingSink, AMutedSourceCountsButIsHeardNowhereNotEvenWhatWasQueued) {
  MixingSink mix(64);
  auto input = mix.addInput();
  input->push(constant(8, 0.6f).data(), 8);  // queued before muting
  input->setMuted(true);
  input->push(constant(8, 0.6f).data(), 8);
  std::vector<float> out(32);
  mix.mix(out.data(), 16);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(mix.framesReceived(), 16u);

  mix.resetStats();
  input->push(constant(8, 0.6f).data(), 8);
  EXPECT_EQ(mix.peak(), 0.0f);
  EXPECT_TRUE(input->muted());
  input->setMuted(false);
  input->push(constant(8, 0.6f).data(), 8);
  EXPECT_FLOAT_EQ(mix.peak(), 0.6f);
}

TEST(MixingSink, ShortInputsAddSilenceAndFullOnesDropTheOldest) {
  MixingSink mix(4);
  auto input = mix.addInput();
  std::vector<float> ramp;
  for (int f = 1; f <= 6; ++f) ramp.insert(ramp.end(), {f * 0.1f, -f * 0.1f});
  input->push(ramp.data(), 6);
  EXPECT_EQ(input->bufferedFrames(), 4u);
  EXPECT_EQ(mix.framesDropped(), 2u);
  std::vector<float> out(12, 99.0f);
  mix.mix(out.data(), 6);
  const std::vector<float> expected = {0.3f, -0.3f, 0.4f, -0.4f, 0.5f, -0.5f, 0.6f, -0.6f, 0, 0, 0, 0};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

  // One push longer than the buffer keeps its newest part.
  input->push(ramp.data(), 6);
  mix.mix(out.data(), 1);
  EXPECT_FLOAT_EQ(out[0], 0.3f);

  // discard() takes frames without output, as a headless run does.
  mix.discard(10);
  EXPECT_EQ(input->bufferedFrames(), 0u);
}

// A device pulls on its own clock while sources push once per frame; an input that ran dry gathers
// a little before it plays on, instead of clicking in and out on every frame's jitter.
TEST(MixingSink, AnInputThatRanDryGathersStartFramesButATailStillPlays) {
  MixingSink mix(64, 8);
  auto input = mix.addInput();
  std::vector<float> out(16);
  input->push(constant(8, 0.5f).data(), 8);
  mix.mix(out.data(), 4);
  EXPECT_FLOAT_EQ(out[0], 0.5f) << "enough frames play at once";
  mix.mix(out.data(), 8);  // takes the last 4 and runs dry
  EXPECT_FLOAT_EQ(out[6], 0.5f);
  EXPECT_EQ(out[8], 0.0f);

  input->push(constant(3, 0.25f).data(), 3);
  mix.mix(out.data(), 2);
  EXPECT_EQ(out[0], 0.0f) << "a dry input played before it had gathered";
  mix.mix(out.data(), 2);
  EXPECT_EQ(out[0], 0.0f);
  mix.mix(out.data(), 4);  // the third call plays what there is: a tail is not held forever
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[5], 0.25f);
  EXPECT_EQ(out[6], 0.0f);
  EXPECT_EQ(input->bufferedFrames(), 0u);
}

TEST(MixingSink, SamplesThatAreNotNumbersBecomeSilence) {
  MixingSink mix(8);
  auto input = mix.addInput();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f, -0.5f};
  input->push(bad, 2);
  std::vector<float> out(4);
  mix.mix(out.data(), 2);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
  EXPECT_FLOAT_EQ(mix.peak(), 0.5f);
}

TEST(MixingSink, InputsAndTheMixerMayEndInAnyOrder) {
  auto mix = std::make_unique<MixingSink>(8);
  auto first = mix->addInput();
  {
    auto second = mix->addInput();
    EXPECT_EQ(mix->inputCount(), 2u);
  }
  EXPECT_EQ(mix->inputCount(), 1u);
  mix.reset();
  first->push(constant(4, 0.1f).data(), 4);  // a source that outlives the mixer pushes into nothing harmful
  EXPECT_EQ(first->bufferedFrames(), 4u);
}

}  // namespace
