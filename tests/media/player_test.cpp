// The video player and audio source components on the frame loop.
#include "platform/files/files.h"
#include "platform/media/audio.h"
#include "platform/media/audio_source.h"
#include "platform/media/fullscreen_video.h"
#include "platform/media/video_upload.h"
#include "platform/media/video_player.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/renderer.h"
#include "platform/render/texture.h"
#include "platform/render/ui_painter.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "tests/support/clip_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <thread>

using namespace platform;

namespace {

// Fixture that runs the whole engine by hand, one frame() at a time, with sound going to a
// headless backend and the shared audio::mixer() counting it. Error lines and trace lines are
// gathered in errors and traced for the tests to compare. Pictures are decoded on another thread,
// so tests wait with runUntil() instead of counting frames.
struct Players : ::testing::Test {
  testsupport::TempDir dir{"qiro-player"};
  std::unique_ptr<Engine> engine;
  std::vector<std::string> traced, errors;

  void SetUp() override {
    files::configure({(dir / "data").string(), (dir / "cache").string(), (dir / "assets").string()});
    registerRenderTypes();
    registerMediaTypes();
    engine = std::make_unique<Engine>();
    audio::install(*engine, audio::makeHeadlessBackend());
    log::setStderr(false);
    // Keeps just the error level, so tests can ask for exactly zero or one error without other log
    // lines getting in the way.
    log::setSink([this](log::Level l, std::string_view t) {
      if (l == log::Level::error) errors.emplace_back(t);
    });
    // Stores kind and detail joined by a space and drops the time, which lets a test look for a
    // whole line such as "mute Speaker true".
    trace::setSink([this](double, std::string_view k, std::string_view d) { traced.push_back(std::string(k) + " " + std::string(d)); });
  }
  void TearDown() override {
    // The engine goes first, while both sinks still catch what it reports on its way out. The
    // sinks capture this and write into its vectors, so they have to be removed before the fixture
    // is destroyed.
    engine.reset();
    trace::setSink(nullptr);
    log::setSink(nullptr);
    log::setStderr(true);
  }
  // Loads a scene with one quad whose material is fed by a VideoPlayer, and returns its object.
  // The builder captures locals by reference, so it has to run before this method returns; the
  // frame after the load request sees to that and sets out. A second call registers and loads "V"
  // again, so a reference from the earlier call should not be used after it.
  GameObject& videoObject(const std::string& source, bool muted) {
    GameObject* out = nullptr;
    engine->scenes().registerBuilder("V", [&](Scene& s) {
      auto& g = s.createObject("Video");
      auto* r = g.addComponent<MeshRenderer>();
      r->mesh = render::sharedQuad();
      // The material starts without a main texture; tests take the moment it gets one as the
      // arrival of the first picture.
      r->material = render::Material("video_opaque");
      auto* a = g.addComponent<AudioSource>();
      a->setMute(muted);
      auto* p = g.addComponent<VideoPlayer>();
      p->url = source;
      p->audioSource = a;
      out = &g;
    });
    engine->scenes().loadSceneAsync("V");
    engine->frame();
    return *out;
  }
  // Frames of 1/60 s until pred holds, giving the decoder thread real time to keep up.
  bool runUntil(const std::function<bool()>& pred, int maxFrames = 2000) {
    // 2000 frames are about 33 s of engine time and, at 2 ms of sleep each, at least 4 s of real
    // time, enough for a clip of one second many times over. The check follows the frame, so pred
    // sees the state that frame left.
    for (int i = 0; i < maxFrames; ++i) {
      engine->frame();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

// Without a device the player keeps the pictures' pixels on a Texture2D.
Rgba8 centre(const render::Texture& texture) {
  // A cast to a reference throws std::bad_cast when the texture is no Texture2D, so planar
  // pictures fail here instead of giving a wrong colour.
  const auto& t = dynamic_cast<const render::Texture2D&>(texture);
  return t.getPixel(t.width() / 2, t.height() / 2);
}

// Builds a mono 16-bit PCM WAV in memory: a 44-byte header, then a square wave of 100 samples per
// period. wavTone(100, 8000) gives 244 bytes, with 236 in the RIFF size and 200 in the data size.
// At 22050 Hz the tone is 220.5 Hz, and 12000 of 32768 makes a peak near 0.37.
std::vector<std::uint8_t> wavTone(int frames, int rate) {
  std::vector<std::uint8_t> b(44 + static_cast<std::size_t>(frames) * 2);
  auto put32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i)); };
  auto put16 = [&](std::size_t at, std::uint16_t v) { b[at] = v & 0xff; b[at + 1] = v >> 8; };
  std::memcpy(b.data(), "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(b.size() - 8));
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, static_cast<std::uint32_t>(rate));
  put32(28, static_cast<std::uint32_t>(rate * 2));
  put16(32, 2);
  put16(34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(frames * 2));
  // The cast wraps -12000 to 53536, whose two bytes are the same as those of the signed sample.
  for (int i = 0; i < frames; ++i) put16(44 + static_cast<std::size_t>(i) * 2, static_cast<std::uint16_t>(i % 100 < 50 ? 12000 : -12000));
  return b;
}

}  // namespace

