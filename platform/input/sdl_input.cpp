#include "platform/input/sdl_input.h"

#include "platform/input/input.h"
#include "platform/input/screen.h"

#include <SDL.h>

#include <cstdint>

namespace platform::input {
namespace {

struct PixelScale {
  float x = 1, y = 1;
};

// Drawable pixels per window unit; 1 for an event of no known window.
PixelScale pixelScale(std::uint32_t windowId) {
  SDL_Window* window = SDL_GetWindowFromID(windowId);
  if (!window) return {};
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  if (ww <= 0 || wh <= 0 || dw <= 0 || dh <= 0) return {};
  return {static_cast<float>(dw) / static_cast<float>(ww), static_cast<float>(dh) / static_cast<float>(wh)};
}

}  // namespace


bool pumpDesktopEvents() {
  bool closed = false;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return closed;
  SDL_Event e;
  bool& down = desktopButtonDown();
  // The mouse moves in window units, the screen counts pixels (several per unit on a
  // high-density display), and touches count rows from the bottom.
  auto point = [](std::uint32_t windowId, int x, int y) {
    const PixelScale k = pixelScale(windowId);
    return glm::vec2(static_cast<float>(x) * k.x, static_cast<float>(Screen::height()) - static_cast<float>(y) * k.y);
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        closed = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          down = true;
          queueTouch(0, TouchPhase::began, point(e.button.windowID, e.button.x, e.button.y));
        }
        break;
      case SDL_MOUSEMOTION:
        if (down) queueTouch(0, TouchPhase::moved, point(e.motion.windowID, e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && down) {
          down = false;
          queueTouch(0, TouchPhase::ended, point(e.button.windowID, e.button.x, e.button.y));
        }
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat) queueBackKey();
        break;
      case SDL_WINDOWEVENT:
        // The screen is what GL draws into: the drawable's pixels, which the event's window
        // units undercount on a high-density display. The drawing follows the screen's size on
        // the next frame (viewport and layout alike).
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          int w = e.window.data1, h = e.window.data2;
          if (SDL_Window* window = SDL_GetWindowFromID(e.window.windowID)) {
            int dw = 0, dh = 0;
            SDL_GL_GetDrawableSize(window, &dw, &dh);
            if (dw > 0 && dh > 0) {
              w = dw;
              h = dh;
            }
          }
          Screen::setSize(w, h);
        }
        break;
      default: break;
    }
  }
  return closed;
}

}  // namespace platform::input
