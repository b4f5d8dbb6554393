// A live OpenGL or OpenGL ES context with its function table: headless through EGL, or in an
// SDL window. Private to the render backend; the Device owns one.
#pragma once

#include <memory>
#include <string>

#include "platform/render/device.h"
#include "platform/render/gl/gl_api.h"

namespace platform::render::gl {

class Context {
 public:
  virtual ~Context() = default;
  virtual bool makeCurrent() = 0;
  virtual void swapBuffers() {}
  // The framebuffer that stands for the screen when the context has one (a window); headless
  // contexts have none and the device makes its own.
  virtual bool hasWindow() const { return false; }
  virtual void drawableSize(int* width, int* height) const;
  virtual void setDrawableSize(int, int) {}
  virtual void* nativeWindow() const { return nullptr; }

  const GlApi& api() const { return api_; }
  bool gles() const { return gles_; }
  const std::string& description() const { return description_; }

 protected:
  // Loads the functions and reads the version; false with a reason when unusable.
  bool finishSetUp(ProcLoader loader, bool gles, std::string* reason);

  GlApi api_;
  bool gles_ = false;
  std::string description_;
};


}  // namespace platform::render::gl
