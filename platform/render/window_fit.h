// Where a desktop window opens: the largest size of the app's aspect that fits the display's
// usable area (the display without its panels and docks), less the window's decorations when the
// window system tells them, centred in that area. Pure arithmetic, so it is tested for any
// display; the SDL window (gl/sdl_context.cpp) feeds it the real bounds.
//
//   platform::render::WindowPlacement p =
//       platform::render::fitWindow(720, 1280, {.x = 0, .y = 0, .width = 1280, .height = 994});
//   // p: 559x994 at (360, 0)
#pragma once

namespace platform::render {

struct DisplayArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Decorations around the window's inside, in the display's coordinates; 0 where unknown.
struct WindowBorders {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

// The window's inside: its position (top-left, display coordinates) and size.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The inside never extends beyond `usable` with its borders added, and keeps aspectWidth :
// aspectHeight to within half a pixel; it is at least 1x1. A non-positive aspect is taken as the
// app's portrait 720:1280; borders that leave no room leave a 1-pixel area.
WindowPlacement fitWindow(int aspectWidth, int aspectHeight, DisplayArea usable, WindowBorders borders = {});

}  // namespace platform::render
