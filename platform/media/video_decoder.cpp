#include "platform/media/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <chrono>
#include <thread>

#include "platform/runtime/log.h"

namespace platform {
namespace {

constexpr double kNever = -std::numeric_limits<double>::infinity();
constexpr double kForever = std::numeric_limits<double>::infinity();
// Clock and timestamps are doubles computed along different paths; this keeps a picture stamped
// 0.3 from counting as later than a clock that reached 0.3 by adding 0.05 six times.
constexpr double kTimeSlack = 1e-6;
constexpr int kMaxPictureSide = 8192;
// Pictures beyond this many pixels are refused by the codec itself, before it allocates them.
constexpr std::int64_t kMaxPicturePixels = std::int64_t{4096} * 4096;
// Containers and codecs that content comes in; anything else a prober might take a hostile body
// for (a stream of pictures, a playlist, a raw bitstream) is not even tried.
constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";
constexpr const char* kCodecWhitelist =
    "h264,hevc,mpeg4,vp8,vp9,av1,libdav1d,libaom-av1,libvpx,libvpx-vp9,"
    "aac,aac_fixed,mp3,mp3float,opus,libopus,vorbis,libvorbis,flac,pcm_s16le,pcm_f32le";
// What the prober may read and how much stream time it may look at before it must decide.
constexpr std::int64_t kProbeBytes = std::int64_t{2} << 20;
constexpr std::int64_t kAnalyseMicros = 3'000'000;
// A stream that delivers this much input, or this many packets, without a single new picture
// makes no progress: it is junk dressed as a video, however long it goes on.
constexpr std::int64_t kMaxBytesWithoutPicture = std::int64_t{64} << 20;
constexpr int kMaxPacketsWithoutPicture = 20'000;
// No single buffer of the decoder may be larger than this (a packet that claims gigabytes).
constexpr std::size_t kMaxAllocation = std::size_t{256} << 20;
// A few damaged packets are concealed by the codec; this many in a row means the stream is junk.
constexpr int kMaxBadPacketsInARow = 48;

// ---- FFmpeg's own log -------------------------------------------------------------------------
// FFmpeg would print to stderr from the decoder thread. Instead its last error line on the current
// thread is kept, so that a failure can say why ("moov atom not found") in our own log line.

thread_local std::string lastFfmpegError;

void ffmpegLog(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int printPrefix = 1;
  av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
  std::string text(line);
  // Drop the "[mov,mp4 @ 0x5591...] " prefix: addresses mean nothing to a reader of our log.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) lastFfmpegError = std::move(text);
}

void installFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback(&ffmpegLog);
    av_max_alloc(kMaxAllocation);
  });
}

std::string avErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "scheme://..." with a scheme in the URL sense; everything else is a file path.
bool looksLikeUrl(std::string_view source) {
  auto sep = source.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(source[0]))) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string redactUrl(std::string_view url) {
  std::string text = log::redactUrl(url);
  // user:password@host would put a password into the log.
  auto sep = text.find("://");
  if (sep != std::string::npos) {
    auto hostStart = sep + 3;
    auto pathStart = text.find('/', hostStart);
    auto at = text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at != std::string::npos && at >= hostStart) text.erase(hostStart, at + 1 - hostStart);
  }
  return text;
}

// FFmpeg's messages may quote URLs (a playlist's segment, a redirect target); they pass the same
// redaction as ours before they reach the log.
std::string redactUrlsIn(std::string text) {
  std::size_t from = 0;
  while ((from = text.find("://", from)) != std::string::npos) {
    std::size_t begin = from;
    while (begin > 0 && !std::isspace(static_cast<unsigned char>(text[begin - 1])) && text[begin - 1] != '\'' &&
           text[begin - 1] != '"' && text[begin - 1] != '(') {
      --begin;
    }
    std::size_t end = from;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '\'' &&
           text[end] != '"' && text[end] != ')') {
      ++end;
    }
    std::string clean = redactUrl(std::string_view(text).substr(begin, end - begin));
    text.replace(begin, end - begin, clean);
    from = begin + clean.size();
    if (from == begin) ++from;
  }
  return text;
}

// ---- RAII for FFmpeg objects ------------------------------------------------------------------

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

// Decoded sound waiting for the clock: interleaved stereo frames, each with its place on the
// 48 kHz timeline (frame index = seconds * 48000).
struct AudioRing {
  std::vector<float> data;
  std::size_t capacity = 0;
  std::size_t head = 0;
  std::size_t size = 0;
  std::int64_t front = 0;  // timeline index of data[head]
  bool started = false;    // front is set (by the first decoded sound of this pass)

  void allocate(std::size_t frames) {
    capacity = std::max<std::size_t>(frames, 1);
    data.assign(capacity * kAudioChannels, 0.0f);
    clear();
  }
  void clear() {
    head = size = 0;
    front = 0;
    started = false;
  }
  std::size_t freeFrames() const { return capacity - size; }
  std::int64_t end() const { return front + static_cast<std::int64_t>(size); }
  void write(const float* samples, std::size_t frames) {
    std::size_t tail = (head + size) % capacity;
    for (std::size_t f = 0; f < frames; ++f) {
      std::copy_n(samples + f * kAudioChannels, kAudioChannels, data.begin() + tail * kAudioChannels);
      tail = (tail + 1) % capacity;
    }
    size += frames;
  }
  void read(std::vector<float>* out, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      if (out != nullptr) {
        auto at = data.begin() + ((head + f) % capacity) * kAudioChannels;
        out->insert(out->end(), at, at + kAudioChannels);
      }
    }
    head = (head + frames) % capacity;
    size -= frames;
    front += static_cast<std::int64_t>(frames);
  }
};

}  // namespace

