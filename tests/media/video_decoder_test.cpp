/*
 * Drives video decoders step by step with advance() and compares state, clock and picture after
 * each step. A test typically writes a small clip into a temporary folder, opens it and hands
 * runFrames() a callback; the run goes on while the callback returns true, until the video has
 * ended or failed. Decoding happens in the background, so tests wait for a picture rather than
 * count steps, except where the decoder follows a virtual clock. The clip's colour depends on
 * time, so a wrong picture shows in its colour as well as its stamp. Sound is judged by the
 * mixer's counters, failures by error text and log.
 */
#include "platform/media/video_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "platform/media/mixing_sink.h"
#include "tests/support/clip_writer.h"
#include "tests/support/fault_server.h"
#include "tests/support/memory.h"
#include "tests/media/media_test_support.h"

namespace {

using platform::VideoDecoder;
using State = VideoDecoder::State;
using namespace media_test;

// The test clip: 10 pictures at 10 fps, red up to 0.5 s, blue after, a 1 s tone.
constexpr double kPictureStep = 0.1;
// Pictures stamped 0.0 to 0.4 are red, those stamped 0.5 to 0.9 blue.
constexpr double kColourChange = 0.5;

// The picture that belongs at clock t: the last one stamped at or before t.
double pictureAt(double t) { return std::min(std::floor((t + 1e-6) / kPictureStep), 9.0) * kPictureStep; }

// Gives each test a temporary folder and a log capture of its own. clip() is public because the
// makers of the broken sources call it through a VideoDecoderTest reference, which protected
// access would not allow from a test's own class.
class VideoDecoderTest : public ::testing::Test {
 public:
  // Writes a clip and returns its path. A failed write marks the test as failed but still returns
  // the path. A test that needs two clips at once has to give them different names.
  std::filesystem::path clip(const ClipRecipe& recipe = {}, const std::string& name = "clip.mp4") {
    auto path = dir_ / name;
    const std::string problem = writeClip(path, recipe);
    EXPECT_EQ(problem, "") << "could not write the test clip";
    return path;
  }

  static bool colourMatchesTime(const VideoDecoder::Frame& frame) {
    // The margin puts a stamp that rounding left just under 0.5, such as 0.4999999, on the blue
    // side where it belongs.
    return frame.pts < kColourChange - 1e-6 ? isRed(frame) : isBlue(frame);
  }

