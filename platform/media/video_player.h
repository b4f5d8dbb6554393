// Plays a video onto the main texture of a renderer's material, with its sound through an audio
// source.
//
//   player->source = platform::VideoSource::url;
//   player->url = "https://content.example/clip.mp4";   // set before the player starts
//   // playOnAwake: plays when the component starts; play() otherwise
//
// Pictures go to the first MeshRenderer on the object or its children (or `targetRenderer`) at the
// video's pace. Decode errors are logged once by the decoder; the object stays as it is.
#pragma once

#include "platform/media/video_decoder.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <memory>
#include <string>

namespace platform {

class AudioSource;
class MeshRenderer;
namespace render {
class Texture2D;
}

enum class VideoSource { clip = 0, url = 1 };

class VideoPlayer : public Component {
  QIRO_COMPONENT(VideoPlayer)
 public:
  static void describe(TypeBuilder<VideoPlayer>& t);

  VideoSource source = VideoSource::url;
  std::string url;
  std::string clip;  // a video in the asset folder
  bool playOnAwake = true;
  bool isLooping = false;
  Ref<MeshRenderer> targetRenderer;
  Ref<AudioSource> audioSource;

  void play();
  void pause();
  void stop();
  bool isPlaying() const;
  const VideoDecoder* decoder() const { return decoder_.get(); }
  const std::shared_ptr<render::Texture2D>& texture() const { return texture_; }

  void start() override;
  void update() override;

 private:
  MeshRenderer* renderer();
  std::unique_ptr<VideoDecoder> decoder_;
  std::shared_ptr<render::Texture2D> texture_;
};

void registerMediaTypes();

}  // namespace platform