// ---- State shared by the frame loop and the decoder thread -----------------------------------

struct VideoDecoder::Impl {
  std::string source;
  std::string display;
  Options options;

  // Guarded by mutex: written by either side as noted.
  std::mutex mutex;
  std::condition_variable wake;  // the decoder thread waits on it
  // The decoder thread announces what it added; only a frame loop that follows its clock
  // (Options::followClock) waits on it, and never longer than Options::followWaitSeconds.
  std::condition_variable progress;
  bool stopping = false;         // frame loop: the decoder is being destroyed
  std::uint64_t generation = 0;  // frame loop: bumped to make the decoder start again from the top
  bool opened = false;           // decoder: the facts below are known
  bool failed = false;           // decoder: failure holds the reason
  std::string failure;
  std::string note;  // decoder: a warning for the log, written once by the frame loop
  int streamWidth = 0;
  int streamHeight = 0;
  std::optional<double> streamDuration;
  bool streamHasAudio = false;
  std::deque<std::unique_ptr<Frame>> pictures;  // decoder appends in time order, frame loop takes
  // Pictures the frame loop is done with, their storage reused by the decoder for new ones.
  std::vector<std::unique_ptr<Frame>> spent;
  AudioRing sound;
  bool endOfStream = false;     // decoder: everything of this generation is queued
  double pictureHorizon = kNever;  // decoder: time of the newest picture of this generation
  double pictureEnd = 0.0;      // decoder: when the newest picture of this generation stops being shown

  std::atomic<bool> abort{false};  // read by FFmpeg's interrupt callback inside blocking calls
  std::atomic<std::uint64_t> copies{0};  // decoder: pictures written on the processor

  // Frame loop only.
  State state = State::opening;
  bool wantPlay = false;
  bool looping = false;
  double clock = 0.0;
  std::unique_ptr<Frame> current;
  bool changed = false;
  std::string errorText;
  int width = 0;
  int height = 0;
  std::optional<double> duration;
  bool hasAudio = false;
  std::vector<float> soundOut;

  std::thread thread;  // started last, joined first

  // Start again from the top of the stream; the caller holds the lock.
  void restartLocked() {
    ++generation;
    pictures.clear();
    sound.clear();
    endOfStream = false;
    pictureHorizon = kNever;
    pictureEnd = 0.0;
    wake.notify_all();
  }

  double soundHorizonLocked() const {
    return sound.started ? static_cast<double>(sound.end()) / kAudioSampleRate : kNever;
  }

  // Hands the sound of [from, to) on the clock to soundOut; what lies before `from` came too
  // late and is dropped, like a late picture.
  void takeSoundLocked(double from, double to) {
    if (!sound.started || sound.size == 0) return;
    const auto first = static_cast<std::int64_t>(std::llround(from * kAudioSampleRate));
    const auto last = static_cast<std::int64_t>(std::llround(to * kAudioSampleRate));
    std::size_t before = sound.size;
    if (sound.front < first) {
      sound.read(nullptr, static_cast<std::size_t>(std::min<std::int64_t>(first - sound.front, sound.size)));
    }
    if (sound.size > 0 && sound.front < last) {
      sound.read(&soundOut, static_cast<std::size_t>(std::min<std::int64_t>(last - sound.front, sound.size)));
    }
    if (sound.size != before) wake.notify_all();
  }

  void dropPicture() {
    if (current) {
      current.reset();
      changed = true;
    }
  }
};

namespace {

using Impl = VideoDecoder::Impl;

// Called by FFmpeg inside its reads: stops them when the decoder is going away, and when the
// input keeps coming without a picture (a read that loops inside FFmpeg never returns to us).
struct InterruptState {
  std::atomic<bool>* abort = nullptr;
  AVFormatContext* format = nullptr;
  std::int64_t bytesAtLastPicture = 0;
  bool noProgress = false;
};

int interruptCallback(void* opaque) {
  auto* state = static_cast<InterruptState*>(opaque);
  if (state->abort->load()) return 1;
  if (state->format != nullptr && state->format->pb != nullptr &&
      state->format->pb->bytes_read - state->bytesAtLastPicture > kMaxBytesWithoutPicture) {
    state->noProgress = true;
    return 1;
  }
  return 0;
}

// ---- The decoder thread -----------------------------------------------------------------------

class DecodeSession {
 public:
  explicit DecodeSession(Impl& shared) : s_(shared) {}

