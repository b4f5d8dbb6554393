// The audio mix: every sound source pushes into its own Input; the output takes the sum of all.
//
//   auto mix = std::make_shared<platform::MixingSink>();
//   auto input = mix->addInput();        // hand it to a VideoDecoder (Options::audio) or a clip player
//   input->setMuted(true);               // that source is silent from now on; its clock runs on
//   mix->mix(buffer, frames);            // output side: SdlAudioOutput's device callback
//   mix->discard(frames);                // headless output: take the sum and throw it away
//   mix->framesReceived(); mix->peak();  // what the sources delivered, after muting
//
// Details:
// - An input buffers up to `bufferFrames` frames. When nothing takes them (no audio device, or a
//   headless run that never discards) the oldest are dropped, so the newest sound survives and
//   memory stays bounded; framesDropped() counts them.
// - A muted input's samples are zeroed before they reach the mix: they still count as received,
//   with peak 0, so a test can tell "silent" from "never played".
// - The sum is clamped to [-1, 1]. Where an input has fewer frames than asked, it adds silence.
// - `startFrames` smooths a source that pushes once per frame against a device that pulls on its
//   own clock: an input that ran dry is heard again only once it holds startFrames frames (or its
//   sound has waited through two mix() calls, so a short tail still plays). 0 plays at once; the
//   desktop output wants about two device periods (2048 frames).
// - Thread safety: inputs push on the frame loop thread, mix() runs on the audio device's thread;
//   one mutex guards the buffers, held only for copies. Inputs and the mixer may die in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/audio_sink.h"

namespace platform {

class MixingSink {
 public:
  class Input;

  explicit MixingSink(std::size_t bufferFrames = kAudioSampleRate / 2, std::size_t startFrames = 0);
  ~MixingSink();
  MixingSink(const MixingSink&) = delete;
  MixingSink& operator=(const MixingSink&) = delete;

  std::shared_ptr<Input> addInput();
  std::size_t inputCount() const;

  // Writes `frames` interleaved stereo frames of the sum into out and takes them from the inputs.
  void mix(float* out, std::size_t frames);
  // Takes `frames` frames from every input without producing output.
  void discard(std::size_t frames);

  std::uint64_t framesReceived() const;  // pushed by all inputs together
  float peak() const;                    // largest magnitude received, after muting
  std::uint64_t framesMixed() const;     // taken by mix() and discard()
  std::uint64_t framesDropped() const;   // lost to full input buffers
  void resetStats();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

class MixingSink::Input final : public AudioSink {
  struct Key {};

 public:
  Input(Key, std::shared_ptr<Core> core, std::size_t bufferFrames, std::size_t startFrames);
  ~Input() override;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void push(const float* samples, std::size_t frames) override;
  void setMuted(bool muted);
  bool muted() const;
  std::size_t bufferedFrames() const;

 private:
  friend class MixingSink;
  // Adds (or, with out == nullptr, drops) up to `frames` buffered frames; caller holds the lock.
  void takeLocked(float* out, std::size_t frames);

  std::shared_ptr<Core> core_;
  std::vector<float> ring_;  // interleaved, capacity frames * 2
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // first buffered frame
  std::size_t size_ = 0;  // buffered frames
  std::size_t startFrames_ = 0;
  bool starting_ = true;  // ran dry: waits for startFrames_ before it is heard again
  int waitedMixes_ = 0;
  bool muted_ = false;
};

}  // namespace platform
