// Sound of the app: one mix that every audio source and video player feeds, and decoded clips.
//
//   auto clip = platform::AudioClip::decode(wavBytes, "tone.wav", &why);
//   source->clip = clip; source->play();
//   platform::audio::installHeadless(engine);  // the runner: takes the mix each frame, no device
//   platform::audio::installDevice(engine);    // the desktop: the default sound device (SDL)
//
// The mix runs at 48 kHz, float stereo.
#pragma once

#include "platform/media/mixing_sink.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {
class Engine;

struct AudioClip {
  std::string name;
  std::vector<float> samples;  // interleaved stereo at 48 kHz
  std::size_t frames() const { return samples.size() / 2; }
  double seconds() const { return static_cast<double>(frames()) / kAudioSampleRate; }
  // WAV (PCM 8/16/24/32-bit or 32-bit float, any rate, mono or stereo). Null with a reason for
  // anything else; sizes are checked before anything is allocated.
  static std::shared_ptr<AudioClip> decode(std::span<const std::uint8_t> bytes, const std::string& name,
                                           std::string* error);
};

namespace audio {
MixingSink& mixer();
std::shared_ptr<MixingSink> sharedMixer();
void installHeadless(Engine& engine);
// False (logged) when there is no sound device; the mix is then discarded as headless.
bool installDevice(Engine& engine);
}  // namespace audio

}  // namespace platform