 protected:
  TempDir dir_;
  LogCapture log_;
};

// ---- Pace ---------------------------------------------------------------------------------------

TEST_F(VideoDecoderTest, PicturesFollowThePlaybackClockAtAnyFrameRate) {
  const auto path = clip();
  // The first two steps are shorter than a picture, so the same one is seen several times running;
  // 0.25 and 0.7 are longer, so the decoder has to drop the pictures in between.
  for (double dt : {0.05, 1.0 / 30.0, 0.25, 0.7}) {
    SCOPED_TRACE("dt " + std::to_string(dt));
    VideoDecoder video(path.string());  // no sound sink: the pictures alone set the pace
    video.play();
    // No picture has a negative stamp, so the first one, at 0.0, counts as a change.
    double lastPts = -1;
    int changes = 0;
    bool sawBlue = false;
    const bool finished = runFrames(video, dt, [&] {
      const VideoDecoder::Frame* frame = video.currentFrame();
      const bool changed = video.frameChanged();
      if (frame == nullptr) {
        EXPECT_FALSE(changed);
        return true;
      }
      EXPECT_LE(frame->pts, video.position() + 1e-6) << "a picture came early";
      // At clock 0.25 the picture is floor(2.5) = 2, stamped 0.2. At the end, clock 1.0 would give
      // picture 10, which pictureAt() holds at 9, so 0.9 is expected to stay on show.
      EXPECT_NEAR(frame->pts, pictureAt(video.position()), 1e-6) << "at clock " << video.position();
      EXPECT_EQ(changed, frame->pts != lastPts);
      EXPECT_GE(frame->pts, lastPts) << "pictures went back in time";
      EXPECT_TRUE(colourMatchesTime(*frame)) << "picture " << frame->pts;
      if (isBlue(*frame)) sawBlue = true;
      EXPECT_FALSE(sawBlue && isRed(*frame)) << "red after blue";
      if (changed) ++changes;
      lastPts = frame->pts;
      EXPECT_EQ(frame->width, 64);
      EXPECT_EQ(frame->height, 48);
      EXPECT_EQ(frame->stride, 64 * 4) << "rows of 256 bytes need no padding";
      EXPECT_EQ(frame->pixels.size(), 64u * 48u * 4u);
      return true;
    });
    ASSERT_TRUE(finished) << "the decoder never finished";
    EXPECT_EQ(video.state(), State::ended) << video.errorText();
    EXPECT_NEAR(video.position(), 1.0, 1e-6);
    EXPECT_NEAR(lastPts, 0.9, 1e-6);
    EXPECT_TRUE(sawBlue);
    // Every picture the clock stopped on was shown once; the ones it passed were dropped.
    const int stops = static_cast<int>(std::ceil(1.0 / std::max(dt, kPictureStep) - 1e-9));
    // Steps of 0.05 and 1/30 can show all ten pictures; 0.25 gives four stops and 0.7 gives
    // ceil(1.43) = 2. The 1e-9 keeps a quotient that rounding left a hair above a whole number
    // from counting one stop more.
    EXPECT_GE(changes, std::min(stops, 10));
    EXPECT_LE(changes, 10);
    EXPECT_EQ(video.width(), 64);
    EXPECT_EQ(video.height(), 48);
    ASSERT_TRUE(video.duration().has_value());
    EXPECT_NEAR(*video.duration(), 1.0, 0.05);
    // The clip does carry a tone; without a sink in the options the decoder reports no audio.
    EXPECT_FALSE(video.hasAudio());
  }
  EXPECT_TRUE(log_.errors().empty()) << log_.all();
}

// On a virtual app clock the video keeps up with it: however fast the frames come, each advance
// moves the clock by exactly its step and the picture is the one of that time, so a run of frames
// shows the same pictures on any machine. Opening costs no app time.
TEST_F(VideoDecoderTest, FollowingAVirtualClockMovesItByEveryStepWithThePictureOfThatTime) {
  // At 30 pictures a second, a step of 1/60 s shows each picture twice and a step of 0.1 s shows
  // every third.
  const auto path = clip({.pictures = 30, .fps = 30});
  for (double dt : {1.0 / 60.0, 0.1}) {
    SCOPED_TRACE("dt " + std::to_string(dt));
    VideoDecoder::Options options;
    options.followClock = true;
    VideoDecoder video(path.string(), options);
    video.play();
    int frames = 0;
    while (video.state() != State::ended && video.state() != State::error && frames < 200) {
      video.advance(dt);  // at once, without waiting in between: faster than any decoder
      ++frames;
      // The first advance() has to wait for the file to open, so even after one step the state is
      // past opening.
      ASSERT_EQ(video.state() == State::opening, false) << "opening took app time";
      // At the end the clock stands still at the video's length while frames * dt may have gone
      // past it, so the position check below holds just for steps before the end.
      if (video.state() == State::ended) break;
      EXPECT_NEAR(video.position(), frames * dt, 1e-6) << "frame " << frames;
      const VideoDecoder::Frame* frame = video.currentFrame();
      ASSERT_NE(frame, nullptr) << "frame " << frames;
      EXPECT_NEAR(frame->pts, std::floor((video.position() + 1e-6) * 30.0) / 30.0, 1e-6);
    }
    EXPECT_EQ(video.state(), State::ended) << video.errorText();
    // The tolerance accepts totals from 1.0 to 1.0 + 2 * dt: 10 to 12 steps of 0.1 s, since the
    // end may be noticed a step or two after the last picture.
    EXPECT_NEAR(frames * dt, 1.0 + dt, dt + 1e-6) << "a second of video in a second of app time";
  }
  EXPECT_TRUE(log_.errors().empty()) << log_.all();
}

TEST_F(VideoDecoderTest, StartsPausedOnTheFirstPictureAndHoldsTheClockWhilePaused) {
  VideoDecoder video(clip().string());
  EXPECT_EQ(video.state(), State::opening);
  ASSERT_TRUE(runFrames(video, 0.1, [&] { return video.currentFrame() == nullptr; }));
  EXPECT_EQ(video.state(), State::paused);
  EXPECT_EQ(video.position(), 0.0);
  EXPECT_NEAR(video.currentFrame()->pts, 0.0, 1e-6);
  EXPECT_TRUE(isRed(*video.currentFrame()));

  // Twenty steps are 2 s, twice the clip's length, so a clock that leaked time while paused would
  // be plain to see. The comparison with 0.0 is exact because no step may be added at all.
  for (int i = 0; i < 20; ++i) video.advance(0.1);
  EXPECT_EQ(video.position(), 0.0) << "a paused clock moved";

  video.play();
  ASSERT_TRUE(runFrames(video, 0.1, [&] { return video.position() < 0.6; }));
  EXPECT_EQ(video.state(), State::playing);
  video.pause();
  const double pausedAt = video.position();
  const double shown = video.currentFrame()->pts;
  for (int i = 0; i < 20; ++i) video.advance(0.1);
  EXPECT_EQ(video.position(), pausedAt);
  EXPECT_EQ(video.currentFrame()->pts, shown);
  EXPECT_TRUE(isBlue(*video.currentFrame()));
}

TEST_F(VideoDecoderTest, LoopingStartsAgainFromTheFirstPicture) {
  VideoDecoder video(clip().string());
  video.setLooping(true);
  video.play();
  std::vector<char> colours;  // 'r' / 'b' each time the picture changes colour
  int passes = 0;
  double previousClock = 0;
  bool firstOfPass = false;
  ASSERT_TRUE(runFrames(video, 0.05, [&] {
    // Until the file is open the state is not yet playing, and there is neither clock nor picture
    // to judge.
    if (video.state() == State::opening) return true;
    EXPECT_EQ(video.state(), State::playing);
    // A clock that went back marks a new pass. firstOfPass then stays set until a picture changes,
    // because the new pass's first picture need not arrive in the same step.
    if (video.position() < previousClock) {
      ++passes;
      firstOfPass = true;
    }
    previousClock = video.position();
    EXPECT_LT(video.position(), 1.0 + 1e-6);
    if (const auto* frame = video.currentFrame(); frame != nullptr && video.frameChanged()) {
      EXPECT_LE(frame->pts, video.position() + 1e-6);
      EXPECT_TRUE(colourMatchesTime(*frame));
      if (firstOfPass) {
        EXPECT_NEAR(frame->pts, 0.0, 1e-6) << "a new pass started inside the video";
        firstOfPass = false;
      }
      const char colour = isRed(*frame) ? 'r' : 'b';
      // Repeats of a colour are folded into one letter, so a complete pass leaves "rb" whatever
      // number of pictures were shown.
      if (colours.empty() || colours.back() != colour) colours.push_back(colour);
    }
    return passes < 3;
  }));
  EXPECT_EQ(passes, 3);
  // The run stops at the third restart, after three complete passes and so six letters. The fourth
  // pass may already have added an 'r', which substr() cuts off.
  EXPECT_EQ(std::string(colours.begin(), colours.end()).substr(0, 6), "rbrbrb");
}

TEST_F(VideoDecoderTest, StopRewindsAndPlayAfterTheEndStartsAgain) {
  VideoDecoder video(clip().string());
  video.play();
  ASSERT_TRUE(runFrames(video, 0.05, [&] { return video.position() < 0.7; }));
  ASSERT_NE(video.currentFrame(), nullptr);
  EXPECT_TRUE(isBlue(*video.currentFrame()));

  video.stop();
  EXPECT_EQ(video.state(), State::paused);
  EXPECT_EQ(video.position(), 0.0);
  EXPECT_EQ(video.currentFrame(), nullptr) << "a picture of the old position stayed";
  // The decoder has to deliver the first picture again before there is one to show; it does so
  // while still paused, as after opening.
  ASSERT_TRUE(runFrames(video, 0.05, [&] { return video.currentFrame() == nullptr; }));
  EXPECT_NEAR(video.currentFrame()->pts, 0.0, 1e-6);
  EXPECT_TRUE(isRed(*video.currentFrame()));

  video.play();
  ASSERT_TRUE(runFrames(video, 0.05, [] { return true; }));
  ASSERT_EQ(video.state(), State::ended);
  EXPECT_TRUE(isBlue(*video.currentFrame())) << "the last picture stays after the end";

  video.play();
  EXPECT_EQ(video.state(), State::playing);
  EXPECT_EQ(video.position(), 0.0);
  // Here the video is playing, so seeing the picture at 0.0 first also shows that the clock did
  // not run past it while the decoder started over.
  ASSERT_TRUE(runFrames(video, 0.05, [&] { return video.currentFrame() == nullptr; }));
  EXPECT_NEAR(video.currentFrame()->pts, 0.0, 1e-6);
  EXPECT_TRUE(isRed(*video.currentFrame()));
}

// ---- Sound --------------------------------------------------------------------------------------

TEST_F(VideoDecoderTest, SoundReachesTheMixInStepWithTheClockAndMutedInputsStaySilent) {
  const auto path = clip();
  for (bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "audible");
    // Nothing takes sound out of this mixer, so it needs room for the whole clip: four seconds
    // hold the one second of tone without dropping any.
    platform::MixingSink mix(platform::kAudioSampleRate * 4);
    auto input = mix.addInput();
    input->setMuted(muted);
    VideoDecoder video(path.string(), {.audio = input});
    ASSERT_TRUE(runFrames(video, 0.05, [&] { return video.currentFrame() == nullptr; }));
    EXPECT_TRUE(video.hasAudio());
    // Half a second of steps after the first picture, by which time sound could have been handed
    // over if pausing did not hold it back.
    for (int i = 0; i < 10; ++i) video.advance(0.05);
    EXPECT_EQ(mix.framesReceived(), 0u) << "a paused video pushed sound";

    video.play();
    ASSERT_TRUE(runFrames(video, 0.05, [&] {
      // Sound is handed over for the time played, never ahead of the clock.
      EXPECT_LE(static_cast<double>(mix.framesReceived()), video.position() * platform::kAudioSampleRate + 2);
      // Early steps may have no picture yet, so the colour is checked as soon as there is one.
      if (const auto* frame = video.currentFrame()) {
        EXPECT_TRUE(colourMatchesTime(*frame));
      }
      return true;
    }));
    EXPECT_EQ(video.state(), State::ended) << video.errorText();
    // One second of 44.1 kHz mono tone arrives as about one second of 48 kHz stereo.
    EXPECT_NEAR(static_cast<double>(mix.framesReceived()), platform::kAudioSampleRate, platform::kAudioSampleRate * 0.06);
    // The frame count above is the same for both passes, since a muted input still counts what it
    // is given; the peak is what tells them apart.
    if (muted) {
      EXPECT_EQ(mix.peak(), 0.0f);
    } else {
      EXPECT_NEAR(mix.peak(), 0.5f, 0.15f);
    }
  }
}

