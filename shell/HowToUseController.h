// The how-to-use screen: plays the tutorial video full screen when the play button is tapped,
// letting the device rotate only while the video plays (portrait otherwise).
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <cstdint>
#include <string>

class HowToUseController : public platform::Component {
  QIRO_COMPONENT(HowToUseController)
 public:
  static void describe(platform::TypeBuilder<HowToUseController>& t);

  std::string filename = "videos/howto.mp4";  // in the asset folder
  bool isInVideoState = false;

  void PlayButton();
  void update() override;

 private:
  platform::Task playVideo(std::string path, std::uint64_t playback);
  std::uint64_t playback_ = 0;  // the current playback; an older one's ending changes nothing
  bool playing_ = false;         // from the tap until the player has closed
};
