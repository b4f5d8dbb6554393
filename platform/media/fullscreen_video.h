// The full-screen video player: plays a video of the asset folder over the whole screen on a
// black background, with a close button and a progress bar, until it ends or the user closes it
// (the close button or the back key). The screen below gets no input meanwhile.
//
//   co_await platform::FullscreenVideo::play("videos/howto.mp4");   // a task waits for the end
//
// Traced: "fullscreen-video start PATH" and "fullscreen-video end PATH ended|closed|error".
// Without a graphics device the video still runs on the clock (and its sound plays), unseen.
//
// The player is a service of the current engine (one player per engine). It goes with its
// engine, which closes a video still playing; the device it draws on must outlive the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Engine;
namespace render {
class Device;
class Texture;
}

// What a task awaits: done once the player has closed.
class FullscreenPlayback {
 public:
  FullscreenPlayback() = default;
  explicit FullscreenPlayback(std::shared_ptr<bool> done) : done_(std::move(done)) {}
  bool isDone() const { return !done_ || *done_; }

 private:
  std::shared_ptr<bool> done_;
};

class FullscreenVideo {
 public:
  // Starts playing; a video already playing is closed first. A path that leaves the asset folder
  // (absolute, or with "..") is refused with a log line and gives a finished playback.
  static FullscreenPlayback play(const std::string& assetPath);
  static bool playing();
  // Closes the player as the user's close button does.
  static void close();
  // The picture shown: with a graphics device a PlanarTexture holding the decoder's YUV planes,
  // which the painter converts to RGB; without one a Texture2D of RGBA pixels. Null before the
  // first picture and after the player closes.
  static std::shared_ptr<render::Texture> picture();
  // Pictures put on that texture since the engine began, and how many times the way there wrote
  // a picture on the processor (0 per picture on a device, 1 where it is converted to RGBA).
  static std::uint64_t picturesUploaded();
  static std::uint64_t pictureCopies();
  // Where the close button is, in screen pixels (origin bottom left), for scripts and tests.
  static void closeButtonCentre(float& x, float& y);

  // The runner: the input step (after the engine's input, before the UI's), the poll step and the
  // drawing on `device` (which may be null).
  static void installInput(Engine& engine);
  static void install(Engine& engine, render::Device* device);
};

}  // namespace platform
