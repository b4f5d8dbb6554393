/*
 * Decodes WAV bytes into stereo clips at the engine's sample rate, and keeps an engine's mix
 * together with the backend that plays it. decode walks the chunks, checks the format and then
 * resamples. install hands a backend to the current mix; while no device takes that mix, a poll
 * hook discards as many frames as the elapsed time would have played.
 */
#include "platform/media/audio.h"

#include "platform/media/sdl_audio_output.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"

#include <cmath>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kMaxClipFrames = static_cast<std::size_t>(kAudioSampleRate) * 60 * 10;  // ten minutes

// Building the number from bytes works for any alignment and host byte order. The top byte is
// widened to unsigned first, because shifting it as an int could reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

float sampleAt(const std::uint8_t* p, int bits, bool isFloat) {
  switch (bits) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1 and 255 gives about 0.99.
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    case 24: {
      // The three bytes fill the top of the 32-bit value, so the sign bit lands in place: bytes 00
      // 00 40 (hex) give 0.5 and 00 00 80 give -1.
      std::int32_t v = (p[0] << 8) | (p[1] << 16) | (static_cast<std::int32_t>(p[2]) << 24);
      return static_cast<float>(v) / 2147483648.0f;
    }
    case 32:
      if (isFloat) {
        float f;
        std::uint32_t u = le32(p);
        std::memcpy(&f, &u, 4);
        // A NaN or infinity becomes silence, since it would otherwise spread through the
        // interpolation.
        return std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
      }
      return static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
  }
  return 0.0f;
}

}  // namespace

std::shared_ptr<AudioClip> AudioClip::decode(std::span<const std::uint8_t> b, const std::string& name,
                                             std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<AudioClip> {
    if (error) *error = why;
    return nullptr;
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return fail("not a WAV file");
  int channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool isFloat = false;
  const std::uint8_t* data = nullptr;
  std::size_t dataSize = 0;
  std::size_t pos = 12;
  while (pos + 8 <= b.size()) {
    std::uint32_t size = le32(b.data() + pos + 4);
    const std::uint8_t* body = b.data() + pos + 8;
    std::size_t avail = b.size() - pos - 8;
    // Comparing with the bytes left, rather than adding to pos, avoids overflow and keeps the
    // reads of the chunk body inside the buffer.
    if (size > avail) return fail("a WAV chunk runs past the end of the file");
    if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
      if (size < 16) return fail("the WAV format chunk is too short");
      std::uint16_t format = le16(body);
      channels = le16(body + 2);
      rate = le32(body + 4);
      bits = le16(body + 14);
      // 0xFFFE marks the extensible layout, where the actual format code opens the subformat field
      // at offset 24.
      if (format == 0xFFFE && size >= 26) format = le16(body + 24);
      if (format == 3) isFloat = true;
      else if (format != 1) return fail("WAV sample format " + std::to_string(format) + " is not supported");
    } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
      // Only remembered here, because the format chunk may come later; the checks follow the loop.
      // With several data chunks the last one counts.
      data = body;
      dataSize = size;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    pos += 8 + size + (size & 1);
  }
  // A file without a format chunk ends up here too, with zero channels.
  if (channels < 1 || channels > 8) return fail("the WAV file has no usable channel count");
  if (rate < 1000 || rate > 384000) return fail("the WAV sample rate is out of range");
  if (!(bits == 8 || bits == 16 || bits == 24 || bits == 32) || (isFloat && bits != 32))
    return fail("the WAV sample size is not supported");
  if (!data) return fail("the WAV file has no data chunk");
  std::size_t frameBytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits / 8);
  // The division drops an incomplete last frame.
  std::size_t inFrames = dataSize / frameBytes;
  double ratio = static_cast<double>(kAudioSampleRate) / rate;
  double outFramesD = std::floor(static_cast<double>(inFrames) * ratio);
  // Tested on the output length before anything is allocated, as a low input rate makes the result
  // much longer than the input.
  if (outFramesD > static_cast<double>(kMaxClipFrames)) return fail("the sound is longer than ten minutes");
  auto clip = std::make_shared<AudioClip>();
  clip->name = name;
  std::size_t outFrames = static_cast<std::size_t>(outFramesD);
  clip->samples.resize(outFrames * 2);
  auto frameSample = [&](std::size_t f, int ch) {
    // Mono feeds both sides; of more than two channels only the first two are used.
    const std::uint8_t* p = data + f * frameBytes + static_cast<std::size_t>(std::min(ch, channels - 1)) * (bits / 8);
    return sampleAt(p, bits, isFloat);
  };
  for (std::size_t i = 0; i < outFrames; ++i) {
    // Linear interpolation between the two nearest input frames.
    double src = static_cast<double>(i) / ratio;
    // With ratio 2, output frame 3 has src 1.5, so f0 is 1 and t is 0.5: the mean of input frames
    // 1 and 2.
    std::size_t f0 = static_cast<std::size_t>(src);
    // The last input frame is repeated at the end. inFrames is at least 1 here, since empty input
    // gives no output frames.
    std::size_t f1 = std::min(f0 + 1, inFrames - 1);
    float t = static_cast<float>(src - static_cast<double>(f0));
    for (int ch = 0; ch < 2; ++ch)
      clip->samples[i * 2 + ch] = frameSample(f0, ch) * (1 - t) + frameSample(f1, ch) * t;
  }
  return clip;
}

namespace audio {

namespace {

class HeadlessBackend final : public Backend {
 public:
  bool open(std::shared_ptr<MixingSink>) override { return false; }
};

class DesktopBackend final : public Backend {
 public:
  bool open(std::shared_ptr<MixingSink> mix) override {
    output_ = std::make_unique<SdlAudioOutput>(std::move(mix));
    if (output_->open()) return true;
    output_.reset();
    return false;
  }

 private:
  std::unique_ptr<SdlAudioOutput> output_;
};

// One engine's sound; see audio.h. The backend goes before the mix it plays.
class AudioService final : public Service {
 public:
  AudioService() { setBackend(makeHeadlessBackend()); }
  bool setBackend(std::unique_ptr<Backend> b) {
    // The old backend goes first, so two never play the same mix. The new one must not be null.
    backend.reset();
    backend = std::move(b);
    played = backend->open(mix);
    return played;
  }
  std::shared_ptr<MixingSink> mix = std::make_shared<MixingSink>();
  std::unique_ptr<Backend> backend;
  bool played = false;  // a device takes the mix
  bool hooked = false;  // the engine takes the mix when no device does
};

}  // namespace

std::unique_ptr<Backend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }
std::unique_ptr<Backend> makeDesktopBackend() { return std::make_unique<DesktopBackend>(); }

MixingSink& mixer() { return *Engine::currentService<AudioService>().mix; }

bool install(Engine& engine, std::unique_ptr<Backend> backend) {
  AudioService& service = engine.use<AudioService>();
  bool played = service.setBackend(backend ? std::move(backend) : makeHeadlessBackend());
  // One hook is enough for repeated installs: it reads played at each poll and so follows the
  // latest backend.
  if (!service.hooked) {
    service.hooked = true;
    service.keep(engine.addPollHook([&service] {
      auto frames = static_cast<std::size_t>(std::lround(Time::deltaTime() * kAudioSampleRate));
      if (!service.played) service.mix->discard(frames);
    }));
  }
  return played;
}

}  // namespace audio
}  // namespace platform
