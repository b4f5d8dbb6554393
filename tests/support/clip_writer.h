// Writes small test videos with the real encoders: solid red pictures, then solid blue ones, and
// a sine tone, so a decoder test can check colours, timing and sound against known values.
//
//   media_test::ClipRecipe recipe;                 // 64x48, 10 pictures at 10 fps, 1 s tone
//   std::string problem = media_test::writeClip(dir / "clip.mp4", recipe);   // empty when written
#pragma once

#include <filesystem>
#include <string>

namespace media_test {

struct ClipRecipe {
  int width = 64;
  int height = 48;
  int pictures = 10;  // the first half red, the rest blue; 0 writes a sound-only file
  bool greenRight = false;  // the right half of every picture green, so that sheared rows show
  int fps = 10;
  bool sound = true;
  int sampleRate = 44100;  // not the output rate, so that the decoder has to resample
  int channels = 1;        // mono, so that the decoder has to spread it to stereo
  double toneHz = 440.0;
  double amplitude = 0.5;
  double soundSeconds = 1.0;
  std::string container = "mp4";  // an FFmpeg muxer name: "mp4", "matroska", "mpegts"
};

std::string writeClip(const std::filesystem::path& path, const ClipRecipe& recipe);

}  // namespace media_test
