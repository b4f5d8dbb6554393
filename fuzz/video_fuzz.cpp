// A video file as the decoder opens it: written to a file, played to its end or its error.
#include "platform/media/video_decoder.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/qiro-fuzz-video-" + std::to_string(::getpid()) + ".mp4";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  platform::VideoDecoder video(path);
  video.play();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    video.advance(0.1);
    const auto state = video.state();
    if (state == platform::VideoDecoder::State::ended || state == platform::VideoDecoder::State::error) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
