/*
 * Encodes a synthetic clip with libavcodec and muxes it with libavformat, reporting a failure as a
 * non-empty string. One Writer makes one clip: run() allocates the output, opens an encoder for
 * each wanted stream, writes the header, then emits pictures and sound in time order. Both kinds
 * of frame go through encode(), which shares one packet between the encoders and hands the results
 * to the muxer. Streams have to exist before the header, and both encoders have to be drained
 * before the trailer.
 */
#include "tests/support/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace media_test {
namespace {

struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    // Freeing the context does not close its file, so that comes first. pb is still null when an
    // encoder failed to open, because run() opens the file after the encoders.
    if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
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

std::string err(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

class Writer {
 public:
  Writer(const std::filesystem::path& path, const ClipRecipe& recipe) : path_(path), recipe_(recipe) {}

  std::string run() {
    AVFormatContext* raw = nullptr;
    // The muxer is chosen by the container name, so the file's extension has no say in the format.
    int r = avformat_alloc_output_context2(&raw, nullptr, recipe_.container.c_str(), path_.c_str());
    if (r < 0 || raw == nullptr) return err("output", r);
    out_.reset(raw);
    packet_.reset(av_packet_alloc());
    if (recipe_.pictures > 0) {
      if (auto problem = openVideo(); !problem.empty()) return problem;
    }
    if (recipe_.sound) {
      if (auto problem = openAudio(); !problem.empty()) return problem;
    }
    if ((r = avio_open(&out_->pb, path_.c_str(), AVIO_FLAG_WRITE)) < 0) return err("open file", r);
    if ((r = avformat_write_header(out_.get(), nullptr)) < 0) return err("header", r);

    // Counted per channel, not in total: 1.0 s at 44100 Hz gives 44100 whatever the channel count.
    const int soundFrames = static_cast<int>(std::lround(recipe_.soundSeconds * recipe_.sampleRate));
    // Interleave by time, as a real recording is.
    while (true) {
      // INFINITY marks a stream that is absent or finished, so the other one wins the comparison
      // until both are done. With the default recipe and blocks of 1024 samples, picture 0 wins
      // the tie at 0 s, five sound blocks follow (the last starts at 4096 / 44100 = 0.093 s), then
      // picture 1 at 0.1 s.
      const double videoAt = video_ && picture_ < recipe_.pictures ? static_cast<double>(picture_) / recipe_.fps : INFINITY;
      const double audioAt = audio_ && sample_ < soundFrames ? static_cast<double>(sample_) / recipe_.sampleRate : INFINITY;
      if (std::isinf(videoAt) && std::isinf(audioAt)) break;
      std::string problem = videoAt <= audioAt ? writePicture() : writeSound(soundFrames);
      if (!problem.empty()) return problem;
    }
    // A null frame tells the encoder that no more input comes, which releases the packets it still
    // holds. Without it the end of the stream could be missing.
    if (video_) {
      if (auto problem = encode(video_.get(), videoStream_, nullptr); !problem.empty()) return problem;
    }
    if (audio_) {
      if (auto problem = encode(audio_.get(), audioStream_, nullptr); !problem.empty()) return problem;
    }
    if ((r = av_write_trailer(out_.get())) < 0) return err("trailer", r);
    return {};
  }

 private:
  std::string openVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name("mpeg4");
    if (codec == nullptr) return "no mpeg4 encoder";
    videoStream_ = avformat_new_stream(out_.get(), nullptr);
    video_.reset(avcodec_alloc_context3(codec));
    video_->width = recipe_.width;
    video_->height = recipe_.height;
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per picture, so writePicture() can use the picture's index as its timestamp.
    video_->time_base = AVRational{1, recipe_.fps};
    video_->framerate = AVRational{recipe_.fps, 1};
    // Each picture is a key frame and, without B-frames, packets leave in display order.
    video_->gop_size = 1;
    video_->max_b_frames = 0;
    // Asks for constant quality instead of a bit rate. The quality is given in lambda units, hence
    // the conversion from a quantiser of 2, which is fine enough to keep the flat colours near
    // their known values.
    video_->flags |= AV_CODEC_FLAG_QSCALE;
    video_->global_quality = FF_QP2LAMBDA * 2;
    // Some containers keep the codec's set-up data in their own header rather than in the packets.
    // The encoder has to know this before it is opened.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(video_.get(), codec, nullptr);
    if (r < 0) return err("mpeg4", r);
    // Copied after opening, since the encoder fills in its set-up data while it opens.
    avcodec_parameters_from_context(videoStream_->codecpar, video_.get());
    // Only a wish: writing the header may replace the stream's time base, which is why encode()
    // converts each packet.
    videoStream_->time_base = video_->time_base;

    yuv_.reset(av_frame_alloc());
    yuv_->format = video_->pix_fmt;
    yuv_->width = recipe_.width;
    yuv_->height = recipe_.height;
    if ((r = av_frame_get_buffer(yuv_.get(), 0)) < 0) return err("picture", r);
    // Source and target have the same size, so this converts colours and does not scale.
    scaler_.reset(sws_getContext(recipe_.width, recipe_.height, AV_PIX_FMT_RGBA, recipe_.width, recipe_.height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    return scaler_ ? std::string() : "no colour converter";
  }

  std::string openAudio() {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return "no aac encoder";
    audioStream_ = avformat_new_stream(out_.get(), nullptr);
    audio_.reset(avcodec_alloc_context3(codec));
    // Planar floats: each channel has its own plane, and writeSound() fills the planes on that
    // assumption.
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = recipe_.sampleRate;
    av_channel_layout_default(&audio_->ch_layout, recipe_.channels);
    audio_->bit_rate = 96000;
    audio_->time_base = AVRational{1, recipe_.sampleRate};
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(audio_.get(), codec, nullptr);
    if (r < 0) return err("aac", r);
    avcodec_parameters_from_context(audioStream_->codecpar, audio_.get());
    audioStream_->time_base = audio_->time_base;
    return {};
  }

  std::string writePicture() {
    // Integer division: of 10 pictures 0 to 4 are red, of 5 only 0 and 1, and a single picture is
    // blue.
    const bool red = picture_ < recipe_.pictures / 2;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(recipe_.width) * recipe_.height * 4);
    const std::size_t half = static_cast<std::size_t>(recipe_.width / 2);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      // i / 4 is the pixel's index and the remainder its column. At width 64, columns 32 to 63 are
      // green; at an odd width the middle column is green too.
      const bool green = recipe_.greenRight && (i / 4) % static_cast<std::size_t>(recipe_.width) >= half;
      rgba[i] = red && !green ? 255 : 0;
      rgba[i + 1] = green ? 255 : 0;
      rgba[i + 2] = red || green ? 0 : 255;
      rgba[i + 3] = 255;
    }
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own in that case, so the drawing below cannot alter a picture already
    // sent.
    int r = av_frame_make_writable(yuv_.get());
    if (r < 0) return err("picture", r);
    const std::uint8_t* src[1] = {rgba.data()};
    const int stride[1] = {recipe_.width * 4};
    sws_scale(scaler_.get(), src, stride, 0, recipe_.height, yuv_->data, yuv_->linesize);
    yuv_->pts = picture_++;
    return encode(video_.get(), videoStream_, yuv_.get());
  }

  std::string writeSound(int total) {
    // An encoder that accepts blocks of any length reports a frame size of 0.
    const int size = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    FramePtr frame(av_frame_alloc());
    frame->format = audio_->sample_fmt;
    frame->sample_rate = audio_->sample_rate;
    // The last block may be short: 44100 samples make 43 blocks of 1024 and one of 68.
    frame->nb_samples = std::min(size, total - sample_);
    av_channel_layout_copy(&frame->ch_layout, &audio_->ch_layout);
    int r = av_frame_get_buffer(frame.get(), 0);
    if (r < 0) return err("sound", r);
    for (int i = 0; i < frame->nb_samples; ++i) {
      // Time comes from the position in the whole clip, not in the block, so the sine runs on
      // without a jump between blocks.
      const double t = static_cast<double>(sample_ + i) / recipe_.sampleRate;
      const auto v = static_cast<float>(recipe_.amplitude * std::sin(2 * std::numbers::pi * recipe_.toneHz * t));
      for (int c = 0; c < recipe_.channels; ++c) reinterpret_cast<float*>(frame->data[c])[i] = v;
    }
    frame->pts = sample_;
    sample_ += frame->nb_samples;
    return encode(audio_.get(), audioStream_, frame.get());
  }

  // Sends one frame, or null to drain, and writes each packet that is ready. A frame may yield
  // none or several, so the loop asks until the encoder has no more.
  std::string encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    int r = avcodec_send_frame(codec, frame);
    if (r < 0) return err("encode", r);
    while ((r = avcodec_receive_packet(codec, packet_.get())) >= 0) {
      // Without a duration the mp4 muxer's edit list ends at the last picture's start and cuts it.
      if (packet_->duration <= 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO) packet_->duration = 1;
      // Converts from encoder ticks to stream ticks: picture 3 at 10 fps becomes 27000 in a stream
      // that counts in 1/90000 s.
      av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, ready for the next
      // round.
      if ((r = av_interleaved_write_frame(out_.get(), packet_.get())) < 0) return err("write", r);
    }
    // The first code means the encoder wants more input, the second that it is fully drained. Both
    // are normal ends of the loop.
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? std::string() : err("encode", r);
  }

  using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

  std::filesystem::path path_;
  ClipRecipe recipe_;
  std::unique_ptr<AVFormatContext, OutputCloser> out_;
  std::unique_ptr<AVCodecContext, CodecFreer> video_;
  std::unique_ptr<AVCodecContext, CodecFreer> audio_;
  // The streams belong to out_, which frees them; these pointers must not outlive it.
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  FramePtr yuv_;
  std::unique_ptr<SwsContext, ScalerFreer> scaler_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  // Index of the next picture, and below it of the next sample per channel. Each serves as
  // timestamp and as progress counter.
  int picture_ = 0;
  int sample_ = 0;
};

}  // namespace

std::string writeClip(const std::filesystem::path& path, const ClipRecipe& recipe) {
  // This setting holds for the whole process, not just for this clip.
  av_log_set_level(AV_LOG_ERROR);
  return Writer(path, recipe).run();
}

}  // namespace media_test
