// The desktop's input: the mouse is the first finger, Escape is the back key, resizing changes the
// screen size, and closing the window is reported to the caller, who quits the app its one way.
//
//   if (platform::input::pumpDesktopEvents()) platform::system::quit();   // in the input step
#pragma once

namespace platform {
class Engine;
}

namespace platform::input {

// Reads SDL's events in every input step, before the frame's input is applied; true when the
// window was closed.
[[nodiscard]] bool pumpDesktopEvents();

}  // namespace platform::input
