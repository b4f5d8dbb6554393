#include "platform/input/sdl_input.h"

#include "platform/input/input.h"
#include "platform/input/screen.h"

#include <SDL.h>

namespace platform::input {

bool pumpSdlEvents() {
  bool closed = false;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return closed;
  SDL_Event e;
  static bool down = false;
  auto point = [](int x, int y) {
    return glm::vec2(static_cast<float>(x), static_cast<float>(Screen::height() - y));
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        closed = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          down = true;
          queueTouch(0, TouchPhase::began, point(e.button.x, e.button.y));
        }
        break;
      case SDL_MOUSEMOTION:
        if (down) queueTouch(0, TouchPhase::moved, point(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && down) {
          down = false;
          queueTouch(0, TouchPhase::ended, point(e.button.x, e.button.y));
        }
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat) queueBackKey();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) Screen::setSize(e.window.data1, e.window.data2);
        break;
      default: break;
    }
  }
  return closed;
}

}  // namespace platform::input