  void run() {
    installFfmpegLog();
    interrupt_.abort = &s_.abort;
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) return fail(s_.display + ": out of memory");
    if (!openInput() || !openStreams()) return;
    {
      std::lock_guard lock(s_.mutex);
      generation_ = s_.generation;
      s_.streamWidth = videoCodec_->width;
      s_.streamHeight = videoCodec_->height;
      s_.streamDuration = duration_;
      s_.streamHasAudio = audioCodec_ != nullptr;
      s_.opened = true;
      s_.progress.notify_all();
    }
    bool drained = false;
    while (true) {
      std::uint64_t wanted = 0;
      {
        std::unique_lock lock(s_.mutex);
        s_.wake.wait(lock, [&] { return s_.stopping || s_.generation != generation_ || !drained; });
        if (s_.stopping) return;
        wanted = s_.generation;
      }
      if (wanted != generation_) {
        if (!rewind()) return;
        generation_ = wanted;
        drained = false;
        continue;
      }
      lastFfmpegError.clear();
      const int read = av_read_frame(format_.get(), packet_.get());
      if (s_.abort) return;
      if (read == AVERROR_EOF || (read < 0 && format_->pb != nullptr && avio_feof(format_->pb) && !format_->pb->error)) {
        if (drain()) {
          drained = true;
        } else if (failed_) {
          return;
        }
        continue;
      }
      if (interrupt_.noProgress) return failNoProgress();
      if (read < 0) return fail(s_.display + ": reading stopped: " + withDetail(read));
      if (++packetsWithoutPicture_ > kMaxPacketsWithoutPicture) return failNoProgress();
      bool goOn = true;
      if (packet_->stream_index == videoIndex_) {
        goOn = decode(videoCodec_.get(), packet_.get(), true);
      } else if (audioCodec_ && packet_->stream_index == audioIndex_) {
        goOn = decode(audioCodec_.get(), packet_.get(), false);
      }
      av_packet_unref(packet_.get());
      // Otherwise a restart or the end of the decoder stopped the pass; the loop top tells which.
      if (!goOn && failed_) return;
    }
  }

  void fail(const std::string& text) {
    failed_ = true;
    std::lock_guard lock(s_.mutex);
    // Errors caused by our own interruption are not the source's fault.
    if (s_.failed || s_.stopping) return;
    s_.failed = true;
    s_.failure = redactUrlsIn(text);
    s_.progress.notify_all();
  }

 private:
  void failNoProgress() {
    fail(s_.display + ": the stream makes no progress: no picture in " +
         std::to_string(kMaxBytesWithoutPicture >> 20) + " MiB or " + std::to_string(kMaxPacketsWithoutPicture) +
         " packets");
  }

  // The progress mark: reading may go on for the allowance from here.
  void sawPicture() {
    packetsWithoutPicture_ = 0;
    if (format_ && format_->pb != nullptr) interrupt_.bytesAtLastPicture = format_->pb->bytes_read;
  }

  std::string withDetail(int error) {
    std::string text = avErrorText(error);
    if (!lastFfmpegError.empty() && lastFfmpegError != text) text += " (" + lastFfmpegError + ")";
    lastFfmpegError.clear();
    return text;
  }

