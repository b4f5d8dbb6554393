/*
 * Connects a mix to the default SDL device, which pulls samples through callback() on SDL's audio
 * thread. open() starts the audio subsystem, then the device, and close() undoes them in reverse,
 * also after a failed open.
 */
#include "platform/media/sdl_audio_output.h"

#include <SDL2/SDL.h>

#include "platform/runtime/log.h"

namespace platform {

SdlAudioOutput::SdlAudioOutput(std::shared_ptr<MixingSink> mix) : mix_(std::move(mix)) {}

SdlAudioOutput::~SdlAudioOutput() { close(); }

bool SdlAudioOutput::open() {
  if (isOpen()) return true;
  if (!mix_) {
    log::error("audio output: no mix to play");
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log::warning(std::string("no audio device (") + SDL_GetError() + "): sound is discarded");
    return false;
  }
  // Tells close() to balance the successful init, even if opening the device fails below.
  sdlStarted_ = true;

  SDL_AudioSpec want{};
  want.freq = kAudioSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kAudioChannels;
  want.samples = 1024;  // about 21 ms: short enough to follow the frame loop, long enough not to starve
  want.callback = &SdlAudioOutput::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The final 0 allows no changes to the wanted format, so SDL converts and the callback can rely
  // on 48 kHz float stereo.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    log::warning(std::string("no audio device (") + SDL_GetError() + "): sound is discarded");
    close();
    return false;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_ = driver != nullptr ? driver : "";
  // SDL opens devices paused; the callback begins to pull from here on.
  SDL_PauseAudioDevice(device_, 0);
  log::info("audio output open: " + driver_ + ", " + std::to_string(have.freq) + " Hz");
  return true;
}

void SdlAudioOutput::close() {
  if (device_ != 0) {
    // Returns only after the callback has finished, so the mix is not used after this.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  if (sdlStarted_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlStarted_ = false;
  }
  driver_.clear();
}

void SdlAudioOutput::callback(void* self, std::uint8_t* stream, int bytes) {
  auto* output = static_cast<SdlAudioOutput*>(self);
  // A full buffer of 8192 bytes at 8 bytes a frame is 1024 frames.
  const auto frames = static_cast<std::size_t>(bytes) / (sizeof(float) * kAudioChannels);
  output->mix_->mix(reinterpret_cast<float*>(stream), frames);
}

}  // namespace platform
