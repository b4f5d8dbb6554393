#include "shell/HowToUseController.h"

#include "platform/media/fullscreen_video.h"
#include "platform/runtime/log.h"
#include "platform/system/system.h"

void HowToUseController::describe(platform::TypeBuilder<HowToUseController>& t) {
  t.field("filename", &HowToUseController::filename);
  t.field("isInVideoState", &HowToUseController::isInVideoState);
  t.action("PlayButton", &HowToUseController::PlayButton);
}

void HowToUseController::PlayButton() {
  platform::log::info("Play Button Pressed.");
  // One tap, one playback: taps while the player opens or plays start nothing more.
  if (playing_) return;
  startTask(playVideo(filename, ++playback_));
}

void HowToUseController::update() {
  using platform::system::Orientation;
  Orientation wanted = isInVideoState ? Orientation::automatic : Orientation::portrait;
  // Asked every frame, but only a change reaches the device (and the trace).
  if (platform::system::orientation() != wanted) platform::system::setOrientation(wanted);
}

platform::Task HowToUseController::playVideo(std::string path, std::uint64_t playback) {
  isInVideoState = true;
  playing_ = true;
  co_await platform::wait::seconds(0.1);
  co_await platform::FullscreenVideo::play(path);
  playing_ = false;
  co_await platform::wait::seconds(0.1);
  // Only the current playback hands the screen back to portrait.
  if (playback == playback_) isInVideoState = false;
}
