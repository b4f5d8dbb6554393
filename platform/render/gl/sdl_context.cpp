// The desktop program's window and its context through SDL2.
#include <SDL2/SDL.h>

#include "platform/render/gl/sdl_context.h"

namespace platform::render::gl {
namespace {

void* loadProc(const char* name) { return SDL_GL_GetProcAddress(name); }

class SdlContext final : public Context {
 public:
  ~SdlContext() override {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool open(const DeviceOptions& options, std::string* reason) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *reason = std::string("no window system: ") + SDL_GetError();
      return false;
    }
    videoStarted_ = true;
    std::string failures;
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
  void setDrawableSize(int width, int height) override { SDL_SetWindowSize(window_, width, height); }
  void* nativeWindow() const override { return window_; }

 private:
  bool tryOpen(const DeviceOptions& options, bool gles, std::string* reason) {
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
    if (window_) SDL_DestroyWindow(window_);
    window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                               options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!window_) {
      *reason = std::string("window could not be created: ") + SDL_GetError();
      return false;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      *reason = std::string(gles ? "OpenGL ES 3.0" : "OpenGL 3.3 core") + " context refused: " + SDL_GetError();
      return false;
    }
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    if (!finishSetUp(loadProc, gles, reason)) {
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
  if (!context->open(options, reason)) return nullptr;
  return context;
}

}  // namespace platform::render::gl