  bool openInput() {
    std::string url;
    AVDictionary* rawOptions = nullptr;
    if (looksLikeUrl(s_.source)) {
      if (!startsWithNoCase(s_.source, "http://") && !startsWithNoCase(s_.source, "https://")) {
        fail("cannot open " + s_.display + ": only http and https URLs and local files can be played");
        return false;
      }
      url = s_.source;
      // No "file" here: a playlist or redirect from the network must not reach into the device.
      av_dict_set(&rawOptions, "protocol_whitelist", "http,https,tcp,tls,crypto", 0);
      const double timeout = std::clamp(s_.options.networkTimeout, 0.1, 3600.0);
      const auto micros = static_cast<std::int64_t>(timeout * 1e6);
      av_dict_set_int(&rawOptions, "rw_timeout", micros, 0);
      av_dict_set_int(&rawOptions, "timeout", micros, 0);  // the socket's connect and reads
    } else {
      // The "file:" prefix keeps a path such as "concat:a|b" from naming another protocol.
      url = "file:" + s_.source;
      av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
    }
    av_dict_set(&rawOptions, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&rawOptions, "codec_whitelist", kCodecWhitelist, 0);
    av_dict_set_int(&rawOptions, "probesize", kProbeBytes, 0);
    av_dict_set_int(&rawOptions, "formatprobesize", kProbeBytes, 0);
    av_dict_set_int(&rawOptions, "analyzeduration", kAnalyseMicros, 0);
    std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);

    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
      fail(s_.display + ": out of memory");
      return false;
    }
    raw->interrupt_callback.callback = &interruptCallback;
    raw->interrupt_callback.opaque = &interrupt_;
    interrupt_.format = raw;
    interrupt_.bytesAtLastPicture = 0;
    interrupt_.noProgress = false;
    packetsWithoutPicture_ = 0;
    rawOptions = options.release();
    lastFfmpegError.clear();
    int result = avformat_open_input(&raw, url.c_str(), nullptr, &rawOptions);
    options.reset(rawOptions);
    if (result < 0) {  // raw is freed by FFmpeg
      interrupt_.format = nullptr;
      if (interrupt_.noProgress) failNoProgress();
      else if (!s_.abort) fail("cannot open " + s_.display + ": " + withDetail(result));
      return false;
    }
    format_.reset(raw);
    result = avformat_find_stream_info(format_.get(), nullptr);
    if (result < 0) {
      if (interrupt_.noProgress) failNoProgress();
      else if (!s_.abort) fail("cannot read " + s_.display + ": " + withDetail(result));
      return false;
    }
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      duration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
    }
    return true;
  }

  bool openStreams() {
    videoIndex_ = audioIndex_ = -1;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const AVStream* stream = format_->streams[i];
      const auto type = stream->codecpar->codec_type;
      // A cover picture of a sound file is a "video" stream of one picture; it is not a video.
      if (type == AVMEDIA_TYPE_VIDEO && videoIndex_ < 0 && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        videoIndex_ = static_cast<int>(i);
      } else if (type == AVMEDIA_TYPE_AUDIO && audioIndex_ < 0) {
        audioIndex_ = static_cast<int>(i);
      }
    }
    if (videoIndex_ < 0) {
      fail(s_.display + " has no video stream");
      return false;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      const int index = static_cast<int>(i);
      const bool wanted = index == videoIndex_ || (index == audioIndex_ && s_.options.audio);
      format_->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    AVStream* video = format_->streams[videoIndex_];
    // The first picture is time 0 on the clock; sound keeps its offset to it (sound from before
    // the first picture is dropped).
    if (video->start_time != AV_NOPTS_VALUE) {
      startOffset_ = static_cast<double>(video->start_time) * av_q2d(video->time_base);
    } else if (format_->start_time != AV_NOPTS_VALUE) {
      startOffset_ = static_cast<double>(format_->start_time) / AV_TIME_BASE;
    } else {
      startOffset_ = 0.0;
    }
    const int w = video->codecpar->width;
    const int h = video->codecpar->height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
        static_cast<std::int64_t>(w) * h > kMaxPicturePixels) {
      fail(s_.display + ": unsupported picture size " + std::to_string(w) + "x" + std::to_string(h));
      return false;
    }
    std::string problem;
    videoCodec_ = openCodec(video, &problem);
    if (!videoCodec_) {
      fail(s_.display + ": " + problem);
      return false;
    }
    const AVRational rate = av_guess_frame_rate(format_.get(), video, nullptr);
    pictureInterval_ = rate.num > 0 && rate.den > 0 ? std::clamp(av_q2d(av_inv_q(rate)), 0.001, 10.0) : 1.0 / 25.0;

    if (audioIndex_ >= 0 && s_.options.audio) {
      audioCodec_ = openCodec(format_->streams[audioIndex_], &problem);
      if (!audioCodec_) {
        std::lock_guard lock(s_.mutex);
        s_.note = s_.display + ": plays without sound: " + problem;
      }
    }
    return true;
  }

  // Pictures decode on FFmpeg's own threads (whole pictures in parallel, and slices where the
  // codec has them); this thread only converts and queues.
  // As many threads as the cores this process may run on (FFmpeg's own count follows the
  // affinity mask, which the machine-wide core count does not: a process held to one core would
  // otherwise run a dozen frame threads there, each holding a picture in flight).
  static void useDecodeThreads(AVCodecContext& context) {
    context.thread_count = std::clamp(av_cpu_count(), 1, 16);
    context.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }

  CodecPtr openCodec(AVStream* stream, std::string* problem) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    const char* kind = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    if (codec == nullptr) {
      *problem = std::string("no decoder for the ") + kind + " codec " + avcodec_get_name(stream->codecpar->codec_id);
      return nullptr;
    }
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context) {
      *problem = "out of memory";
      return nullptr;
    }
    int result = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (result >= 0) {
      context->pkt_timebase = stream->time_base;
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) useDecodeThreads(*context);
      context->max_pixels = kMaxPicturePixels;
      AVDictionary* rawOptions = nullptr;
      av_dict_set(&rawOptions, "codec_whitelist", kCodecWhitelist, 0);
      result = avcodec_open2(context.get(), codec, &rawOptions);
      av_dict_free(&rawOptions);
    }
    if (result < 0) {
      *problem = std::string("cannot start the ") + kind + " decoder " + codec->name + ": " + withDetail(result);
      return nullptr;
    }
    return context;
  }

  // Back to the start for a new pass: seek, or open the source again where it cannot seek.
  bool rewind() {
    const std::int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
    const int result = av_seek_frame(format_.get(), -1, start, AVSEEK_FLAG_BACKWARD);
    if (s_.abort) return false;
    if (result < 0) {
      audioCodec_.reset();
      videoCodec_.reset();
      format_.reset();
      if (!openInput() || !openStreams()) return false;
    } else {
      avcodec_flush_buffers(videoCodec_.get());
      if (audioCodec_) avcodec_flush_buffers(audioCodec_.get());
    }
    resampler_.reset();
    scaler_.reset();
    nextPictureTime_ = 0.0;
    nextSoundIndex_ = 0;
    soundStarted_ = false;
    picturesThisPass_ = 0;
    badPacketsInARow_ = 0;
    sawPicture();  // a new pass gets the whole allowance again
    return true;
  }

  // End of the input: empty the codecs, then tell the frame loop that nothing more comes.
  bool drain() {
    if (!decode(videoCodec_.get(), nullptr, true)) return false;
    if (audioCodec_) {
      if (!decode(audioCodec_.get(), nullptr, false)) return false;
      if (resampler_ && !resample(nullptr)) return false;
    }
    if (picturesThisPass_ == 0) {
      fail(s_.display + ": no picture could be decoded");
      return false;
    }
    std::lock_guard lock(s_.mutex);
    if (s_.generation == generation_) s_.endOfStream = true;
    s_.progress.notify_all();
    return true;
  }

  // Sends one packet (nullptr: flush) and hands on every frame it yields. False: stop this pass.
  bool decode(AVCodecContext* codec, const AVPacket* packet, bool video) {
    int result = avcodec_send_packet(codec, packet);
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) return badPacket(result);
    while (true) {
      result = avcodec_receive_frame(codec, frame_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return badPacket(result);
      if (video) {
        badPacketsInARow_ = 0;
        sawPicture();
      }
      const bool goOn = video ? takePicture() : resample(frame_.get());
      av_frame_unref(frame_.get());
      if (!goOn) return false;
    }
  }

  bool badPacket(int error) {
    if (++badPacketsInARow_ < kMaxBadPacketsInARow) return true;
    fail(s_.display + ": the stream is broken: " + withDetail(error));
    return false;
  }

  double secondsOf(std::int64_t timestamp, AVRational timeBase) const {
    return static_cast<double>(timestamp) * av_q2d(timeBase) - startOffset_;
  }

  // A picture to fill: one the frame loop is done with when there is one, so that a playing
  // video does not allocate a picture per frame.
  std::unique_ptr<VideoDecoder::Frame> reusedPicture() {
    std::lock_guard lock(s_.mutex);
    if (s_.spent.empty()) return std::make_unique<VideoDecoder::Frame>();
    auto picture = std::move(s_.spent.back());
    s_.spent.pop_back();
    return picture;
  }

  // Converts the decoded planes to RGBA in the picture's own storage. The converter's vector code
  // writes whole blocks, past the end of a row and of the picture, so rows are kept a whole number
  // of blocks apart (the padding stays; the upload skips it) and the storage has room for the
  // last block: one pass on the processor for every width.
  void convertInto(VideoDecoder::Frame& picture, const AVFrame* f) {
    const std::size_t rowBytes = static_cast<std::size_t>(f->width) * 4;
    const std::size_t height = static_cast<std::size_t>(f->height);
    const std::size_t stride = (rowBytes + 63) / 64 * 64;
    picture.pixels.resize(stride * (height + 1) + 64);
    std::uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    sws_scale(scaler_.get(), f->data, f->linesize, 0, f->height, planes, strides);
    picture.pixels.resize(stride * height);  // keeps the storage: no copy
    picture.stride = static_cast<int>(stride);
    s_.copies += 1;
  }

  // Keeps the decoded picture's own planes: the frame takes over the decoder's reference to them.
  bool holdPlanes(VideoDecoder::Frame& picture, AVFrame* f, int planeCount, const AVPixFmtDescriptor& desc) {
    AVFrame* held = av_frame_alloc();
    if (held == nullptr) {
      fail(s_.display + ": out of memory");
      return false;
    }
    av_frame_move_ref(held, f);
    picture.held = std::shared_ptr<void>(held, [](void* p) {
      auto* frame = static_cast<AVFrame*>(p);
      av_frame_free(&frame);
    });
    if (!picture.pixels.empty()) std::vector<std::uint8_t>().swap(picture.pixels);
    picture.stride = 0;
    picture.layout = VideoDecoder::Frame::Layout::yuv;
    picture.planeCount = planeCount;
    for (int i = 0; i < 4; ++i) {
      VideoDecoder::Plane& plane = picture.planes[i];
      if (i >= planeCount) {
        plane = {};
        continue;
      }
      const bool chroma = i == 1 || i == 2;
      plane.data = held->data[i];
      plane.stride = held->linesize[i];
      plane.width = chroma ? AV_CEIL_RSHIFT(held->width, desc.log2_chroma_w) : held->width;
      plane.height = chroma ? AV_CEIL_RSHIFT(held->height, desc.log2_chroma_h) : held->height;
    }
    picture.bt709 = held->colorspace == AVCOL_SPC_BT709;
    picture.fullRange = isFullRange(held);
    return true;
  }

  static bool isFullRange(const AVFrame* f) {
    switch (static_cast<AVPixelFormat>(f->format)) {
      case AV_PIX_FMT_YUVJ420P:
      case AV_PIX_FMT_YUVJ422P:
      case AV_PIX_FMT_YUVJ444P:
      case AV_PIX_FMT_YUVJ440P:
      case AV_PIX_FMT_YUVJ411P: return true;
      default: return f->color_range == AVCOL_RANGE_JPEG;
    }
  }

  // 3 or 4 for 8-bit YUV with every component on a plane of its own (and alpha as the fourth),
  // the layout a device takes as it is; 0 for everything else.
  static int planarYuvPlanes(const AVPixFmtDescriptor* desc) {
    if (desc == nullptr) return 0;
    constexpr std::uint64_t kUnwanted =
        AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB |
        AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & kUnwanted)) return 0;
    const int n = desc->nb_components;
    if (n != 3 && n != 4) return 0;
    if ((n == 4) != ((desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0)) return 0;
    for (int i = 0; i < n; ++i) {
      const AVComponentDescriptor& c = desc->comp[i];
      if (c.plane != i || c.depth != 8 || c.step != 1 || c.offset != 0 || c.shift != 0) return 0;
    }
    return n;
  }

  bool takePicture() {
    const AVFrame* f = frame_.get();
    if (f->width <= 0 || f->height <= 0 || f->width > kMaxPictureSide || f->height > kMaxPictureSide ||
        static_cast<std::int64_t>(f->width) * f->height > kMaxPicturePixels) {
      fail(s_.display + ": unsupported picture size " + std::to_string(f->width) + "x" + std::to_string(f->height));
      return false;
    }
    const auto format = static_cast<AVPixelFormat>(f->format);
    std::unique_ptr<VideoDecoder::Frame> picture;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (const int planes = s_.options.planes ? planarYuvPlanes(desc) : 0; planes > 0) {
      picture = reusedPicture();
      picture->width = f->width;
      picture->height = f->height;
      if (!holdPlanes(*picture, frame_.get(), planes, *desc)) return false;
    } else {
      picture = convertedPicture(format);
      if (!picture) return false;
    }
    return queuePicture(std::move(picture));
  }

  // The picture in RGBA, with the stream's colours (BT.709 where it says so, full range for JPEG
  // levels), as a device converting the planes would show it.
  std::unique_ptr<VideoDecoder::Frame> convertedPicture(AVPixelFormat format) {
    const AVFrame* f = frame_.get();
    SwsContext* before = scaler_.get();
    scaler_.reset(sws_getCachedContext(scaler_.release(), f->width, f->height, format, f->width, f->height,
                                       AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) {
      const char* name = av_get_pix_fmt_name(format);
      fail(s_.display + ": cannot convert pictures of pixel format " + (name != nullptr ? name : "unknown"));
      return nullptr;
    }
    const int colours = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const int fullRange = isFullRange(f) ? 1 : 0;
    if (scaler_.get() != before || colours != scalerColours_ || fullRange != scalerFullRange_) {
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
      if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3) {
        sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(colours), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
      }
      scalerColours_ = colours;
      scalerFullRange_ = fullRange;
    }
    std::unique_ptr<VideoDecoder::Frame> picture = reusedPicture();
    picture->width = f->width;
    picture->height = f->height;
    picture->layout = VideoDecoder::Frame::Layout::rgba;
    picture->planeCount = 0;
    picture->held.reset();
    convertInto(*picture, f);
    return picture;
  }

  bool queuePicture(std::unique_ptr<VideoDecoder::Frame> picture) {
    const AVFrame* f = picture->held ? static_cast<const AVFrame*>(picture->held.get()) : frame_.get();
    const std::int64_t stamp = f->best_effort_timestamp;
    const AVRational timeBase = format_->streams[videoIndex_]->time_base;
    picture->pts = stamp != AV_NOPTS_VALUE ? secondsOf(stamp, timeBase) : nextPictureTime_;
    nextPictureTime_ = picture->pts + pictureInterval_;
    ++picturesThisPass_;

    std::unique_lock lock(s_.mutex);
    s_.wake.wait(lock, [&] {
      return s_.stopping || s_.generation != generation_ || s_.pictures.size() < std::max<std::size_t>(s_.options.frameQueue, 1);
    });
    if (s_.stopping || s_.generation != generation_) return false;
    s_.pictureHorizon = std::max(s_.pictureHorizon, picture->pts);
    s_.pictureEnd = std::max(s_.pictureEnd, picture->pts + pictureInterval_);
    s_.pictures.push_back(std::move(picture));
    s_.progress.notify_all();
    return true;
  }

  // Converts one decoded sound frame (nullptr: what the resampler still holds) and queues it.
  bool resample(const AVFrame* f) {
    if (f != nullptr && !resampler_) {
      AVChannelLayout in{};
      if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_copy(&in, &f->ch_layout);
      } else {
        av_channel_layout_default(&in, std::max(f->ch_layout.nb_channels, 1));
      }
      AVChannelLayout out{};
      av_channel_layout_default(&out, kAudioChannels);
      SwrContext* raw = nullptr;
      int result = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, kAudioSampleRate, &in,
                                       static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      av_channel_layout_uninit(&out);
      resampler_.reset(raw);
      if (result >= 0) result = swr_init(resampler_.get());
      if (result < 0 || f->sample_rate <= 0) {
        fail(s_.display + ": cannot convert its sound: " + withDetail(result < 0 ? result : AVERROR(EINVAL)));
        return false;
      }
      resamplerRate_ = f->sample_rate;
      resamplerFormat_ = f->format;
    }
    if (!resampler_) return true;
    if (f != nullptr && (f->sample_rate != resamplerRate_ || f->format != resamplerFormat_)) {
      // The stream changed its sound format mid-way: start a converter for the new one.
      resampler_.reset();
      return resample(f);
    }
    const int inFrames = f != nullptr ? f->nb_samples : 0;
    const int capacity = swr_get_out_samples(resampler_.get(), inFrames);
    if (capacity <= 0) return true;
    converted_.resize(static_cast<std::size_t>(capacity) * kAudioChannels);
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(converted_.data())};
    const int got = swr_convert(resampler_.get(), out, capacity,
                                f != nullptr ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr, inFrames);
    if (got < 0) {
      fail(s_.display + ": cannot convert its sound: " + withDetail(got));
      return false;
    }
    if (!soundStarted_ && f != nullptr) {
      const std::int64_t stamp = f->best_effort_timestamp;
      const double start = stamp != AV_NOPTS_VALUE ? secondsOf(stamp, format_->streams[audioIndex_]->time_base) : 0.0;
      nextSoundIndex_ = static_cast<std::int64_t>(std::llround(start * kAudioSampleRate));
      soundStarted_ = true;
    }
    return queueSound(converted_.data(), static_cast<std::size_t>(got));
  }

  bool queueSound(const float* samples, std::size_t frames) {
    while (frames > 0) {
      std::unique_lock lock(s_.mutex);
      s_.wake.wait(lock, [&] { return s_.stopping || s_.generation != generation_ || s_.sound.freeFrames() > 0; });
      if (s_.stopping || s_.generation != generation_) return false;
      if (!s_.sound.started) {
        s_.sound.front = nextSoundIndex_;
        s_.sound.started = true;
      }
      const std::size_t n = std::min(frames, s_.sound.freeFrames());
      s_.sound.write(samples, n);
      s_.progress.notify_all();
      samples += n * kAudioChannels;
      frames -= n;
      nextSoundIndex_ += static_cast<std::int64_t>(n);
    }
    return true;
  }

  Impl& s_;
  std::uint64_t generation_ = 0;
  bool failed_ = false;
  FormatPtr format_;
  CodecPtr videoCodec_;
  CodecPtr audioCodec_;
  ScalerPtr scaler_;
  int scalerColours_ = -1;
  int scalerFullRange_ = -1;
  ResamplerPtr resampler_;
  int resamplerRate_ = 0;
  int resamplerFormat_ = -1;
  FramePtr frame_;
  PacketPtr packet_;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  double startOffset_ = 0.0;
  std::optional<double> duration_;
  double pictureInterval_ = 1.0 / 25.0;
  double nextPictureTime_ = 0.0;
  std::int64_t nextSoundIndex_ = 0;
  bool soundStarted_ = false;
  std::uint64_t picturesThisPass_ = 0;
  int badPacketsInARow_ = 0;
  int packetsWithoutPicture_ = 0;
  InterruptState interrupt_;
  std::vector<float> converted_;
};

