// The frame clock as components see it.
//
//   timer += platform::Time::deltaTime();   // duration of the last frame, in seconds
//
// The headless runner and tests use a virtual clock with a fixed step; the desktop program a real
// clock. The first frame has time 0 and deltaTime 0.
#pragma once

#include <cstdint>

namespace platform::Time {

float deltaTime();
double time();
std::uint64_t frameCount();

}  // namespace platform::Time
