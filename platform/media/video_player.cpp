#include "platform/media/video_player.h"

#include "platform/files/files.h"
#include "platform/media/audio_source.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"

namespace platform {

void VideoPlayer::describe(TypeBuilder<VideoPlayer>& t) {
  t.field("source", &VideoPlayer::source);
  t.field("url", &VideoPlayer::url);
  t.field("clip", &VideoPlayer::clip);
  t.field("playOnAwake", &VideoPlayer::playOnAwake);
  t.field("isLooping", &VideoPlayer::isLooping);
  t.field("targetRenderer", &VideoPlayer::targetRenderer);
  t.field("audioSource", &VideoPlayer::audioSource);
  t.action("Play", &VideoPlayer::play);
  t.action("Pause", &VideoPlayer::pause);
  t.action("Stop", &VideoPlayer::stop);
}

MeshRenderer* VideoPlayer::renderer() {
  if (MeshRenderer* r = targetRenderer.lock()) return r;
  return gameObject().getComponentInChildren<MeshRenderer>(true);
}

void VideoPlayer::play() {
  if (!decoder_) {
    std::string where = source == VideoSource::url ? url : files::assetPath() + "/" + clip;
    if ((source == VideoSource::url ? url : clip).empty()) {
      log::warning("video player on " + gameObject().path() + " has no source");
      return;
    }
    VideoDecoder::Options options;
    if (AudioSource* a = audioSource.lock()) options.audio = a->input();
    decoder_ = std::make_unique<VideoDecoder>(where, options);
    decoder_->setLooping(isLooping);
  }
  decoder_->play();
}

void VideoPlayer::pause() {
  if (decoder_) decoder_->pause();
}

void VideoPlayer::stop() {
  if (decoder_) decoder_->stop();
}

bool VideoPlayer::isPlaying() const {
  return decoder_ && decoder_->state() == VideoDecoder::State::playing;
}

void VideoPlayer::start() {
  if (playOnAwake) play();
}

void VideoPlayer::update() {
  if (!decoder_) return;
  decoder_->setLooping(isLooping);
  decoder_->advance(Time::deltaTime());
  if (!decoder_->frameChanged()) return;
  const VideoDecoder::Frame* frame = decoder_->currentFrame();
  if (!frame) return;  // between passes: the last picture stays on the surface
  Image picture;
  picture.width = frame->width;
  picture.height = frame->height;
  picture.format = Image::RGBA32;
  picture.pixels = frame->pixels;
  if (!texture_) texture_ = std::make_shared<render::Texture2D>(std::move(picture));
  else texture_->setPixels(std::move(picture));
  texture_->apply();
  if (MeshRenderer* r = renderer()) r->material.setMainTexture(texture_);
}

void registerMediaTypes() {
  auto& r = Registry::global();
  r.add<AudioSource>();
  r.add<VideoPlayer>();
}

}  // namespace platform
