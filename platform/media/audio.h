// Sound of the app: one mix that every audio source and video player feeds, and decoded clips.
//
//   auto clip = platform::AudioClip::decode(wavBytes, "tone.wav", &why);
//   source->clip = clip; source->play();
//   platform::audio::install(engine, platform::audio::makeHeadlessBackend());  // taken each frame, unheard
//   platform::audio::install(engine, platform::audio::makeDesktopBackend());   // the default sound device (SDL)
//
// The mix runs at 48 kHz, float stereo. It is a service of the current engine (each engine mixes
// its own sources); an engine that was given none gets the headless one on first use. The
// desktop backend's device thread is handed the mix when it opens, and never looks it up.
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

// Where the mix goes.
class Backend {
 public:
  virtual ~Backend() = default;
  // Starts playing `mix`; false when nothing takes it (no device): the engine then takes the
  // mix on its clock and discards it, so that sources neither stall nor pile up.
  virtual bool open(std::shared_ptr<MixingSink> mix) = 0;
};
// No device: the mix is taken each frame on the engine's clock and discarded.
std::unique_ptr<Backend> makeHeadlessBackend();
// The default sound device through SDL; says so in the log when there is none.
std::unique_ptr<Backend> makeDesktopBackend();

// Installs the sound service with this backend into the engine; false when the backend plays on
// no device (always for the headless one).
bool install(Engine& engine, std::unique_ptr<Backend> backend);

// The current engine's mix.
MixingSink& mixer();
}  // namespace audio

}  // namespace platform
