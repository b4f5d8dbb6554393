// Headless contexts through EGL: Mesa's surfaceless platform when present (no display, no
// window system), else the first EGL device, else the default display with a pbuffer.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/render/gl/egl_context.h"

namespace platform::render::gl {
namespace {

// Matches whole words in a space-separated list, because one extension name can be the beginning
// of another: "EGL_EXT_platform" is found inside "EGL_EXT_platform_device" but rejected, since an
// underscore follows it. A null list, which EGL returns when a query fails, counts as empty.
bool hasExtension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view all(list);
  size_t at = 0;
  while ((at = all.find(name, at)) != std::string_view::npos) {
    const bool startOk = at == 0 || all[at - 1] == ' ';
    const bool endOk = at + name.size() == all.size() || all[at + name.size()] == ' ';
    if (startOk && endOk) return true;
    at += name.size();
  }
  return false;
}

std::string eglErrorText(EGLint code) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "EGL error 0x%04x", static_cast<unsigned>(code));
  return buffer;
}

void* loadProc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// eglTerminate ends every context on a display, and EGL hands out the same display to every
// caller, so a display is only terminated when its last context is gone.
std::map<EGLDisplay, int>& displayUsers() {
  // EglContext::open adds one use and the destructor takes one away, erasing the entry at zero.
  static std::map<EGLDisplay, int> users;
  return users;
}

// Mesa's software rasteriser starts two threads per core (rasterising and compute) when its screen
// is made, 31 on a 15-core machine, held for the whole run. A headless screen of a phone's size
// needs few; an LP_NUM_THREADS set by the user wins.
void capSoftwareRasteriserThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr unsigned kHeadlessThreads = 4;
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound: 0 gives
    // 1 thread, 2 gives 2 and 15 gives 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string count = std::to_string(std::min(cores, kHeadlessThreads));
    ::setenv("LP_NUM_THREADS", count.c_str(), 0);
  });
}

// Returns an initialised display and names the route taken in `how`, which stays unwritten when
// all three routes fail. The display is not yet counted in displayUsers; open() does that. The
// thread cap comes first because the variable must be set before a driver starts up and reads it.
EGLDisplay openDisplay(std::string* how) {
  capSoftwareRasteriserThreads();
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Both checks are needed: eglGetProcAddress may return a pointer for a function the
  // implementation does not support, so the extension string has to confirm it.
  if (getPlatformDisplay && hasExtension(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
      *how = "surfaceless";
      return d;
    }
  }
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (getPlatformDisplay && queryDevices && hasExtension(client, "EGL_EXT_platform_device")) {
    EGLDeviceEXT device = nullptr;
    EGLint count = 0;
    // Asks for one device at most, so only the first is tried before falling through to the
    // default display.
    if (queryDevices(1, &device, &count) && count > 0) {
      EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
      if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
        *how = "device";
        return d;
      }
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
    *how = "default display";
    return d;
  }
  return EGL_NO_DISPLAY;
}

class EglContext final : public Context {
 public:
  // Also cleans up after an open() that stopped halfway, since handles that were never made still
  // hold their EGL_NO_ values. The context is released from the thread first, because EGL puts off
  // destroying one that is still current.
  ~EglContext() override {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (--displayUsers()[display_] == 0) {
      displayUsers().erase(display_);
      eglTerminate(display_);
    }
  }

  // surface_ stays EGL_NO_SURFACE when the display supports contexts without a surface; otherwise
  // it is the small pbuffer made in open().
  bool makeCurrent() override { return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE; }

  // One attempt for one kind of API; false (with the reason) leaves nothing behind but the display.
  bool open(EGLDisplay display, bool gles, std::string* reason) {
    // Set and counted before anything can fail, because the destructor gives back one use whenever
    // display_ is set.
    display_ = display;
    ++displayUsers()[display_];
    // The bound API is per-thread state that eglCreateContext consults, so it has to be chosen
    // before the context is created.
    if (!eglBindAPI(gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) {
      *reason = std::string(gles ? "OpenGL ES" : "OpenGL") + " not offered by EGL";
      return false;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       gles ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                       EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed and still match nothing, so the count is checked as well.
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count == 0) {
      *reason = std::string("no EGL configuration for ") + (gles ? "OpenGL ES 3" : "OpenGL");
      return false;
    }
    const EGLint desktopAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    const EGLint esAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, gles ? esAttributes : desktopAttributes);
    if (context_ == EGL_NO_CONTEXT) {
      *reason = std::string("EGL could not create an ") + (gles ? "OpenGL ES 3.0" : "OpenGL 3.3 core") +
                " context (" + eglErrorText(eglGetError()) + ")";
      return false;
    }
    const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
    // Without this extension a context needs a surface to become current. One pixel is enough,
    // because headless drawing goes to the device's own framebuffer.
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
      const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface_ = eglCreatePbufferSurface(display_, config, pbufferAttributes);
      if (surface_ == EGL_NO_SURFACE) {
        *reason = "EGL could not create a pbuffer (" + eglErrorText(eglGetError()) + ")";
        return false;
      }
    }
    if (!makeCurrent()) {
      *reason = "EGL could not make the context current (" + eglErrorText(eglGetError()) + ")";
      return false;
    }
    // Comes last because reading the version needs a current context.
    return finishSetUp(loadProc, gles, reason);
  }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

}  // namespace

std::shared_ptr<Context> createEglContext(GraphicsApi api, std::string* reason) {
  std::string how;
  EGLDisplay display = openDisplay(&how);
  if (display == EGL_NO_DISPLAY) {
    *reason = "no EGL display could be opened (" + eglErrorText(eglGetError()) + ")";
    return nullptr;
  }
  std::string failures;
  // Desktop GL is considered before ES. An `api` that names one kind skips the other.
  for (bool gles : {false, true}) {
    if (api == GraphicsApi::desktopGl && gles) continue;
    if (api == GraphicsApi::gles && !gles) continue;
    auto context = std::make_shared<EglContext>();
    std::string why;
    if (context->open(display, gles, &why)) return context;
    failures += (failures.empty() ? "" : "; ") + why;
  }
  *reason = failures + " (EGL " + how + ")";
  return nullptr;
}

}  // namespace platform::render::gl
