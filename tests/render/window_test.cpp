// The desktop window: where it opens on displays of every shape, and how the screen, the drawing
// and the input follow when it is resized. The window itself runs on SDL's offscreen video
// driver, which needs no display.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>

#include "platform/input/screen.h"
#include "platform/input/sdl_input.h"
#include "platform/render/gl/backend.h"
#include "platform/render/window_fit.h"
#include "platform/runtime/engine.h"
#include "render_fixture.h"

namespace platform::render {
namespace {

using namespace testing;

TEST(WindowFit, TheLargestSizeOfTheAspectThatFitsTheUsableArea) {
  struct Case {
    const char* name;
    int aw, ah;
    DisplayArea usable;
    WindowBorders borders;
    WindowPlacement expected;  // width 0: check the rules only
  };
  const Case cases[] = {
      {"1280x1024 with a panel", 720, 1280, {0, 30, 1280, 994}, {}, {360, 30, 559, 994}},
      {"full HD, title bar 37", 720, 1280, {0, 0, 1920, 1040}, {37, 1, 1, 1}, {678, 37, 564, 1002}},
      {"4K with a panel", 720, 1280, {0, 0, 3840, 2120}, {}, {1323, 0, 1193, 2120}},
      {"a small display", 720, 1280, {0, 0, 800, 600}, {}, {231, 0, 338, 600}},
      {"an odd laptop", 720, 1280, {0, 0, 1366, 741}, {}, {474, 0, 417, 741}},
      {"a display on its side", 720, 1280, {0, 0, 1080, 1872}, {}, {13, 0, 1053, 1872}},
      {"a landscape app on a landscape display", 1280, 720, {0, 0, 1280, 1024}, {}, {0, 152, 1280, 720}},
      {"a landscape app on a display on its side", 1280, 720, {0, 0, 1080, 1920}, {}, {0, 656, 1080, 608}},
      {"the second display, with a dock on the left", 720, 1280, {1984, 0, 1856, 1200}, {30, 2, 2, 2},
       {0, 0, 0, 0}},
      {"an aspect of a square", 500, 500, {0, 0, 1023, 767}, {}, {128, 0, 767, 767}},
      {"a thin aspect", 1, 1000, {0, 0, 1000, 500}, {}, {499, 0, 1, 500}},
      {"no aspect: the app's portrait", 0, 0, {0, 0, 1280, 994}, {}, {360, 0, 559, 994}},
      {"borders that leave no room", 720, 1280, {0, 0, 40, 40}, {30, 30, 30, 30}, {30, 30, 1, 1}},
      {"an empty display", 720, 1280, {0, 0, 0, 0}, {}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlacement p = fitWindow(c.aw, c.ah, c.usable, c.borders);
    if (c.expected.width) {
      EXPECT_EQ(p.width, c.expected.width);
      EXPECT_EQ(p.height, c.expected.height);
      EXPECT_EQ(p.x, c.expected.x);
      EXPECT_EQ(p.y, c.expected.y);
    }
    const int aw = c.aw > 0 ? c.aw : 720, ah = c.ah > 0 ? c.ah : 1280;
    const int roomW = c.usable.width - c.borders.left - c.borders.right;
    const int roomH = c.usable.height - c.borders.top - c.borders.bottom;
    ASSERT_GE(p.width, 1);
    ASSERT_GE(p.height, 1);
    if (roomW < 1 || roomH < 1) continue;  // nothing fits; 1x1 is all there is
    // Never beyond the usable area, frame included.
    EXPECT_GE(p.x - c.borders.left, c.usable.x);
    EXPECT_GE(p.y - c.borders.top, c.usable.y);
    EXPECT_LE(p.x + p.width + c.borders.right, c.usable.x + c.usable.width);
    EXPECT_LE(p.y + p.height + c.borders.bottom, c.usable.y + c.usable.height);
    // As large as it can be: one side fills its room.
    EXPECT_TRUE(p.width == roomW || p.height == roomH);
    // The aspect within a pixel (the filled side is exact, the other rounded).
    const double offH = std::abs(p.height - static_cast<double>(p.width) * ah / aw);
    const double offW = std::abs(p.width - static_cast<double>(p.height) * aw / ah);
    EXPECT_LE(std::min(offH, offW), 0.5 + 1e-9);
  }
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offscreen video driver gives a window without a display, so this never opens one.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
  void TearDown() override { Screen::setSize(720, 1280); }

  std::unique_ptr<Device> open(DeviceOptions options) {
    options.assetFolder = assetFolder();
    std::string reason;
    auto device = makeDesktopDevice(options, &reason);
    if (!device) reason_ = reason;
    return device;
  }
  std::string reason_;
  LogCapture quiet;
  Engine engine;  // the input the window's events go to
};

TEST_F(Window, ItOpensAtTheLargestSizeOfTheAspectThatFitsTheDisplay) {
  DeviceOptions options;
  options.width = 720;
  options.height = 1280;
  auto device = open(options);
  if (!device) GTEST_SKIP() << "no SDL window here: " << reason_;
  SDL_Rect usable{};
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
  const WindowPlacement want = fitWindow(720, 1280, {usable.x, usable.y, usable.w, usable.h});
  auto* window = static_cast<SDL_Window*>(device->nativeWindow());
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, want.width);
  EXPECT_EQ(h, want.height);
  EXPECT_LE(h, usable.h) << "never taller than the display";
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  EXPECT_EQ(device->screen().width, dw);
  EXPECT_EQ(device->screen().height, dh);
  EXPECT_TRUE(quiet.contains("window " + std::to_string(w) + "x" + std::to_string(h) + " on a usable area of "));
}

TEST_F(Window, AResizeSetsTheScreenAndTheDrawingFillsTheNewSize) {
  DeviceOptions options;
  options.width = 32;
  options.height = 24;
  options.fitDisplay = false;
  auto device = open(options);
  if (!device) GTEST_SKIP() << "no SDL window here: " << reason_;
  auto* window = static_cast<SDL_Window*>(device->nativeWindow());
  (void)input::pumpDesktopEvents();
  Screen::setSize(32, 24);

  // The user drags the window larger: the screen takes the drawable size.
  SDL_SetWindowSize(window, 48, 40);
  EXPECT_FALSE(input::pumpDesktopEvents());
  EXPECT_EQ(Screen::width(), 48);
  EXPECT_EQ(Screen::height(), 40);
  EXPECT_EQ(device->screen().width, 48);
  EXPECT_EQ(device->screen().height, 40);
  // The drawing covers the new size. (The offscreen driver keeps its first surface, so the
  // viewport is what shows it here; a real window's surface grows with the window.)
  CameraData camera;
  device->renderer().render(camera, {});
  GLint viewport[4] = {};
  device->state().gl().GetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 48);
  EXPECT_EQ(viewport[3], 40);

  // An event from a window SDL does not know (one pushed by hand) carries its own size.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.windowID = SDL_GetWindowID(window) + 1000;
  e.window.data1 = 90;
  e.window.data2 = 160;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  EXPECT_FALSE(input::pumpDesktopEvents());
  EXPECT_EQ(Screen::width(), 90);
  EXPECT_EQ(Screen::height(), 160);

  // A screen set by the app asks the window for that size.
  device->setScreenSize(60, 30);
  (void)input::pumpDesktopEvents();
  EXPECT_EQ(device->screen().width, 60);
  EXPECT_EQ(device->screen().height, 30);
  EXPECT_EQ(Screen::width(), 60);
  EXPECT_EQ(device->takeErrors(), "");
}

}  // namespace
}  // namespace platform::render
