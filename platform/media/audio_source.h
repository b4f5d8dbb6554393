// Plays a sound clip into the app's mix; a muted source stays silent but keeps its place.
//
//   source->setMute(true);   // traced: mute PATH true
//   source->play();
#pragma once

#include "platform/media/audio.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <memory>

namespace platform {

class AudioSource : public Component {
  QIRO_COMPONENT(AudioSource)
 public:
  static void describe(TypeBuilder<AudioSource>& t);

  bool playOnAwake = true;
  bool loop = false;
  float volume = 1.0f;
  std::shared_ptr<AudioClip> clip;

  bool mute() const { return mute_; }
  void setMute(bool muted);
  void play();
  void stop();
  bool isPlaying() const { return playing_; }
  // The mix input that this source (or a video player using it) feeds.
  std::shared_ptr<MixingSink::Input> input();

  void start() override;
  void update() override;
  void onDestroy() override;

 private:
  bool mute_ = false;
  bool playing_ = false;
  std::size_t position_ = 0;  // frames
  double owed_ = 0;           // frames due but not yet pushed
  std::shared_ptr<MixingSink::Input> input_;
};

}  // namespace platform