TEST_F(Players, VideoFramesReachTheMaterialAtTheVideosPaceAndAMutedSourceStaysSilent) {
  for (bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "with sound");
    auto clip = dir / (muted ? "m.mp4" : "s.mp4");
    ASSERT_EQ(media_test::writeClip(clip, {}), "");
    GameObject& g = videoObject("file://" + clip.string(), muted);
    audio::mixer().resetStats();  // the previous pass's player is gone by now
    auto* player = g.getComponent<VideoPlayer>();
    auto* renderer = g.getComponent<MeshRenderer>();
    ASSERT_TRUE(runUntil([&] { return renderer->material.mainTexture() != nullptr; }));
    EXPECT_GT(centre(*player->texture())[0], 200) << "the first half of the clip is red";
    EXPECT_LT(player->decoder()->position(), 0.5);
    ASSERT_TRUE(runUntil([&] { return centre(*player->texture())[2] > 200; })) << "then blue";
    EXPECT_GE(player->decoder()->position(), 0.5 - 1e-6) << "not before its time";
    // Without a device every picture is converted to RGBA once, on the processor.
    EXPECT_GT(player->picturesUploaded(), 1u);
    EXPECT_GE(player->pictureCopies(), player->picturesUploaded());
    if (muted) {
      EXPECT_EQ(audio::mixer().peak(), 0.0f);
      EXPECT_GT(audio::mixer().framesReceived(), 0u) << "the sound still ran, silently";
    } else {
      EXPECT_GT(audio::mixer().peak(), 0.1f);
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Players, OnADeviceThePicturesGoUpAsTheDecodersPlanesAndTheLookConvertsThem) {
  render::DeviceOptions options;
  options.width = options.height = 32;
  options.assetFolder = std::filesystem::path(QIRO_SOURCE_DIR) / "assets";
  std::string why;
  log::setStderr(false);
  auto device = render::makeHeadlessDevice(options, &why);
  if (!device) GTEST_SKIP() << "no headless graphics context: " << why;
  auto clip = dir / "planes.mp4";
  media_test::ClipRecipe recipe;
  recipe.sound = false;
  ASSERT_EQ(media_test::writeClip(clip, recipe), "");
  GameObject& g = videoObject(clip.string(), false);
  auto* player = g.getComponent<VideoPlayer>();
  auto* renderer = g.getComponent<MeshRenderer>();
  const render::Mesh quad = render::Mesh::quad();
  // Draws the object's material on a quad in front of an orthographic camera and reads the middle
  // of the 32 by 32 screen. The colour is judged as drawn, because centre() cannot read a planar
  // texture.
  auto seen = [&] {
    render::CameraData camera;
    camera.projection = render::Projection::orthographic;
    camera.orthographicSize = 1;
    device->renderer().render(camera, {{&quad, nullptr, &renderer->material, glm::scale(glm::translate(glm::mat4(1), {0, 0, -1}), {2, 2, 1}), 0}});
    return device->readScreen().pixel(16, 16);
  };
  ASSERT_TRUE(runUntil([&] { return renderer->material.mainTexture() != nullptr; }));
  EXPECT_NE(dynamic_cast<const render::PlanarTexture*>(player->texture().get()), nullptr);
  const Rgba8 first = seen();
  EXPECT_GT(first[0], 200) << "red, as the RGBA conversion shows it";
  EXPECT_LT(first[2], 40);
  ASSERT_TRUE(runUntil([&] { return seen()[2] > 200; })) << "then blue";
  EXPECT_LT(seen()[0], 40);
  EXPECT_GE(player->picturesUploaded(), 2u);
  EXPECT_EQ(player->pictureCopies(), 0u) << "the planes went to the device as the decoder left them";
  EXPECT_EQ(device->takeErrors(), "");
  // device is a local of the test body and dies before TearDown runs, so the engine has to be
  // ended here. TearDown's own reset then finds an empty pointer and does nothing.
  engine.reset();  // the player goes before the device
}

TEST_F(Players, ADecodeErrorIsLoggedAndTheObjectStays) {
  GameObject& g = videoObject((dir / "missing.mp4").string(), false);
  Ref<GameObject> ref(&g);
  auto* player = g.getComponent<VideoPlayer>();
  ASSERT_TRUE(runUntil([&] { return player->decoder() && player->decoder()->state() == VideoDecoder::State::error; }, 500));
  // Five more frames with the failed decoder would show a message repeated on each frame; the
  // count below must stay at one.
  engine->runFrames(5);
  EXPECT_TRUE(ref);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(g.getComponent<MeshRenderer>()->material.mainTexture(), nullptr);
}

TEST_F(Players, AudioSourcePlaysItsClipMutingIsTraced) {
  std::string why;
  auto clip = AudioClip::decode(wavTone(22050, 22050), "tone", &why);
  ASSERT_TRUE(clip) << why;
  EXPECT_NEAR(clip->seconds(), 1.0, 1e-3);
  AudioSource* src = nullptr;
  engine->scenes().registerBuilder("A", [&](Scene& s) {
    src = s.createObject("Speaker").addComponent<AudioSource>();
    src->clip = clip;
  });
  engine->scenes().loadSceneAsync("A");
  engine->frame();
  audio::mixer().resetStats();
  // Nothing called play(): the source starts its clip by itself. One frame of 1/60 s is 800
  // samples a channel at 48 kHz, and the tolerance of 800 below accepts the sound of 28 to 30
  // frames.
  engine->runFrames(30);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_NEAR(static_cast<double>(audio::mixer().framesReceived()), 29 * 800, 800);
  EXPECT_GT(audio::mixer().peak(), 0.3f);
  src->setMute(true);
  audio::mixer().resetStats();
  engine->runFrames(10);
  EXPECT_EQ(audio::mixer().peak(), 0.0f);
  EXPECT_NE(std::find(traced.begin(), traced.end(), "mute Speaker true"), traced.end());
  // With these, 101 frames have run since the scene was asked for, well past the 60 that one
  // second of clip takes.
  engine->runFrames(60);
  EXPECT_FALSE(src->isPlaying()) << "a clip without loop ends";
}

TEST(AudioClip, RefusesWhatIsNoUsableWav) {
  auto good = wavTone(100, 8000);
  // Changes one copy of a valid file and expects both a null clip and a stated reason. The intact
  // file is decoded at the end, which shows that the change caused the refusal.
  auto bad = [&](auto mutate) {
    auto b = good;
    mutate(b);
    std::string why;
    return AudioClip::decode(b, "x", &why) == nullptr && !why.empty();
  };
  EXPECT_TRUE(bad([](auto& b) { b.resize(10); }));
  EXPECT_TRUE(bad([](auto& b) { b[0] = 'X'; }));
  EXPECT_TRUE(bad([](auto& b) { b[40] = 0xff; b[41] = 0xff; b[42] = 0xff; b[43] = 0x7f; }));  // data past the end
  EXPECT_TRUE(bad([](auto& b) { b[20] = 2; }));                                             // ADPCM
  EXPECT_TRUE(bad([](auto& b) { b[24] = 0; b[25] = 0; b[26] = 0; b[27] = 0; }));           // rate 0
  std::string why;
  EXPECT_TRUE(AudioClip::decode(good, "x", &why)) << why;
}

TEST_F(Players, PicturesOfAnyWidthConvertWithinTheirBuffer) {
  // Widths whose rows are no multiple of the converter's block size: it once wrote past the end
  // of the picture (seen by the address sanitizer and as heap damage).
  for (int width : {90, 360, 33}) {
    SCOPED_TRACE(width);
    auto clip = dir / ("w" + std::to_string(width) + ".mp4");
    media_test::ClipRecipe recipe;
    // 33 becomes 34, so the RGBA rows are 360, 1440 and 136 bytes long for the three widths; 64
    // divides none of them.
    recipe.width = width + width % 2;  // the encoder wants even sizes
    recipe.height = 50;
    recipe.sound = false;
    ASSERT_EQ(media_test::writeClip(clip, recipe), "");
    GameObject& g = videoObject(clip.string(), false);
    auto* player = g.getComponent<VideoPlayer>();
    ASSERT_TRUE(runUntil([&] { return player->texture() != nullptr; }));
    EXPECT_EQ(player->texture()->width(), recipe.width);
    EXPECT_EQ(player->texture()->height(), 50);
    EXPECT_GT(centre(*player->texture())[0], 200);
  }
}

TEST_F(Players, RgbaPicturesOfEveryWidthTakeOneCopyOnTheProcessor) {
  // 36 pixels make rows of 144 bytes, no whole number of the converter's 64-byte blocks: the rows
  // stay padded and the upload skips the padding. The right half is green, so a row read from the
  // wrong place shows as the wrong colour.
  auto clip = dir / "odd.mp4";
  media_test::ClipRecipe recipe;
  recipe.width = 36;
  recipe.height = 20;
  recipe.sound = false;
  recipe.greenRight = true;
  ASSERT_EQ(media_test::writeClip(clip, recipe), "");
  render::DeviceOptions options;
  // Twice the picture's size, so screen point (12, y) shows picture column 6 in the left half and
  // (60, y) column 30 in the green half.
  options.width = 72;
  options.height = 40;
  options.assetFolder = std::filesystem::path(QIRO_SOURCE_DIR) / "assets";
  std::string why;
  auto device = render::makeHeadlessDevice(options, &why);
  if (!device) GTEST_SKIP() << "no headless graphics context: " << why;
  VideoDecoder::Options decoding;  // RGBA pictures, as a consumer of pixels asks for them
  // With the clock followed, each advance of 1/30 s is played in full, and a picture of 0.1 s
  // spans three of them. That is why exactly ten uploads can be expected below, however slow the
  // decoder is.
  decoding.followClock = true;
  VideoDecoder video(clip.string(), decoding);
  video.play();
  render::UiPainter painter(*device);
  std::shared_ptr<render::Texture2D> texture;
  std::uint64_t shown = 0;
  bool sawRed = false, sawBlue = false;
  for (int i = 0; i < 200 && video.state() != VideoDecoder::State::ended; ++i) {
    video.advance(1.0 / 30.0);
    // frameChanged() is asked first so that a picture still on show isn't uploaded again, which
    // would spoil the counts.
    if (!video.frameChanged() || !uploadCurrentPicture(video, texture)) continue;
    ++shown;
    ASSERT_EQ(texture->width(), 36);
    // 144 bytes round up to 192, which is 48 pixels of four bytes.
    EXPECT_GE(texture->image().width, 48) << "rows padded to 64 bytes";
    painter.begin();
    painter.drawImage({0, 0, 72, 40}, texture);
    painter.end();
    const Bitmap screen = device->readScreen();
    const bool red = video.currentFrame()->pts < 0.5;
    for (int y : {4, 20, 35}) {
      SCOPED_TRACE("picture at " + std::to_string(video.currentFrame()->pts) + ", row " + std::to_string(y));
      const Rgba8 left = screen.pixel(12, y), right = screen.pixel(60, y);
      EXPECT_GT(left[red ? 0 : 2], 200);
      EXPECT_LT(left[red ? 2 : 0], 40);
      EXPECT_LT(left[1], 40);
      EXPECT_GT(right[1], 200);
      EXPECT_LT(right[0], 40);
      EXPECT_LT(right[2], 40);
      // The same on the texture's own pixels, for readers without a device.
      const Rgba8 kept = texture->getPixel(6, y / 2);
      EXPECT_GT(kept[red ? 0 : 2], 200);
    }
    (red ? sawRed : sawBlue) = true;
  }
  EXPECT_EQ(video.state(), VideoDecoder::State::ended);
  EXPECT_TRUE(sawRed && sawBlue);
  EXPECT_EQ(shown, 10u);
  EXPECT_EQ(video.pictureCopies(), shown) << "one conversion a picture, no repacking";
  // Column 40 lies past the picture's 36 but inside the stored 48, so getPixel() has to go by the
  // picture's width.
  EXPECT_EQ(texture->getPixel(40, 5), (Rgba8{0, 0, 0, 0})) << "the padding is no part of the picture";
  EXPECT_EQ(device->takeErrors(), "");
}

namespace {

// The full-screen player on the test's engine, with its clip in the asset folder.
struct FullScreen : Players {
  void SetUp() override {
    Players::SetUp();
    media_test::ClipRecipe recipe;
    recipe.width = 36;  // chroma rows of 18 bytes, luma rows of 36: both padded by the decoder
    recipe.height = 20;
    recipe.sound = false;
    recipe.greenRight = true;
    std::filesystem::create_directories(dir / "assets" / "videos");
    ASSERT_EQ(media_test::writeClip(dir / "assets" / "videos" / "split.mp4", recipe), "");
  }
  // Frames until the left half of the picture turns blue; false when the video ends first.
  template <typename Left>
  bool runUntilBlue(Left left) {
    // The wait also stops when playback ends, instead of running through all 2000 frames; asking
    // playing() again afterwards tells the two outcomes apart.
    return runUntil([&] { return left()[2] > 200 || !FullscreenVideo::playing(); }) && FullscreenVideo::playing();
  }
};

}  // namespace

TEST_F(FullScreen, OnADeviceThePicturesGoUpAsPlanesAndThePainterConvertsThem) {
  render::DeviceOptions options;
  options.width = 320;
  options.height = 240;
  options.assetFolder = std::filesystem::path(QIRO_SOURCE_DIR) / "assets";
  std::string why;
  auto device = render::makeHeadlessDevice(options, &why);
  if (!device) GTEST_SKIP() << "no headless graphics context: " << why;
  FullscreenVideo::installInput(*engine);
  FullscreenVideo::install(*engine, device.get());
  FullscreenVideo::play("videos/split.mp4");
  ASSERT_TRUE(runUntil([] { return FullscreenVideo::picture() != nullptr; }));
  const auto* planar = dynamic_cast<const render::PlanarTexture*>(FullscreenVideo::picture().get());
  ASSERT_NE(planar, nullptr);
  EXPECT_EQ(planar->planeCount(), 3);
  EXPECT_EQ(planar->width(), 36);
  // The picture fills the width, 178 pixels high in the middle; the close button and the bar are
  // above and below the rows looked at.
  auto at = [&](int x, int y) { return device->readScreen().pixel(x, y); };
  auto checkRow = [&](bool red) {
    for (int y : {100, 120, 150}) {
      SCOPED_TRACE(std::string(red ? "red" : "blue") + " row " + std::to_string(y));
      // At 320/36 screen pixels per picture pixel, x 60 falls on column 6 and x 260 on column 29,
      // either side of the split at 18.
      const Rgba8 left = at(60, y), right = at(260, y);
      EXPECT_GT(left[red ? 0 : 2], 200);
      EXPECT_LT(left[red ? 2 : 0], 40);
      EXPECT_LT(left[1], 40);
      EXPECT_GT(right[1], 200);
      EXPECT_LT(right[0], 40);
      EXPECT_LT(right[2], 40);
    }
  };
  checkRow(true);
  EXPECT_EQ(at(160, 10), (Rgba8{0, 0, 0, 255})) << "black above the picture";
  ASSERT_TRUE(runUntilBlue([&] { return at(60, 120); })) << "then blue";
  checkRow(false);
  EXPECT_GE(FullscreenVideo::picturesUploaded(), 2u);
  EXPECT_EQ(FullscreenVideo::pictureCopies(), 0u) << "the planes went to the device as the decoder left them";
  EXPECT_EQ(device->takeErrors(), "");
  EXPECT_TRUE(errors.empty());
  engine.reset();  // the player goes before the device
}

TEST_F(FullScreen, WithoutADeviceThePicturesAreRgbaPixelsConvertedOnce) {
  FullscreenVideo::installInput(*engine);
  FullscreenVideo::install(*engine, nullptr);
  FullscreenVideo::play("videos/split.mp4");
  ASSERT_TRUE(runUntil([] { return FullscreenVideo::picture() != nullptr; }));
  // Fetches the picture anew on each call, since the player may have replaced it, and gives null
  // if it is planar.
  auto pixels = [] { return std::dynamic_pointer_cast<render::Texture2D>(FullscreenVideo::picture()); };
  ASSERT_NE(pixels(), nullptr);
  EXPECT_EQ(pixels()->width(), 36);
  EXPECT_GT(pixels()->getPixel(8, 10)[0], 200) << "red";
  EXPECT_GT(pixels()->getPixel(28, 10)[1], 200) << "green on the right";
  ASSERT_TRUE(runUntilBlue([&] { return pixels()->getPixel(8, 10); })) << "then blue";
  EXPECT_GT(pixels()->getPixel(28, 10)[1], 200);
  ASSERT_TRUE(runUntil([] { return !FullscreenVideo::playing(); }));
  EXPECT_NE(std::find(traced.begin(), traced.end(), "fullscreen-video end videos/split.mp4 ended"), traced.end());
  // Frames of 1/60 s are finer than the 0.1 s a picture lasts, so none of the ten is skipped.
  EXPECT_EQ(FullscreenVideo::picturesUploaded(), 10u);
  EXPECT_EQ(FullscreenVideo::pictureCopies(), 10u) << "one conversion a picture, rows padded, not repacked";
  EXPECT_TRUE(errors.empty());
}
