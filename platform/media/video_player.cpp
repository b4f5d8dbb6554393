#include "platform/media/video_player.h"
#include "platform/media/video_upload.h"

#include "platform/files/files.h"
#include "platform/media/animator.h"
#include "platform/media/audio_source.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"

namespace platform {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a/b%20c.mp4" -> "/a/b c.mp4" (only local files: a host part other than localhost is
// kept, so the decoder refuses it as a missing file).
std::string fileUrlPath(const std::string& url) {
  std::string rest = url.substr(7);
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
      char c = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      if (c == '\0') return "";
      out += c;
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}
}  // namespace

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
    // A file URL names a local path; the decoder takes local paths literally.
    if (source == VideoSource::url && where.rfind("file://", 0) == 0) where = fileUrlPath(where);
    if ((source == VideoSource::url ? url : clip).empty()) {
      log::warning("video player on " + gameObject().path() + " has no source");
      return;
    }
    VideoDecoder::Options options;
    options.followClock = Engine::exists() && !Engine::current().options().realClock;
    if (AudioSource* a = audioSource.lock()) options.audio = a->input();
    // With a device the planes go up as they are and the look's shader converts them; without
    // one the pixels stay in memory, for a later device or a reader of the texture.
    options.planes = render::Device::current() != nullptr;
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
  // Between passes there is no picture: the last one stays on the surface.
  if (!uploadCurrentPicture(*decoder_, texture_)) return;
  ++uploaded_;
  if (MeshRenderer* r = renderer()) r->material.setMainTexture(texture_);
}

void registerMediaTypes() {
  auto& r = Registry::global();
  r.add<AudioSource>();
  r.add<VideoPlayer>();
  registerAnimatorTypes();
}

}  // namespace platform
