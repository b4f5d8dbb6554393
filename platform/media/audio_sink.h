// Where decoded sound goes: a push interface for interleaved float stereo at 48 kHz.
//
//   class Recorder : public platform::AudioSink {
//     void push(const float* samples, std::size_t frames) override { ... }  // 2 * frames floats
//   };
//   options.audio = std::make_shared<Recorder>();   // a VideoDecoder pushes its sound here
//
// Producers push on the frame loop thread, at the pace of their playback clock: a source pushes
// the samples that belong to the stretch of time it just played, so a paused source pushes
// nothing and the consumer never has to know about clocks. Samples are in [-1, 1]; a frame is one
// left and one right sample. Implementations copy what they need before push returns.
#pragma once

#include <cstddef>

namespace platform {

inline constexpr int kAudioSampleRate = 48000;
inline constexpr int kAudioChannels = 2;

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void push(const float* samples, std::size_t frames) = 0;
};

}  // namespace platform
