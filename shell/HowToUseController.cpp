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
  startTask(playVideo(filename));
  platform::log::info("Play Button Pressed.");
}

void HowToUseController::update() {
  using platform::system::Orientation;
  Orientation wanted = isInVideoState ? Orientation::automatic : Orientation::portrait;
  // Asked every frame, but only a change reaches the device (and the trace).
  if (platform::system::orientation() != wanted) platform::system::setOrientation(wanted);
}

platform::Task HowToUseController::playVideo(std::string path) {
  isInVideoState = true;
  co_await platform::wait::seconds(0.1);
  co_await platform::FullscreenVideo::play(path);
  co_await platform::wait::seconds(0.1);
  isInVideoState = false;
}
