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

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class AudioSource;
class MeshRenderer;
namespace render {
class Texture;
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
  // What the pictures are on: a Texture2D with the pixels, or with a graphics device a
  // PlanarTexture holding the decoder's planes on the device.
  const std::shared_ptr<render::Texture>& texture() const { return texture_; }
  // Pictures put on the texture, and how many times the way there wrote a picture on the
  // processor (0 per picture for planar YUV on a device, 1 where it is converted to RGBA).
  std::uint64_t picturesUploaded() const { return uploaded_; }
  std::uint64_t pictureCopies() const { return decoder_ ? decoder_->pictureCopies() : 0; }

  void start() override;
  void update() override;

 private:
  MeshRenderer* renderer();
  std::unique_ptr<VideoDecoder> decoder_;
  std::shared_ptr<render::Texture> texture_;
  std::uint64_t uploaded_ = 0;
};

void registerMediaTypes();

}  // namespace platform
