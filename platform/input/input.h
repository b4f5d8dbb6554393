// Touches and the device back key, as components read them in a frame.
//
//   for (int i = 0; i < platform::input::touchCount(); ++i) {
//     platform::input::Touch t = platform::input::getTouch(i);
//     if (t.phase == platform::input::TouchPhase::moved) turn(t.deltaPosition);
//   }
//   if (platform::input::backKeyDown()) quit();   // Escape on a desktop
//
// Positions are screen pixels with the origin at the bottom left, y up. A backend (SDL, the
// automation script) queues events between frames; the engine's input step applies them, so a
// touch that got no event this frame is stationary and an ended touch is gone the frame after.
//
// The touches, the queue and the back key are a service of the current engine (installed by
// install(), or on first use), so each engine has its own. Main thread only.
#pragma once

#include <glm/glm.hpp>

#include <vector>

namespace platform {
class Engine;
}

namespace platform::input {

enum class TouchPhase { began, moved, stationary, ended, canceled };

struct Touch {
  int fingerId = 0;
  glm::vec2 position{0, 0};
  glm::vec2 deltaPosition{0, 0};  // since the last frame
  TouchPhase phase = TouchPhase::began;
};

int touchCount();
Touch getTouch(int index);
bool backKeyDown();
// True for the first caller in a frame in which the back key is down, false for every later one:
// several components that each could answer the key let the first decide for all.
bool claimBackKey();

// ---- backends ----------------------------------------------------------------------------------
void queueTouch(int fingerId, TouchPhase phase, glm::vec2 position);
void queueBackKey();
// Applies the queued events (the engine's input step). install() hooks it into an engine.
void beginFrame();
// Takes this frame's touches and back key away from everything that reads input after the
// caller (a full-screen player covering the screen).
void consumeAll();
// Installs the input service into the engine, with the input step as its hook.
void install(Engine& engine);
// Whether the desktop's left mouse button is held (the desktop reader's finger 0).
bool& desktopButtonDown();

}  // namespace platform::input
