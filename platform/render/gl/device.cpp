/*
 * Builds render devices on top of a GL context and carries out their work on the screen: sizing
 * it, binding draw targets, reading pixels back, presenting and collecting errors. Both factory
 * functions create a context and hand it to finish(), which fills a DeviceState, makes an
 * offscreen screen for headless use and attaches the renderer. Size queries and pixel reads follow
 * the active target when one is set, and otherwise the screen. Devices register themselves on
 * construction, and the newest one still alive is the current one.
 */
#include "platform/render/device.h"
#include "platform/render/frame_stats.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/render/gl/backend.h"
#include "platform/render/gl/egl_context.h"
#include "platform/render/gl/sdl_context.h"
#include "platform/render/render_texture.h"
#include "platform/render/renderer.h"
#include "platform/runtime/log.h"

namespace platform::render {
namespace {

// Non-owning pointers in order of construction. The Device constructor appends and the destructor
// removes, with no lock around either.
std::vector<Device*>& livingDevices() {
  static std::vector<Device*> devices;
  return devices;
}

// The steps depend on their order: the limit query needs a current context, and makeScreen checks
// sizes against that limit. `reason` must not be null, because makeScreen writes through it.
std::unique_ptr<Device> finish(std::shared_ptr<gl::Context> context, const DeviceOptions& options, bool headless,
                               std::string* reason) {
  auto state = std::make_unique<gl::DeviceState>();
  state->context = std::move(context);
  state->assetFolder = options.assetFolder;
  state->headless = headless;
  gl::useContext(*state->context);
  state->gl().GetIntegerv(GL_MAX_TEXTURE_SIZE, &state->maxTextureSize);
  if (headless && !state->makeScreen(options.width, options.height, reason)) return nullptr;
  // The renderer is built from a Device and reads its state and context, so the Device has to hold
  // the state before the renderer can exist.
  auto device = std::make_unique<Device>(std::move(state));
  device->state().renderer = std::make_unique<SceneRenderer>(*device);
  log::info("graphics: " + device->description() + (headless ? " (headless)" : ""));
  return device;
}

}  // namespace

namespace gl {

// The renderer holds the context only weakly, so it is released while this object still keeps the
// context alive; otherwise its programs and textures could not be deleted. The context is
// forgotten after the last GL call made here.
DeviceState::~DeviceState() {
  active.reset();
  renderer.reset();
  if (context && use()) {
    if (screenFramebuffer) gl().DeleteFramebuffers(1, &screenFramebuffer);
    if (screenColor) gl().DeleteRenderbuffers(1, &screenColor);
    if (screenDepth) gl().DeleteRenderbuffers(1, &screenDepth);
  }
  if (context) forgetContext(*context);
}

// Only the first report under a key is logged. A later one with the same key is dropped even when
// its text differs.
void DeviceState::reportOnce(const std::string& key, const std::string& text) {
  if (reported.insert(key).second) log::error(text);
}

// Creates the headless screen, or gives an existing one a new size. The stored size changes only
// on success, and `reason` must not be null.
bool DeviceState::makeScreen(int width, int height, std::string* reason) {
  if (width <= 0 || height <= 0 || width > maxTextureSize || height > maxTextureSize) {
    *reason = "screen of " + std::to_string(width) + "x" + std::to_string(height) + " is not possible (1.." +
              std::to_string(maxTextureSize) + " pixels per side)";
    return false;
  }
  if (!use()) {
    *reason = "graphics context lost";
    return false;
  }
  const GlApi& g = gl();
  // The names are made once. A later call reuses them, and RenderbufferStorage replaces the old
  // storage, so a resize creates no further objects.
  if (!screenFramebuffer) {
    g.GenFramebuffers(1, &screenFramebuffer);
    g.GenRenderbuffers(1, &screenColor);
    g.GenRenderbuffers(1, &screenDepth);
  }
  g.BindRenderbuffer(GL_RENDERBUFFER, screenColor);
  g.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  g.BindRenderbuffer(GL_RENDERBUFFER, screenDepth);
  g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  g.BindFramebuffer(GL_FRAMEBUFFER, screenFramebuffer);
  g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, screenColor);
  g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, screenDepth);
  const GLenum status = g.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    *reason = "screen framebuffer refused by the driver (status " + std::to_string(status) + ")";
    return false;
  }
  // Clear obeys the scissor box and the write masks, so state left by earlier drawing could keep
  // parts of the new, undefined storage from being cleared.
  g.Disable(GL_SCISSOR_TEST);
  g.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  g.DepthMask(GL_TRUE);
  g.ClearColor(0, 0, 0, 1);
  g.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  screenWidth = width;
  screenHeight = height;
  return true;
}

void DeviceState::screenSize(int* width, int* height) const {
  if (context->hasWindow()) {
    context->drawableSize(width, height);
  } else {
    *width = screenWidth;
    *height = screenHeight;
  }
}

// A null target means the screen: framebuffer 0 for a window, the device's own framebuffer when
// headless. When this returns false, width and height have not been written.
bool DeviceState::bindTarget(const RenderTexture* target, int* width, int* height) {
  if (!use()) return false;
  if (!target) {
    gl().BindFramebuffer(GL_FRAMEBUFFER, context->hasWindow() ? 0 : screenFramebuffer);
    screenSize(width, height);
    return true;
  }
  RenderTargetGpu* gpu = Access::target(*this, *target);
  if (!gpu) return false;
  gl().BindFramebuffer(GL_FRAMEBUFFER, gpu->framebuffer);
  *width = target->width();
  *height = target->height();
  return true;
}

}  // namespace gl

Device::Device(std::unique_ptr<gl::DeviceState> state) : state_(std::move(state)) { livingDevices().push_back(this); }

