/*
 * Checks the sound device output with SDL drivers chosen through an environment variable, which
 * has to be set before open(): a name SDL doesn't know makes it fail, while the dummy driver needs
 * no hardware. Each test shares a mixer with the output, pushes a tone into one input and reads
 * from the buffered frames or the mixer's counter whether anything was pulled.
 */
#include "platform/media/sdl_audio_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/media/media_test_support.h"

namespace {

using platform::MixingSink;
using platform::SdlAudioOutput;

// Each test runs in its own process under ctest, so choosing the driver here is local to it.
TEST(SdlAudioOutput, WithoutADeviceItSaysSoAndTheMixIsDiscarded) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  media_test::LogCapture log;
  auto mix = std::make_shared<MixingSink>(16);
  SdlAudioOutput output(mix);
  EXPECT_FALSE(output.open());
  EXPECT_FALSE(output.isOpen());
  EXPECT_NE(log.all().find("no audio device"), std::string::npos) << log.all();
  auto input = mix->addInput();
  std::vector<float> tone(64 * 2, 0.25f);
  input->push(tone.data(), 64);
  EXPECT_EQ(input->bufferedFrames(), 16u) << "sound piles up without bound";
  output.close();  // closing what never opened is harmless
}

TEST(SdlAudioOutput, PlaysTheMixOnADeviceUntilClosed) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  media_test::LogCapture log;
  auto mix = std::make_shared<MixingSink>();
  SdlAudioOutput output(mix);
  ASSERT_TRUE(output.open()) << log.all();
  EXPECT_EQ(output.driver(), "dummy");
  auto input = mix->addInput();
  std::vector<float> tone(4800 * 2, 0.25f);
  input->push(tone.data(), 4800);
  EXPECT_TRUE(media_test::waitFor([&] { return input->bufferedFrames() < 4800; })) << "the device never pulled";
  output.close();
  EXPECT_FALSE(output.isOpen());
  // Read after close(), so any later pull by the device would raise the count above it.
  const auto taken = mix->framesMixed();
  input->push(tone.data(), 4800);
  EXPECT_EQ(mix->framesMixed(), taken) << "a closed device still pulls";
  EXPECT_TRUE(output.open()) << "a closed output opens again";
}

}  // namespace
