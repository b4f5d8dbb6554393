// The desktop program's window and its context through SDL2.
#include <SDL2/SDL.h>

#include "platform/render/gl/sdl_context.h"
#include "platform/render/window_fit.h"
#include "platform/runtime/log.h"

#include <algorithm>

namespace platform::render::gl {
namespace {

// Goes to finishSetUp as its function loader; the lookup needs a current context, which
// SDL_GL_CreateContext has set by then.
void* loadProc(const char* name) { return SDL_GL_GetProcAddress(name); }

// The primary display's usable area (without panels and docks), else its whole area; false when
// SDL knows neither.
bool usableArea(DisplayArea* area) {
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) {
    // An empty usable rectangle counts as unknown too, so the whole display is tried before giving
    // up.
    if (SDL_GetDisplayBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
  }
  *area = {r.x, r.y, r.w, r.h};
  return true;
}

// Owns the video subsystem start, the window and the context. open() must succeed before the other
// methods are called, since they hand both handles to SDL unchecked.
class SdlContext final : public Context {
 public:
  ~SdlContext() override {
    // The context goes before its window and the window before the subsystem. Each step has its
    // own check because open() may have stopped halfway.
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool open(const DeviceOptions& options, std::string* reason) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *reason = std::string("no window system: ") + SDL_GetError();
      return false;
    }
    // Set only after a successful start, so that the destructor's quit matches exactly one init.
    videoStarted_ = true;
    std::string failures;
    // Desktop GL is tried first, then GLES, unless options.api restricts the choice to one. If
    // both fail, the reasons are joined with "; ".
    for (bool gles : {false, true}) {
      if (options.api == GraphicsApi::desktopGl && gles) continue;
      if (options.api == GraphicsApi::gles && !gles) continue;
      std::string why;
      if (tryOpen(options, gles, &why)) return true;
      failures += (failures.empty() ? "" : "; ") + why;
    }
    *reason = failures;
    return false;
  }

  bool makeCurrent() override { return SDL_GL_MakeCurrent(window_, context_) == 0; }
  void swapBuffers() override { SDL_GL_SwapWindow(window_); }
  bool hasWindow() const override { return true; }
  void drawableSize(int* width, int* height) const override { SDL_GL_GetDrawableSize(window_, width, height); }
  // The window is sized in display coordinates, the screen in pixels: on a high-density display
  // one unit is several pixels.
  void setDrawableSize(int width, int height) override {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    if (ww > 0 && wh > 0 && dw > 0 && dh > 0 && (dw != ww || dh != wh)) {
      // Converts pixels to window units, rounding to nearest: 1280 pixels with a window of 800
      // units and 1600 pixels give (1280 * 800 + 800) / 1600 = 640. The wide type keeps the
      // product from overflowing.
      width = std::max(1, static_cast<int>((static_cast<long long>(width) * ww + dw / 2) / dw));
      height = std::max(1, static_cast<int>((static_cast<long long>(height) * wh + dh / 2) / dh));
    }
    SDL_SetWindowSize(window_, width, height);
  }
  void* nativeWindow() const override { return window_; }

 private:
  bool tryOpen(const DeviceOptions& options, bool gles, std::string* reason) {
    // SDL keeps attributes between attempts and reads them when the window is created, so they are
    // reset and set again before that.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, gles ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, gles ? 0 : 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // The window of a failed attempt was made for the other profile's attributes, so it is
    // replaced. No context exists at this point.
    if (window_) SDL_DestroyWindow(window_);
    // A window taller than the display would leave its top or bottom out of reach: it opens at
    // the largest size of the app's aspect that fits, once the decorations are known.
    DisplayArea area;
    // area is filled only when fit is true; every later use of it depends on fit.
    const bool fit = options.fitDisplay && usableArea(&area);
    WindowPlacement place{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(options.width, 1),
                          std::max(options.height, 1)};
    if (fit) place = fitWindow(options.width, options.height, area);
    window_ = SDL_CreateWindow(options.title.c_str(), place.x, place.y, place.width, place.height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!window_) {
      *reason = std::string("window could not be created: ") + SDL_GetError();
      return false;
    }
    SDL_ShowWindow(window_);
    // Most window systems tell the frame's size only once the window is shown.
    WindowBorders borders;
    if (fit && SDL_GetWindowBordersSize(window_, &borders.top, &borders.left, &borders.bottom, &borders.right) == 0 &&
        (borders.top | borders.left | borders.bottom | borders.right) != 0) {
      const WindowPlacement framed = fitWindow(options.width, options.height, area, borders);
      // The first placement assumed no frame. If the frame leaves less room, the window is resized
      // and moved together.
      if (framed.width != place.width || framed.height != place.height) {
        SDL_SetWindowSize(window_, framed.width, framed.height);
        SDL_SetWindowPosition(window_, framed.x, framed.y);
        place = framed;
      }
    }
    if (fit) {
      log::info("window " + std::to_string(place.width) + "x" + std::to_string(place.height) + " on a usable area of " +
                std::to_string(area.width) + "x" + std::to_string(area.height));
    }
    // SDL also makes the new context current, so the swap interval and finishSetUp below act on
    // it.
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      *reason = std::string(gles ? "OpenGL ES 3.0" : "OpenGL 3.3 core") + " context refused: " + SDL_GetError();
      return false;
    }
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    if (!finishSetUp(loadProc, gles, reason)) {
      // Clearing the handle keeps the destructor from deleting the context twice; the window stays
      // for the next attempt or the destructor to destroy.
      SDL_GL_DeleteContext(context_);
      context_ = nullptr;
      return false;
    }
    return true;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool videoStarted_ = false;
};

}  // namespace

std::shared_ptr<Context> createSdlContext(const DeviceOptions& options, std::string* reason) {
  auto context = std::make_shared<SdlContext>();
  // On failure the half-opened object is destroyed here, releasing whatever open() had obtained.
  if (!context->open(options, reason)) return nullptr;
  return context;
}

}  // namespace platform::render::gl
