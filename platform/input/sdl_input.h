// The desktop's input: the mouse is the first finger, Escape is the back key, closing the window
// quits, resizing changes the screen size.
//
//   platform::input::installSdl(engine);   // after the window exists (SDL is initialised)
#pragma once

namespace platform {
class Engine;
}

namespace platform::input {

// Reads SDL's events in every input step, before the frame's input is applied.
void pumpSdlEvents();

}  // namespace platform::input
