/*
 * Gives each sound source its own ring buffer and sums the rings when the output asks for frames.
 * The sink and its inputs share one Core with the mutex, the list of inputs and the counters, so
 * either side may be destroyed first. Pushing, muting and taking all hold that mutex, which is
 * what lets the output run on another thread.
 */
#include "platform/media/mixing_sink.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

struct MixingSink::Core {
  mutable std::mutex mutex;
  // Plain pointers, valid because each input enters itself when built and removes itself under the
  // lock when destroyed.
  std::vector<Input*> inputs;
  std::size_t bufferFrames = 0;
  std::size_t startFrames = 0;
  std::uint64_t received = 0;
  std::uint64_t mixed = 0;
  std::uint64_t dropped = 0;
  float peak = 0.0f;
};

MixingSink::MixingSink(std::size_t bufferFrames, std::size_t startFrames) : core_(std::make_shared<Core>()) {
  // At least one frame, since ring positions are taken modulo the capacity. The start threshold is
  // capped to the buffer size, as a ring could never fill beyond it.
  core_->bufferFrames = std::max<std::size_t>(bufferFrames, 1);
  core_->startFrames = std::min(startFrames, core_->bufferFrames);
}

MixingSink::~MixingSink() = default;

std::shared_ptr<MixingSink::Input> MixingSink::addInput() {
  return std::make_shared<Input>(Input::Key{}, core_, core_->bufferFrames, core_->startFrames);
}

std::size_t MixingSink::inputCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->inputs.size();
}

void MixingSink::mix(float* out, std::size_t frames) {
  std::fill(out, out + frames * kAudioChannels, 0.0f);
  std::lock_guard lock(core_->mutex);
  for (Input* input : core_->inputs) input->takeLocked(out, frames);
  // Clamped only after all inputs are added, so 0.8 + 0.6 - 0.5 gives 0.9, where clamping on the
  // way would give 0.5.
  for (std::size_t i = 0; i < frames * kAudioChannels; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  // Counts the frames asked for, even where the inputs had too few and silence filled the rest.
  core_->mixed += frames;
}

void MixingSink::discard(std::size_t frames) {
  std::lock_guard lock(core_->mutex);
  for (Input* input : core_->inputs) input->takeLocked(nullptr, frames);
  core_->mixed += frames;
}

std::uint64_t MixingSink::framesReceived() const {
  std::lock_guard lock(core_->mutex);
  return core_->received;
}

float MixingSink::peak() const {
  std::lock_guard lock(core_->mutex);
  return core_->peak;
}

std::uint64_t MixingSink::framesMixed() const {
  std::lock_guard lock(core_->mutex);
  return core_->mixed;
}

std::uint64_t MixingSink::framesDropped() const {
  std::lock_guard lock(core_->mutex);
  return core_->dropped;
}

void MixingSink::resetStats() {
  std::lock_guard lock(core_->mutex);
  core_->received = core_->mixed = core_->dropped = 0;
  core_->peak = 0.0f;
}

MixingSink::Input::Input(Key, std::shared_ptr<Core> core, std::size_t bufferFrames, std::size_t startFrames)
    : core_(std::move(core)),
      ring_(bufferFrames * kAudioChannels, 0.0f),
      capacity_(bufferFrames),
      startFrames_(startFrames) {
  std::lock_guard lock(core_->mutex);
  core_->inputs.push_back(this);
}

MixingSink::Input::~Input() {
  // Waits for a mix in progress, so the ring is not freed while it is being read.
  std::lock_guard lock(core_->mutex);
  std::erase(core_->inputs, this);
}

void MixingSink::Input::push(const float* samples, std::size_t frames) {
  if (samples == nullptr || frames == 0) return;
  std::lock_guard lock(core_->mutex);
  core_->received += frames;
  // Only the newest `capacity_` frames of a long push can survive anyway.
  if (frames > capacity_) {
    // With room for 24000 frames, a push of 30000 drops 6000 and moves the pointer on by 12000
    // floats.
    core_->dropped += frames - capacity_;
    samples += (frames - capacity_) * kAudioChannels;
    frames = capacity_;
  }
  // Makes room by dropping the oldest frames: with 23500 of 24000 held, a push of 800 moves head_
  // on by 300 and leaves 23200, and the push fills the ring.
  const std::size_t overflow = size_ + frames > capacity_ ? size_ + frames - capacity_ : 0;
  if (overflow > 0) {
    head_ = (head_ + overflow) % capacity_;
    size_ -= overflow;
    core_->dropped += overflow;
  }
  float peak = core_->peak;
  std::size_t tail = (head_ + size_) % capacity_;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < kAudioChannels; ++c) {
      float v = samples[f * kAudioChannels + c];
      // A NaN would survive both the sum and the clamp, so non-finite samples become silence here.
      if (muted_ || !std::isfinite(v)) v = 0.0f;
      peak = std::max(peak, std::fabs(v));
      ring_[tail * kAudioChannels + c] = v;
    }
    tail = (tail + 1) % capacity_;
  }
  size_ += frames;
  core_->peak = peak;
}

// Only the samples are cleared; the queued frames still take their time to play, and unmuting does
// not bring them back.
void MixingSink::Input::setMuted(bool muted) {
  std::lock_guard lock(core_->mutex);
  muted_ = muted;
  // What was queued before the switch must not be heard after it either.
  if (muted) std::fill(ring_.begin(), ring_.end(), 0.0f);
}

bool MixingSink::Input::muted() const {
  std::lock_guard lock(core_->mutex);
  return muted_;
}

std::size_t MixingSink::Input::bufferedFrames() const {
  std::lock_guard lock(core_->mutex);
  return size_;
}

void MixingSink::Input::takeLocked(float* out, std::size_t frames) {
  if (starting_) {
    if (size_ == 0) return;
    // With a threshold of 2048 and 500 frames held, two calls return here and the third plays
    // them. A threshold of 0 never waits.
    if (size_ < startFrames_ && ++waitedMixes_ <= 2) return;
    starting_ = false;
  }
  const std::size_t n = std::min(frames, size_);
  if (out != nullptr) {
    for (std::size_t f = 0; f < n; ++f) {
      const std::size_t at = ((head_ + f) % capacity_) * kAudioChannels;
      for (int c = 0; c < kAudioChannels; ++c) out[f * kAudioChannels + c] += ring_[at + c];
    }
  }
  head_ = (head_ + n) % capacity_;
  size_ -= n;
  // An exact take that empties the ring does not count as running dry; the next call that finds
  // too little does.
  if (n < frames) {  // ran dry: gather again before playing on
    starting_ = true;
    waitedMixes_ = 0;
  }
}

}  // namespace platform
