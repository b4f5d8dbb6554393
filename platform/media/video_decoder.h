// Plays a video file or an http(s) URL: decodes on a thread of its own (the codec on FFmpeg's
// threads under it), hands out pictures at the pace of a playback clock that the frame loop
// moves: RGBA, or with Options::planes the decoder's own YUV planes for the device to convert.
//
//   platform::VideoDecoder video("https://cdn.example/clip.mp4", {.audio = mixInput});
//   video.setLooping(true);
//   video.play();                             // also fine while still opening
//   every frame:
//     video.advance(deltaTime);               // never blocks (unless it follows a virtual clock)
//     if (video.frameChanged() && video.currentFrame()) upload(*video.currentFrame());
//     if (video.state() == platform::VideoDecoder::State::error) show(video.errorText());
//
// Sources: "http://" and "https://" URLs, read by the decoder's own network code, or a local file
// path (taken literally, never as a URL or a protocol name). Other schemes are refused. Reads are
// limited to the protocols the source needs, so a hostile file or playlist cannot make the decoder
// open local files from the network, or the network from a local file. Likewise only the
// containers (MP4 family, Matroska / WebM) and codecs content comes in are tried, the prober reads
// at most 2 MiB and 3 s of stream, pictures over 16 Mpx are refused, and a stream that delivers
// 64 MiB or 20,000 packets without a new picture fails as making no progress.
//
// The playback clock: advance(dt) moves it by dt while playing. currentFrame() is the last picture
// whose time is not after the clock: pictures that the clock has passed are dropped, early ones
// wait. While the decoder has not yet decoded the stretch the clock would move into (a slow
// network, a busy machine), the clock stops at what is known: a stall shows as a pause, not as a
// jump. stop(), play() after the end and each new loop pass drop the picture (currentFrame() is
// nullptr, frameChanged() reports it) until the first picture of the new pass is decoded.
// The first audio stream, resampled to 48 kHz float stereo, goes to Options::audio in step with
// the clock (see audio_sink.h); without a sink, sound is not decoded at all.
//
// States: opening until the stream is known, then paused (or playing if play() came first),
// ended at the end when not looping, error with errorText() on any failure: the source cannot be
// opened, is not a video, has no decodable picture, or the stream breaks. An error is written to
// the log once (URLs without query strings or credentials); nothing throws.
//
// What the decoder thread finds (pictures, sound, size, duration, failures) reaches the frame
// loop only inside advance(), so one frame sees one consistent state; play(), pause() and stop()
// act at once. All methods are for the frame loop thread. Destroying the decoder stops its thread
// promptly, also while a network read is blocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/audio_sink.h"

namespace platform {

class VideoDecoder {
 public:
  enum class State { opening, playing, paused, ended, error };

  // One plane of a planar picture: `height` rows of `width` bytes, `stride` bytes apart.
  struct Plane {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
  };

  // One picture, rows top to bottom. RGBA (8 bits per channel) in `pixels`, rows `stride` bytes
  // apart (width * 4 rounded up to 64 bytes: the padding the converter needs stays, an upload
  // skips it); or, with Options::planes and a stream in 8-bit planar YUV, the decoder's own planes
  // (Y, Cb, Cr and for a stream with alpha A), held in the decoder's buffers for as long as the
  // frame lives, with `pixels` empty.
  struct Frame {
    enum class Layout { rgba, yuv };
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rgba: stride * height bytes
    int stride = 0;                    // rgba: bytes from one row of `pixels` to the next
    double pts = 0.0;                  // seconds on the playback clock
    Layout layout = Layout::rgba;
    Plane planes[4];                   // yuv: Y, Cb, Cr, then A when planeCount is 4
    int planeCount = 0;
    bool bt709 = false;      // yuv: the stream says BT.709 colours; otherwise BT.601
    bool fullRange = false;  // yuv: 0-255 levels rather than 16-235 (16-240 chroma)
    std::shared_ptr<void> held;  // yuv: keeps the decoder's buffers behind `planes`
  };

  struct Options {
    std::shared_ptr<AudioSink> audio;  // receives the first audio stream; none: sound is skipped
    std::size_t frameQueue = 4;        // pictures decoded ahead of the clock
    double audioBufferSeconds = 2.0;   // sound decoded ahead of the clock
    double networkTimeout = 20.0;      // seconds a URL may stay silent before it is an error
    // For a virtual app clock: advance(dt) waits (real time, at most followWaitSeconds) until the
    // decoder has the stretch the clock moves into, so the video follows app time exactly and
    // opening takes no app time. Off: advance never blocks and a slow decoder stalls the clock.
    bool followClock = false;
    double followWaitSeconds = 5.0;
    // Pictures of 8-bit planar YUV streams (with or without alpha) come as the decoder's planes,
    // for a device to convert; other formats are still converted to RGBA, once.
    bool planes = false;
  };

  explicit VideoDecoder(std::string source);
  VideoDecoder(std::string source, Options options);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  void advance(double dt);
  const Frame* currentFrame() const;
  bool frameChanged();  // whether currentFrame() changed since the last call
  // Moves the current picture's pixels into `into` (its old storage goes to the decoder to be
  // reused), so that an upload needs no copy. Afterwards currentFrame() keeps its size and time
  // but has no pixels. False when there is no picture or it was taken already.
  bool takeCurrentPixels(std::vector<std::uint8_t>& into);

  void play();                    // from paused, from ended (restarts), or as the wish while opening
  void pause();
  void stop();                    // back to the start, paused
  void setLooping(bool looping);  // at the end, start again instead of ending
  bool looping() const;

  State state() const;
  const std::string& errorText() const;  // empty unless state() is error
  double position() const;               // the playback clock, seconds
  std::optional<double> duration() const;
  int width() const;  // 0 until known
  int height() const;
  bool hasAudio() const;  // an audio stream is decoded into Options::audio
  // Pictures written to memory on the processor so far (one per conversion to RGBA): what the
  // way to the screen costs beyond the decoder's own output.
  std::uint64_t pictureCopies() const;

  // The source as it may appear in logs: no query string, no credentials.
  static std::string displayName(const std::string& source);
  static const char* stateName(State state);

  struct Impl;  // the state shared with the decoder thread; defined in the .cpp only

 private:
  double step(double dt);  // moves the clock by up to dt; returns how far it moved

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
