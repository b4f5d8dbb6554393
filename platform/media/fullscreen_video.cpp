/*
 * Runs one video at a time per engine, with a non-null decoder as the mark that it is playing.
 * play() makes the decoder, the poll hook advances it and uploads new pictures, the render hook
 * paints the latest one, and the input hook swallows input and watches for closing. Every way to
 * end goes through finish(), which releases the video and sets the flag that the caller's playback
 * object shares.
 */
#include "platform/media/fullscreen_video.h"

#include "platform/files/files.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/media/audio.h"
#include "platform/media/video_decoder.h"
#include "platform/media/video_upload.h"
#include "platform/render/device.h"
#include "platform/render/texture.h"
#include "platform/render/ui_painter.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/text/font.h"

#include <algorithm>

namespace platform {
namespace {

constexpr float kButtonWidth = 140, kButtonHeight = 64, kMargin = 16;

// One engine's player; see fullscreen_video.h. It goes with its engine, before the device.
struct Player final : Service {
  ~Player() override;
  std::string path;
  std::unique_ptr<VideoDecoder> decoder;
  std::shared_ptr<MixingSink::Input> sound;
  // With a device, the decoder's planes on a PlanarTexture that the painter converts; without
  // one, RGBA pixels on a Texture2D.
  std::shared_ptr<render::Texture> picture;
  // Runs on across videos; finish() leaves it alone.
  std::uint64_t uploaded = 0;
  std::uint64_t copies = 0;  // of the videos closed before the current one
  std::shared_ptr<bool> done;
  render::Device* device = nullptr;
  std::unique_ptr<render::UiPainter> painter;
  std::shared_ptr<text::Font> font;
  bool fontTried = false;
};

Player& player() { return Engine::currentService<Player>(); }

// Does nothing without a decoder, so repeated closes are harmless and each start is traced with
// one end. The copy count is read before the decoder goes, because it is lost with it. Setting the
// flag comes before letting go of it: playback objects still holding it then see the end.
void finish(Player& p, const char* reason) {
  if (!p.decoder) return;
  trace::emit(trace::kind::fullscreenVideo, "end " + p.path + " " + reason);
  p.copies += p.decoder->pictureCopies();
  p.decoder.reset();
  p.sound.reset();
  p.picture.reset();
  if (p.done) *p.done = true;
  p.done.reset();
}

void finish(const char* reason) { finish(player(), reason); }

// A video still playing when its engine goes ends as closed.
Player::~Player() { finish(*this, "closed"); }

// Checks whole path parts, so "a/../b" is refused while "a..b" passes. After a trailing slash
// start equals the size, which substr still accepts, and the last part is empty.
bool insideAssets(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Measured from the top left, as the painter draws: on a screen 1280 wide the button starts at x =
// 1280 - 140 - 16 = 1124. Touches count y from the bottom, so users of this rectangle must flip y.
render::RectF closeButtonTopLeft() {
  float w = static_cast<float>(Screen::width());
  return {w - kButtonWidth - kMargin, kMargin, kButtonWidth, kButtonHeight};
}

void draw() {
  Player& p = player();
  // The picture and painter belong to the installed device, so nothing is drawn while another one
  // is current.
  if (!p.decoder || !p.device || render::Device::current() != p.device) return;
  if (!p.painter) p.painter = std::make_unique<render::UiPainter>(*p.device);
  // The font is tried once, even if it fails, so that a missing font is not looked for on every
  // frame; the button then has no label.
  if (!p.fontTried) {
    p.fontTried = true;
    std::string why;
    p.font = text::Font::load(text::Font::defaultPath(files::assetPath()), &why);
  }
  float w = static_cast<float>(p.device->targetWidth()), h = static_cast<float>(p.device->targetHeight());
  auto& painter = *p.painter;
  painter.begin();
  painter.fillRect({0, 0, w, h}, {0, 0, 0, 1});
  if (p.picture && p.picture->width() > 0 && p.picture->height() > 0) {
    // Fitted into the screen, keeping its shape.
    float scale = std::min(w / static_cast<float>(p.picture->width()), h / static_cast<float>(p.picture->height()));
    // A 1920x1080 picture on a 1080x1920 target gets scale min(0.5625, 1.78) = 0.5625, so it is
    // 1080 x 607.5 and starts 656.25 from the top.
    float vw = static_cast<float>(p.picture->width()) * scale, vh = static_cast<float>(p.picture->height()) * scale;
    painter.drawImage({(w - vw) / 2, (h - vh) / 2, vw, vh}, p.picture);
  }
  render::RectF button = closeButtonTopLeft();
  painter.fillRect(button, {0.2f, 0.2f, 0.2f, 0.8f});
  if (p.font) {
    text::TextStyle style;
    style.pixelSize = 26;
    style.horizontal = text::HorizontalAlign::center;
    style.vertical = text::VerticalAlign::middle;
    painter.drawText(*p.font, "Close", button, style, {1, 1, 1, 1});
  }
  if (auto duration = p.decoder->duration(); duration && *duration > 0) {
    // The clamp keeps the bar inside its track when the position runs past the stated duration.
    float share = static_cast<float>(std::clamp(p.decoder->position() / *duration, 0.0, 1.0));
    render::RectF bar{kMargin, h - kMargin - 8, w - 2 * kMargin, 8};
    painter.fillRect(bar, {1, 1, 1, 0.25f});
    painter.fillRect({bar.x, bar.y, bar.width * share, bar.height}, {1, 1, 1, 0.9f});
  }
  painter.end();
}

}  // namespace

FullscreenPlayback FullscreenVideo::play(const std::string& assetPath) {
  // A refused path returns before finish(), so a video already playing goes on.
  if (!insideAssets(assetPath)) {
    log::error("full-screen video '" + assetPath + "' lies outside the asset folder; not played");
    return FullscreenPlayback();
  }
  // Must come before the fields below are set, since finish() traces the old path and drops the
  // old sound and flag.
  finish("closed");
  Player& p = player();
  p.path = assetPath;
  p.sound = audio::mixer().addInput();
  VideoDecoder::Options options;
  options.followClock = Engine::exists() && !Engine::current().options().realClock;
  options.audio = p.sound;
  // On the device the player draws on, the planes go up as the decoder left them.
  options.planes = p.device != nullptr && render::Device::current() == p.device;
  p.decoder = std::make_unique<VideoDecoder>(files::assetPath() + "/" + assetPath, options);
  p.decoder->play();
  // Each video gets its own flag, so a task that waited for the previous one is not held up by
  // this one.
  p.done = std::make_shared<bool>(false);
  trace::emit(trace::kind::fullscreenVideo, "start " + assetPath);
  return FullscreenPlayback(p.done);
}

bool FullscreenVideo::playing() { return static_cast<bool>(player().decoder); }

void FullscreenVideo::close() { finish("closed"); }

std::shared_ptr<render::Texture> FullscreenVideo::picture() { return player().picture; }

std::uint64_t FullscreenVideo::picturesUploaded() { return player().uploaded; }

std::uint64_t FullscreenVideo::pictureCopies() {
  const Player& p = player();
  // Adds the running decoder's count to that of closed videos: 40 from earlier ones and 5 so far
  // give 45.
  return p.copies + (p.decoder ? p.decoder->pictureCopies() : 0);
}

void FullscreenVideo::closeButtonCentre(float& x, float& y) {
  render::RectF b = closeButtonTopLeft();
  x = b.x + b.width / 2;
  // Flips to a bottom-left origin: on a screen 720 high the centre is at 720 - (16 + 32) = 672.
  y = static_cast<float>(Screen::height()) - (b.y + b.height / 2);
}

void FullscreenVideo::installInput(Engine& engine) {
  engine.use<Player>().keep(engine.addInputHook([] {
    if (!playing()) return;
    bool close = input::backKeyDown();
    for (int i = 0; i < input::touchCount(); ++i) {
      input::Touch t = input::getTouch(i);
      if (t.phase != input::TouchPhase::began) continue;  // the player keeps no touches, so it acts on the press
      render::RectF b = closeButtonTopLeft();
      float yTop = static_cast<float>(Screen::height()) - t.position.y;
      if (t.position.x >= b.x && t.position.x <= b.x + b.width && yTop >= b.y && yTop <= b.y + b.height) close = true;
    }
    // Runs on each frame of playback, after the back key and touches were read above; the press
    // that closes the player is swallowed too.
    input::consumeAll();
    if (close) finish("closed");
  }));
}

void FullscreenVideo::install(Engine& engine, render::Device* device) {
  Player& p = engine.use<Player>();
  // Names the player directly, because the engine being installed into need not be the current one
  // that finish(reason) would look up.
  finish(p, "closed");
  p.device = device;
  // The painter was built for the previous device; draw() makes a new one when it is next needed.
  p.painter.reset();
  p.keep(engine.addPollHook([&p] {
    if (!p.decoder) return;
    p.decoder->advance(Time::deltaTime());
    if (p.decoder->frameChanged()) {
      if (uploadCurrentPicture(*p.decoder, p.picture)) ++p.uploaded;
    }
    // The last picture is uploaded and counted before the video closes. The else is needed:
    // finish() resets the decoder, so asking it for its state again would go through null.
    if (p.decoder->state() == VideoDecoder::State::ended) finish(p, "ended");
    else if (p.decoder->state() == VideoDecoder::State::error) finish(p, "error");
  }));
  p.keep(engine.addRenderHook(draw));
}

}  // namespace platform