// ---- Broken sources -----------------------------------------------------------------------------

struct BrokenSource {
  const char* name;
  // Prepares one case and returns the string to open. It runs when its turn comes, not when the
  // table is built, and may write files into dir, ask the test for a real clip or set up an answer
  // on the server.
  std::function<std::string(VideoDecoderTest&, const std::filesystem::path& dir, TestHttpServer& server)> make;
  const char* says;  // part of the error text
};

TEST_F(VideoDecoderTest, BrokenSourcesEndInTheErrorStateWithOneLogLineAndNoSecrets) {
  TestHttpServer server;
  const std::vector<BrokenSource> cases = {
      {"missing file", [](auto&, auto& dir, auto&) { return (dir / "nothing-here.mp4").string(); },
       "No such file"},
      {"empty file",
       [](auto&, auto& dir, auto&) {
         writeFile(dir / "empty.mp4", "");
         return (dir / "empty.mp4").string();
       },
       "cannot open"},
      {"text named like a video",
       [](auto&, auto& dir, auto&) {
         writeFile(dir / "notes.mp4", "these are not the pictures you are looking for\n");
         return (dir / "notes.mp4").string();
       },
       "cannot open"},
      {"random bytes",
       [](auto&, auto& dir, auto&) {
         std::string bytes(20000, '\0');
         // A fixed start value makes the same noise on each run, so a failure can be repeated. The
         // shift takes the top byte, as the low bits of such a generator repeat in short cycles.
         std::uint32_t x = 12345;
         for (char& c : bytes) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
         writeFile(dir / "noise.mp4", bytes);
         return (dir / "noise.mp4").string();
       },
       "cannot open"},
      {"truncated before its index",
       [](auto& test, auto& dir, auto&) {
         const std::string whole = readFile(test.clip({}, "whole.mp4"));
         writeFile(dir / "cut.mp4", whole.substr(0, whole.size() * 6 / 10));
         return (dir / "cut.mp4").string();
       },
       "cannot open"},
      {"sound only",
       [](auto& test, auto&, auto&) { return test.clip({.pictures = 0}, "tone.mp4").string(); },
       "has no video stream"},
      {"path that names a protocol",
       [](auto& test, auto&, auto&) {
         const std::string real = test.clip({}, "real.mp4").string();
         // Read as a protocol, this string would join the real clip to itself and play. The
         // expected "No such file" shows that it was taken as one plain file name.
         return "concat:" + real + "|" + real;
       },
       "No such file"},
      {"scheme that is not http", [](auto&, auto&, auto&) { return std::string("ftp://127.0.0.1/clip.mp4?token=SECRET"); },
       "only http and https"},
      {"file URL", [](auto& test, auto&, auto&) { return "file://" + test.clip({}, "f.mp4").string() + "?token=SECRET"; },
       "only http and https"},
      {"refused connection",
       [](auto&, auto&, auto&) {
         return "http://127.0.0.1:" + std::to_string(closedPort()) + "/clip.mp4?token=SECRET";
       },
       "refused"},
      {"http 404", [](auto&, auto&, auto& srv) { return srv.url("/gone.mp4?token=SECRET"); }, "404"},
      {"served playlist that points into the device",
       [](auto& test, auto&, auto& srv) {
         // The segment the playlist names exists and is intact, so the error cannot come from a
         // missing local file.
         const std::string local = test.clip({.container = "mpegts"}, "local.ts").string();
         srv.serve("/list.m3u8",
                   "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile://" + local +
                       "\n#EXT-X-ENDLIST\n",
                   "application/vnd.apple.mpegurl");
         return srv.url("/list.m3u8?token=SECRET");
       },
       "cannot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases; starting from this index counts just the lines of the
    // current one.
    const std::size_t linesBefore = log_.lines().size();
    const std::string source = c.make(*this, dir_.path(), server);
    {
      VideoDecoder video(source);
      video.play();
      ASSERT_TRUE(runFrames(video, 0.05, [] { return true; })) << "no answer";
      ASSERT_EQ(video.state(), State::error);
      EXPECT_NE(video.errorText().find(c.says), std::string::npos) << video.errorText();
      EXPECT_EQ(video.currentFrame(), nullptr);
      // Nothing brings a failed decoder back to life or repeats its log line.
      video.play();
      video.stop();
      for (int i = 0; i < 5; ++i) video.advance(0.05);
      EXPECT_EQ(video.state(), State::error);

      std::vector<std::string> errors;
      for (std::size_t i = linesBefore; i < log_.lines().size(); ++i) {
        if (log_.lines()[i].level == platform::log::Level::error) errors.push_back(log_.lines()[i].text);
      }
      ASSERT_EQ(errors.size(), 1u) << log_.all();
      EXPECT_NE(errors[0].find(video.errorText()), std::string::npos);
    }
  }
  EXPECT_EQ(log_.all().find("SECRET"), std::string::npos) << log_.all();
}

// Damaged copies of a playable clip: whatever the damage, the decoder ends or fails cleanly and
// never shows a picture of the wrong size or ahead of its time.
TEST_F(VideoDecoderTest, DamagedStreamsEndOrFailWithoutHarm) {
  struct Damage {
    const char* name;
    std::string container;
    std::function<void(std::string&)> apply;
  };
  // Makes a function that replaces the bytes from one fraction of the file up to another: with 0.3
  // and 0.7, bytes 300 to 699 of 1000. value gets the byte's index and the next pseudo-random
  // number and may ignore either. The generator restarts at 99 for each file, so the damage is the
  // same on each run.
  auto overwrite = [](double from, double to, auto value) {
    return [=](std::string& bytes) {
      std::uint32_t x = 99;
      for (auto i = static_cast<std::size_t>(bytes.size() * from); i < bytes.size() * to; ++i) {
        bytes[i] = value(i, x = x * 1664525u + 1013904223u);
      }
    };
  };
  // The noise and the zeros fill their whole range. So does the mp4 case: indexes divisible by 9
  // become 0xff and the others 0x01. The last case keeps at most 300 bytes, and fewer if the file
  // is shorter.
  const std::vector<Damage> damages = {
      {"noise in the middle", "matroska", overwrite(0.3, 0.7, [](std::size_t, std::uint32_t r) { return static_cast<char>(r >> 24); })},
      {"zeros in the middle", "matroska", overwrite(0.2, 0.8, [](std::size_t, std::uint32_t) { return '\0'; })},
      {"every 9th byte flipped", "mp4", overwrite(0.1, 0.6, [](std::size_t i, std::uint32_t) { return static_cast<char>(i % 9 == 0 ? 0xff : 0x01); })},
      {"cut in half", "matroska", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
      {"cut after the header", "matroska", [](std::string& bytes) { bytes.resize(std::min<std::size_t>(bytes.size(), 300)); }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    const auto healthy = clip({.container = damage.container}, "healthy");
    std::string bytes = readFile(healthy);
    damage.apply(bytes);
    const auto broken = dir_ / "broken";
    writeFile(broken, bytes);
    platform::MixingSink mix;
    // An audio input is attached so that the damaged sound is decoded too, not just the pictures.
    VideoDecoder video(broken.string(), {.audio = mix.addInput()});
    video.play();
    ASSERT_TRUE(runFrames(video, 0.05, [&] {
      if (const auto* frame = video.currentFrame()) {
        EXPECT_GE(frame->stride, frame->width * 4);
        EXPECT_EQ(frame->pixels.size(), static_cast<std::size_t>(frame->stride) * frame->height);
        EXPECT_LE(frame->pts, video.position() + 1e-6);
      }
      return true;
    }));
    // Either outcome will do, because a decoder may skip damage and go on to the end. What counts
    // is that the run stops and that a failure comes with a text.
    EXPECT_TRUE(video.state() == State::ended || video.state() == State::error);
    if (video.state() == State::error) {
      EXPECT_FALSE(video.errorText().empty());
    }
  }
}

// ---- Network ------------------------------------------------------------------------------------

TEST_F(VideoDecoderTest, PlaysAUrlOfALoopbackServer) {
  TestHttpServer server;
  // readFile() takes the clip into memory first, so what plays can have come to the decoder
  // through the server alone.
  server.serve("/clip.mp4", readFile(clip()), "video/mp4");
  platform::MixingSink mix(platform::kAudioSampleRate * 4);
  VideoDecoder video(server.url("/clip.mp4"), {.audio = mix.addInput()});
  video.play();
  bool sawRed = false;
  bool sawBlue = false;
  ASSERT_TRUE(runFrames(video, 0.05, [&] {
    if (const auto* frame = video.currentFrame()) {
      EXPECT_LE(frame->pts, video.position() + 1e-6);
      EXPECT_TRUE(colourMatchesTime(*frame));
      sawRed = sawRed || isRed(*frame);
      sawBlue = sawBlue || isBlue(*frame);
      EXPECT_FALSE(sawBlue && isRed(*frame));
    }
    return true;
  }));
  EXPECT_EQ(video.state(), State::ended) << video.errorText();
  EXPECT_TRUE(sawRed);
  EXPECT_TRUE(sawBlue);
  EXPECT_GT(mix.framesReceived(), 0u);
  EXPECT_GE(server.requests(), 1);
}

// The decoder of a server that never answers must not hold up the frame loop that destroys it.
TEST_F(VideoDecoderTest, DestroyingADecoderWhoseServerNeverAnswersReturnsPromptly) {
  TestHttpServer server;
  server.hang("/slow.mp4");
  VideoDecoder::Options options;
  options.networkTimeout = 60;  // only the interruption can end it in time
  auto video = std::make_unique<VideoDecoder>(server.url("/slow.mp4"), options);
  video->play();
  // Waiting for the request makes sure that the decoder is busy with the network when it is
  // destroyed; destroyed earlier, it would have nothing to interrupt.
  ASSERT_TRUE(waitFor([&] { return server.requests() > 0; })) << "the request never arrived";
  video->advance(0.05);
  EXPECT_EQ(video->state(), State::opening);
  // The destructor runs on another thread so that its time can be limited to 5 s here. If it did
  // hang, the future's own destructor would still wait for it at the end of the test, so the
  // failure is reported before the test returns.
  auto destroyed = std::async(std::launch::async, [&] { video.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the destructor waited for the network";
}

TEST_F(VideoDecoderTest, AServerThatStaysSilentBecomesAnErrorAfterTheNetworkTimeout) {
  TestHttpServer server;
  server.hang("/silent.mp4");
  VideoDecoder::Options options;
  options.networkTimeout = 0.3;
  VideoDecoder video(server.url("/silent.mp4"), options);
  video.play();
  ASSERT_TRUE(runFrames(video, 0.05, [] { return true; }));
  // runFrames() also returns true for a decoder that failed, so the state has to be checked on its
  // own.
  EXPECT_EQ(video.state(), State::error);
  EXPECT_NE(video.errorText().find("timed out"), std::string::npos) << video.errorText();
}

using testsupport::peakKiB;

// Endless bodies that look like media to a prober: picture signatures over and over, or a real
// clip's header followed by junk for ever. Each ends in an error, soon, and costs little memory.
TEST_F(VideoDecoderTest, EndlessHostileStreamsFailWithinBoundedMemory) {
  std::string jpegs;
  // Arrays rather than pointers, so that sizeof gives their length. The bytes contain zeros, at
  // which a string built without a length would end; the - 1 drops the closing one.
  static const char jpeg[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01";
  static const char png[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR";
  while (jpegs.size() < 64 * 1024) jpegs += std::string(jpeg, sizeof jpeg - 1);
  std::string pngs;
  while (pngs.size() < 64 * 1024) pngs += std::string(png, sizeof png - 1);
  // The first 400 bytes of a real file let the stream pass as matroska, so the failure has to come
  // later, while reading.
  const std::string header = readFile(clip({.container = "matroska"}, "head.mkv")).substr(0, 400);
  std::string junk = header;
  std::uint32_t x = 7;
  while (junk.size() < 64 * 1024) junk += static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);

  testsupport::FaultServer server;
  server.route("/jpegs.mp4", {.body = jpegs, .endless = true});
  server.route("/pngs.mp4", {.body = pngs, .endless = true});
  server.route("/junk.mkv", {.body = junk, .endless = true});
  // Taken after the bodies are built, so their memory is not counted. A peak does not fall again,
  // which makes the later difference the growth over all three streams together.
  const long before = peakKiB();
  // Signatures either fail the prober or pass it and then deliver no picture; both end here.
  const std::pair<const char*, const char*> cases[] = {
      {"/jpegs.mp4", ""}, {"/pngs.mp4", ""}, {"/junk.mkv", "makes no progress"}};
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    VideoDecoder::Options options;
    // The server keeps sending, so waiting for silence would not end these streams; the decoder
    // has to notice by itself that no picture comes of them.
    options.networkTimeout = 5;
    VideoDecoder video(server.url(path), options);
    video.play();
    ASSERT_TRUE(runFrames(video, 0.05, [] { return true; }, 60.0)) << "the decoder never gave up";
    EXPECT_EQ(video.state(), State::error);
    const std::string text = video.errorText();
    // An empty text in the table stands for two accepted messages, one from opening and one from
    // reading.
    if (*expected != '\0') {
      EXPECT_NE(text.find(expected), std::string::npos) << text;
    } else {
      EXPECT_TRUE(text.find("cannot open") != std::string::npos || text.find("makes no progress") != std::string::npos)
          << text;
    }
  }
  // Under the address sanitizer the decoder's freed buffers sit in its quarantine (memory.h).
  const long grownMiB = (peakKiB() - before) / 1024;
  RecordProperty("peakGrowthMiB", static_cast<int>(grownMiB));
  // peakBoundMiB() turns the plain limit of 100 into the one that fits the build, as the sanitizer
  // needs more.
  EXPECT_LT(grownMiB, testsupport::peakBoundMiB(100)) << "peak grew by " << grownMiB << " MiB";
}

// Only the containers content comes in are opened, and pictures beyond the size limit are refused
// before anything is decoded.
TEST_F(VideoDecoderTest, OtherContainersAndOversizedPicturesAreRefused) {
  // 4160 by 4096 is 17,039,360 pixels, just over the limit, and one picture is enough because the
  // size is refused before decoding.
  const struct {
    const char* name;
    ClipRecipe recipe;
    const char* file;
    const char* says;
  } cases[] = {
      {"transport stream", {.container = "mpegts"}, "clip.ts", "cannot open"},
      {"picture over 16 Mpx", {.width = 4160, .height = 4096, .pictures = 1, .sound = false, .container = "matroska"},
       "big.mkv", "unsupported picture size 4160x4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDecoder video(clip(c.recipe, c.file).string());
    video.play();
    ASSERT_TRUE(runFrames(video, 0.05, [] { return true; }));
    EXPECT_EQ(video.state(), State::error);
    EXPECT_NE(video.errorText().find(c.says), std::string::npos) << video.errorText();
  }
  // The same recipes in a container content uses play.
  VideoDecoder fine(clip({.container = "matroska"}, "fine.mkv").string());
  // The default recipe, refused above as a transport stream, plays here as matroska, so it was the
  // container that was refused.
  fine.play();
  ASSERT_TRUE(runFrames(fine, 0.05, [] { return true; }));
  EXPECT_EQ(fine.state(), State::ended) << fine.errorText();
}

TEST(VideoDecoderNames, LogNamesCarryNoQueryOrCredentials) {
  const std::map<std::string, std::string> cases = {
      {"https://user:pw@cdn.example/v.mp4?sig=abc#t=3", "https://cdn.example/v.mp4"},
      {"http://cdn.example/a@b.mp4", "http://cdn.example/a@b.mp4"},
      {"HTTPS://token@cdn.example", "HTTPS://cdn.example"},
      {"/data/videos/how to use.mp4", "/data/videos/how to use.mp4"},
  };
  for (const auto& [source, shown] : cases) EXPECT_EQ(VideoDecoder::displayName(source), shown) << source;
}

}  // namespace