void decoderThread(Impl& shared) {
  DecodeSession session(shared);
  try {
    session.run();
  } catch (const std::exception& e) {
    session.fail(shared.display + ": decoding stopped: " + e.what());
  } catch (...) {
    session.fail(shared.display + ": decoding stopped");
  }
}

}  // namespace

// ---- Frame loop side --------------------------------------------------------------------------

VideoDecoder::VideoDecoder(std::string source) : VideoDecoder(std::move(source), Options{}) {}

VideoDecoder::VideoDecoder(std::string source, Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.source = std::move(source);
  s.display = displayName(s.source);
  s.options = std::move(options);
  const double seconds = std::isfinite(s.options.audioBufferSeconds) ? std::clamp(s.options.audioBufferSeconds, 0.1, 30.0) : 2.0;
  if (s.options.audio) s.sound.allocate(static_cast<std::size_t>(seconds * kAudioSampleRate));
  s.thread = std::thread(decoderThread, std::ref(s));
}

VideoDecoder::~VideoDecoder() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.abort = true;
  s.wake.notify_all();
  if (s.thread.joinable()) s.thread.join();
}

void VideoDecoder::advance(double dt) {
  Impl& s = *impl_;
  if (s.state == State::error) return;
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  double left = dt - step(dt);
  if (!s.options.followClock) return;
  // The app clock is virtual: the video keeps up with it, so that what is shown at an app time
  // does not depend on how fast this machine decodes.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(std::clamp(s.options.followWaitSeconds, 0.0, 60.0));
  while (left > kTimeSlack && (s.state == State::playing || (s.state == State::opening && s.wantPlay))) {
    {
      std::unique_lock lock(s.mutex);
      const bool waited = s.progress.wait_until(lock, deadline, [&] {
        if (s.failed || s.endOfStream || (s.state == State::opening && s.opened)) return true;
        if (s.pictures.size() >= std::max<std::size_t>(s.options.frameQueue, 1)) return true;  // ours to take
        return std::max(s.pictureHorizon, s.soundHorizonLocked()) > s.clock + kTimeSlack;
      });
      if (!waited) return;  // the source is slower than the wait allows: a stall, as on the real clock
    }
    // While opening, the app time passes unseen by the video: it starts where the wait ended.
    if (s.state == State::opening) {
      step(0);
      continue;
    }
    left -= step(left);
  }
}

