// The graphics device: one OpenGL context (headless through EGL, or an SDL window), its screen
// and the active render target. Everything that draws goes through the device.
//
//   std::string why;
//   std::unique_ptr<platform::render::Device> device =
//       platform::render::makeHeadlessDevice({.width = 1080, .height = 1920, .assetFolder = "assets"}, &why);
//   if (!device) platform::log::warning("no pictures: " + why);     // the runner goes on without
//   device->renderer().render(camera, items, lighting);              // see renderer.h
//   platform::Bitmap shot = device->readScreen();
//
// Screen. The screen is the window's framebuffer, or for a headless device a framebuffer of the
// requested size that the device keeps; ScreenSize gives its size (portrait and landscape are just
// the two orders of width and height). setScreenSize resizes it (headless) or asks the window.
//
// Active target. A RenderTexture made active receives whatever draws to "the active target"
// (cameras without their own target, the UI painter, readPixels); null means the screen. The
// device keeps the active texture alive while it is active.
//
// Current device. Resources (textures, meshes, render textures) are plain objects that need no
// device to exist; they are uploaded lazily to Device::current(), the newest living device.
// Without a device they keep their pixels and data, and drawing simply does not happen.
// All calls belong to the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/images/bitmap.h"
#include "platform/render/rect.h"

namespace platform::render {

class RenderTexture;
class SceneRenderer;
namespace gl {
class Context;
struct DeviceState;
}  // namespace gl

enum class GraphicsApi { automatic, desktopGl, gles };  // automatic: OpenGL 3.3 core, else ES 3.0

struct DeviceOptions {
  int width = 1080;
  int height = 1920;
  GraphicsApi api = GraphicsApi::automatic;
  std::filesystem::path assetFolder = "assets";  // shaders are read from <assetFolder>/shaders
  std::string title = "QIRO";                    // window only
  bool vsync = true;                             // window only
  // Window only: open at the largest size of width:height's aspect that fits the display's usable
  // area (window_fit.h) instead of at width x height. Either way the window is resizable, and
  // the screen then takes the window's drawable size.
  bool fitDisplay = true;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool landscape() const { return width > height; }
};

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The newest living device, or null (no pictures).
  static Device* current();

  ScreenSize screen() const;
  void setScreenSize(int width, int height);
  bool headless() const;
  bool gles() const;
  std::string description() const;  // "OpenGL 4.5 (Core Profile) Mesa ... on llvmpipe ..."
  const std::filesystem::path& assetFolder() const;

  std::shared_ptr<RenderTexture> activeTarget() const;  // null: the screen
  void setActiveTarget(std::shared_ptr<RenderTexture> target);
  // Size of the active target in pixels.
  int targetWidth() const;
  int targetHeight() const;

  // Pixels of `rect` (top-left origin) of the active target, RGBA32, rows top to bottom. Parts
  // of the rectangle outside the target read as transparent black.
  Bitmap readPixels(RectInt rect);
  Bitmap readScreen();

  SceneRenderer& renderer();

  // Shows the finished frame in the window (headless: waits until drawing has finished).
  void present();
  // SDL_Window* of a windowed device (for the input backend), else null.
  void* nativeWindow() const;

  // Text of any pending graphics errors (empty when none); logs nothing.
  std::string takeErrors();

  // Backend use only.
  gl::DeviceState& state();

  explicit Device(std::unique_ptr<gl::DeviceState> state);

 private:
  std::unique_ptr<gl::DeviceState> state_;
};

// Null with a reason when no context can be made (no EGL, no driver, too old a driver).
std::unique_ptr<Device> makeHeadlessDevice(const DeviceOptions& options, std::string* reason);
// A window with its context, sized as options.fitDisplay says; null with a reason when there is
// no window system. Its screen() is the drawable size in pixels (more than the window's size in
// display coordinates on a high-density display).
std::unique_ptr<Device> makeDesktopDevice(const DeviceOptions& options, std::string* reason);

}  // namespace platform::render