// Removes the device wherever it stands, so devices may die in any order: with A, B and C alive,
// destroying C makes B current. The state is destroyed after this body, when the device is already
// off the list.
Device::~Device() {
  auto& devices = livingDevices();
  devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
}

Device* Device::current() {
  auto& devices = livingDevices();
  return devices.empty() ? nullptr : devices.back();
}

gl::DeviceState& Device::state() { return *state_; }

ScreenSize Device::screen() const {
  ScreenSize s;
  state_->screenSize(&s.width, &s.height);
  return s;
}

// A headless resize goes through makeScreen and so also clears the picture to opaque black.
void Device::setScreenSize(int width, int height) {
  if (!state_->headless) {
    state_->context->setDrawableSize(width, height);
    return;
  }
  std::string reason;
  if (!state_->makeScreen(width, height, &reason)) log::error("screen size unchanged: " + reason);
}

bool Device::headless() const { return state_->headless; }
bool Device::gles() const { return state_->context->gles(); }
std::string Device::description() const { return state_->context->description(); }
const std::filesystem::path& Device::assetFolder() const { return state_->assetFolder; }

std::shared_ptr<RenderTexture> Device::activeTarget() const { return state_->active; }
void Device::setActiveTarget(std::shared_ptr<RenderTexture> target) { state_->active = std::move(target); }

int Device::targetWidth() const {
  if (state_->active) return state_->active->width();
  return screen().width;
}

int Device::targetHeight() const {
  if (state_->active) return state_->active->height();
  return screen().height;
}

// The result has the size asked for, with negative sides taken as 0, and whatever lies outside the
// target stays transparent black. For x = -10 and width 30 on a target 100 wide, columns 0 to 19
// are read and land at column 10 of the result.
Bitmap Device::readPixels(RectInt rect) {
  Bitmap out = Bitmap::filled(std::max(rect.width, 0), std::max(rect.height, 0), Bitmap::RGBA32, {0, 0, 0, 0});
  if (rect.empty()) return out;
  int tw = 0, th = 0;
  if (!state_->bindActiveTarget(&tw, &th)) return out;
  const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  const int x1 = std::min(rect.x + rect.width, tw), y1 = std::min(rect.y + rect.height, th);
  if (x1 <= x0 || y1 <= y0) return out;
  const int w = x1 - x0, h = y1 - y0;
  std::vector<uint8_t> rows(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const gl::GlApi& gl = state_->gl();
  // The buffer holds rows without padding, so the pack alignment must not round row lengths up.
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  // The device counts rows from the bottom; the first row read is the lowest one.
  gl.ReadPixels(x0, th - y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  for (int r = 0; r < h; ++r) {
    // Turns the bottom-up row into a top-down one. Reading rows 0 to 19 of a target 50 high starts
    // at GL row 30, and r = 0 gives output row 19.
    const int outY = (y1 - 1 - r) - rect.y;
    uint8_t* dst = &out.pixels[(static_cast<size_t>(outY) * static_cast<size_t>(out.width) +
                                static_cast<size_t>(x0 - rect.x)) * 4];
    std::copy_n(&rows[static_cast<size_t>(r) * rowBytes], rowBytes, dst);
  }
  return out;
}

// readPixels reads the active target, so that target is set aside for the call and put back
// afterwards.
Bitmap Device::readScreen() {
  auto previous = state_->active;
  state_->active.reset();
  const ScreenSize s = screen();
  Bitmap image = readPixels({0, 0, s.width, s.height});
  state_->active = std::move(previous);
  return image;
}

SceneRenderer& Device::renderer() { return *state_->renderer; }

// Without a window there is nothing to swap, so Finish waits until the issued commands are
// complete.
void Device::present() {
  if (!state_->use()) return;
  if (state_->context->hasWindow()) {
    state_->context->swapBuffers();
  } else {
    state_->gl().Finish();
  }
}

void* Device::nativeWindow() const { return state_->context->nativeWindow(); }

std::string Device::takeErrors() {
  std::string text;
  if (!state_->use()) return "graphics context lost";
  // GetError hands out one recorded error at a time. The bound keeps the loop finite on a context
  // that never stops reporting; two errors read as "0x0500 0x0502", and none gives an empty
  // string.
  for (int i = 0; i < 16; ++i) {
    const GLenum e = state_->gl().GetError();
    if (e == GL_NO_ERROR) break;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", e);
    text += (text.empty() ? "" : " ") + std::string(code);
  }
  return text;
}

// The caller may pass no `reason`, but the helpers write through theirs, so they get a local
// string that is copied out on failure.
std::unique_ptr<Device> makeHeadlessDevice(const DeviceOptions& options, std::string* reason) {
  std::string why;
  auto context = gl::createEglContext(options.api, &why);
  if (!context) {
    if (reason) *reason = why;
    return nullptr;
  }
  auto device = finish(std::move(context), options, true, &why);
  if (!device && reason) *reason = why;
  return device;
}

std::unique_ptr<Device> makeDesktopDevice(const DeviceOptions& options, std::string* reason) {
  std::string why;
  auto context = gl::createSdlContext(options, &why);
  if (!context) {
    if (reason) *reason = why;
    return nullptr;
  }
  auto device = finish(std::move(context), options, false, &why);
  if (!device && reason) *reason = why;
  return device;
}

namespace detail {
FrameStats& frameStats() {
  static FrameStats stats;
  return stats;
}
}  // namespace detail

// Copies the counters and then zeroes them, so each call covers the time since the one before.
// They are shared by the whole process, not kept per device.
FrameStats takeFrameStats() {
  FrameStats s = detail::frameStats();
  detail::frameStats() = {};
  return s;
}

}  // namespace platform::render
