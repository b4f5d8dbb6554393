// The desktop sound output: plays a MixingSink on the default audio device through SDL2.
//
//   auto mix = std::make_shared<platform::MixingSink>(platform::kAudioSampleRate / 2, 2048);
//   platform::SdlAudioOutput output(mix);
//   output.open();          // false when there is no device: logged once, the mix is discarded
//   ...                     // sources push into their mix inputs as usual
//   output.close();         // or let the destructor do it
//
// The device is opened only by open(), never by the constructor, so a headless run that never
// asks touches no sound system. It plays 48 kHz float stereo (SDL converts if the device wants
// something else) and pulls the mix from SDL's audio thread. Without a device nothing pulls: the
// mix inputs then drop their oldest samples, which is the same as discarding them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/mixing_sink.h"

namespace platform {

class SdlAudioOutput {
 public:
  explicit SdlAudioOutput(std::shared_ptr<MixingSink> mix);
  ~SdlAudioOutput();
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  bool open();
  void close();
  bool isOpen() const { return device_ != 0; }
  // The audio driver in use ("pulseaudio", "alsa", ...), empty while closed.
  const std::string& driver() const { return driver_; }

 private:
  static void callback(void* self, std::uint8_t* stream, int bytes);

  std::shared_ptr<MixingSink> mix_;
  std::uint32_t device_ = 0;
  bool sdlStarted_ = false;
  std::string driver_;
};

}  // namespace platform