double VideoDecoder::step(double dt) {
  Impl& s = *impl_;
  if (s.state == State::error) return dt;
  double moved = 0;
  s.soundOut.clear();
  bool openedNow = false;
  bool failedNow = false;
  std::string note;
  {
    std::lock_guard lock(s.mutex);
    note = std::move(s.note);
    s.note.clear();
    if (s.failed) {
      failedNow = true;
      s.pictures.clear();
      s.sound.clear();
      s.errorText = s.failure;
    } else if (s.state == State::opening && s.opened) {
      openedNow = true;
      s.width = s.streamWidth;
      s.height = s.streamHeight;
      s.duration = s.streamDuration;
      s.hasAudio = s.streamHasAudio;
      s.state = s.wantPlay ? State::playing : State::paused;
    }
    if (!failedNow && s.state != State::opening) {
      if (s.state == State::playing) {
        // The clock moves only into time whose pictures and sound are decoded (or known to be
        // absent at the end), so a slow source slows the clock instead of skipping ahead.
        const double known = s.endOfStream ? kForever : std::max(s.pictureHorizon, s.soundHorizonLocked());
        const double next = std::max(s.clock, std::min(s.clock + dt, known));
        moved = next - s.clock;
        if (s.hasAudio) s.takeSoundLocked(s.clock, next);
        s.clock = next;
      }
      bool took = false;
      while (!s.pictures.empty() && s.pictures.front()->pts <= s.clock + kTimeSlack) {
        if (s.current && s.spent.size() < 4) {
          // The decoder's buffers go back to it now, not when the storage is filled again.
          s.current->held.reset();
          s.spent.push_back(std::move(s.current));
        }
        s.current = std::move(s.pictures.front());
        s.pictures.pop_front();
        s.changed = took = true;
      }
      if (took) s.wake.notify_all();
      if (s.state == State::playing && s.endOfStream && s.pictures.empty()) {
        const double end = std::max(s.pictureEnd, s.soundHorizonLocked());
        if (!s.duration) s.duration = end;
        if (s.clock + kTimeSlack >= end) {
          if (s.looping && end > 0) {
            s.clock = std::clamp(s.clock - end, 0.0, end);
            s.restartLocked();
            s.dropPicture();
          } else {
            s.clock = end;
            s.state = State::ended;
            moved = dt;  // nothing is left to wait for
          }
        }
      }
    }
  }
  if (failedNow) {
    s.state = State::error;
    log::error("video error: " + s.errorText);
    return dt;
  }
  if (!note.empty()) log::warning("video " + note);
  if (openedNow) {
    char facts[96];
    std::snprintf(facts, sizeof facts, "%dx%d", s.width, s.height);
    std::string line = "video opened: " + s.display + " " + facts;
    if (s.duration) {
      std::snprintf(facts, sizeof facts, ", %.2f s", *s.duration);
      line += facts;
    }
    if (s.hasAudio) line += ", with sound";
    log::info(line);
  }
  if (!s.soundOut.empty() && s.options.audio) {
    s.options.audio->push(s.soundOut.data(), s.soundOut.size() / kAudioChannels);
  }
  return moved;
}

