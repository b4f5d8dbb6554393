/*
 * Turns the engine's frame time into stretches of a clip and pushes them, scaled by volume, into a
 * mix input made on first use. play() only rewinds and sets the state; the samples move in
 * update(), which also ends or wraps the clip. The mute flag is kept here and copied to the input,
 * so it holds before the input exists.
 */
#include "platform/media/audio_source.h"

#include "platform/media/audio_clip_field.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/time.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

#include <algorithm>
#include <cmath>

namespace platform {

void AudioSource::describe(TypeBuilder<AudioSource>& t) {
  t.field("mute", &AudioSource::mute_);
  t.field("playOnAwake", &AudioSource::playOnAwake);
  t.field("loop", &AudioSource::loop);
  t.field("volume", &AudioSource::volume);
  t.field("clip", &AudioSource::clip);
}

std::shared_ptr<MixingSink::Input> AudioSource::input() {
  if (!input_) {
    input_ = audio::mixer().addInput();
    input_->setMuted(mute_);
  }
  return input_;
}

void AudioSource::setMute(bool muted) {
  mute_ = muted;
  if (input_) input_->setMuted(muted);
  if (gameObject().scene() && gameObject().scene()->live())
    trace::emit(trace::kind::mute, gameObject().path() + (muted ? " true" : " false"));
}

void AudioSource::play() {
  playing_ = static_cast<bool>(clip);
  position_ = 0;
  owed_ = 0;
}

void AudioSource::stop() { playing_ = false; }

void AudioSource::start() {
  if (playOnAwake && clip) play();
}

void AudioSource::update() {
  if (!playing_ || !clip || clip->frames() == 0) return;
  // The fraction of a frame is carried over, so rounding never drifts: 0.0101 s owes 484.8 frames,
  // 484 go out and 0.8 stays.
  owed_ += Time::deltaTime() * kAudioSampleRate;
  auto due = static_cast<std::size_t>(owed_);
  owed_ -= static_cast<double>(due);
  std::vector<float> buffer;
  buffer.reserve(due * 2);
  // One update may wrap a short looping clip several times: 800 frames due from a 300-frame clip
  // go as 300, 300 and 200.
  while (due > 0 && playing_) {
    std::size_t n = std::min(due, clip->frames() - position_);
    for (std::size_t i = 0; i < n * 2; ++i) buffer.push_back(clip->samples[position_ * 2 + i] * volume);
    position_ += n;
    due -= n;
    if (position_ >= clip->frames()) {
      position_ = 0;
      if (!loop) playing_ = false;
    }
  }
  if (!buffer.empty()) input()->push(buffer.data(), buffer.size() / 2);
}

void AudioSource::onDestroy() { input_.reset(); }

}  // namespace platform
