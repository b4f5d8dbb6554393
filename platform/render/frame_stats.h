// What the device was asked to do since the counters were last taken: bytes sent to it and draws.
//
//   platform::render::FrameStats s = platform::render::takeFrameStats();   // once a frame, after drawing
//   log << s.uploadBytes << ' ' << s.draws;
//
// Uploads are texture pictures, vertex and index data and glyphs, counted as the bytes handed
// to the driver; draws are the draw calls of the renderer and the UI painter. Without a device
// both stay zero. Main thread only, like all drawing.
#pragma once

#include <cstdint>

namespace platform::render {

struct FrameStats {
  std::uint64_t uploadBytes = 0;
  std::uint64_t draws = 0;
};

// The counters as they stand, reset to zero.
FrameStats takeFrameStats();

namespace detail {
FrameStats& frameStats();  // the drawing code adds to it
}

}  // namespace platform::render