const VideoDecoder::Frame* VideoDecoder::currentFrame() const { return impl_->current.get(); }

bool VideoDecoder::takeCurrentPixels(std::vector<std::uint8_t>& into) {
  Frame* f = impl_->current.get();
  if (f == nullptr || f->pixels.empty()) return false;
  into.swap(f->pixels);
  f->pixels.clear();
  return true;
}

bool VideoDecoder::frameChanged() {
  const bool changed = impl_->changed;
  impl_->changed = false;
  return changed;
}

void VideoDecoder::play() {
  Impl& s = *impl_;
  switch (s.state) {
    case State::opening: s.wantPlay = true; break;
    case State::paused: s.state = State::playing; break;
    case State::ended: {
      std::lock_guard lock(s.mutex);
      s.restartLocked();
      s.clock = 0.0;
      s.dropPicture();
      s.state = State::playing;
      break;
    }
    case State::playing:
    case State::error: break;
  }
}

void VideoDecoder::pause() {
  Impl& s = *impl_;
  if (s.state == State::opening) s.wantPlay = false;
  if (s.state == State::playing) s.state = State::paused;
}

void VideoDecoder::stop() {
  Impl& s = *impl_;
  if (s.state == State::opening) s.wantPlay = false;
  if (s.state != State::playing && s.state != State::paused && s.state != State::ended) return;
  std::lock_guard lock(s.mutex);
  s.restartLocked();
  s.clock = 0.0;
  s.dropPicture();
  s.state = State::paused;
}

void VideoDecoder::setLooping(bool looping) { impl_->looping = looping; }
bool VideoDecoder::looping() const { return impl_->looping; }
VideoDecoder::State VideoDecoder::state() const { return impl_->state; }
const std::string& VideoDecoder::errorText() const { return impl_->errorText; }
double VideoDecoder::position() const { return impl_->clock; }
std::optional<double> VideoDecoder::duration() const { return impl_->duration; }
int VideoDecoder::width() const { return impl_->width; }
int VideoDecoder::height() const { return impl_->height; }
bool VideoDecoder::hasAudio() const { return impl_->hasAudio; }
std::uint64_t VideoDecoder::pictureCopies() const { return impl_->copies.load(); }

std::string VideoDecoder::displayName(const std::string& source) {
  return looksLikeUrl(source) ? redactUrl(source) : source;
}

const char* VideoDecoder::stateName(State state) {
  switch (state) {
    case State::opening: return "opening";
    case State::playing: return "playing";
    case State::paused: return "paused";
    case State::ended: return "ended";
    case State::error: return "error";
  }
  return "error";
}

}  // namespace platform
