// The camera picture capture: screen size, no interface, and everything put back afterwards.
#include "platform/files/files.h"
#include "platform/input/screen.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/render_texture.h"
#include "platform/render/scene_drawing.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"
#include "shell/RenderTextureCapture.h"

#include <gtest/gtest.h>

using namespace platform;

// Renders a scene off screen, captures its camera with RenderTextureCapture::RTImage and checks
// both the picture and the state left behind. The camera clears to red and the interface panel is
// green, so one pixel tells which of them was drawn. Another target is made active before the
// capture to see that it comes back. The round runs for a portrait and a landscape size, each with
// its own device and engine.
TEST(RenderTextureCapture, PictureOfOneCameraAtScreenSizeWithEverythingRestored) {
  struct Case { int w, h; } cases[] = {{60, 100}, {100, 60}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    files::configure({"/tmp/qiro-capture-data", "/tmp/qiro-capture-cache", std::string(QIRO_SOURCE_DIR) + "/assets"});
    Screen::setSize(c.w, c.h);
    std::string why;
    log::setStderr(false);
    auto device = render::makeHeadlessDevice({.width = c.w, .height = c.h, .assetFolder = files::assetPath()}, &why);
    log::setStderr(true);
    // Without a usable graphics device the test is skipped with the reason, not failed.
    if (!device) GTEST_SKIP() << why;
    ui::registerTypes();
    registerRenderTypes();
    // Declared after device, so it is destroyed first, while the device it draws with still
    // exists.
    Engine engine;
    render::installSceneDrawing(engine, *device);
    Camera* cam = nullptr;
    engine.scenes().registerBuilder("S", [&](Scene& s) {
      auto& camObj = s.createObject("ARCamera");
      camObj.transform().setLocalPosition({0, 0, -2});
      cam = camObj.addComponent<Camera>();
      cam->backgroundColor = {1, 0, 0, 1};
      // A full-screen green interface panel: never part of the picture.
      auto& canvas = s.createObject("Canvas");
      canvas.addComponent<ui::RectTransform>();
      canvas.addComponent<ui::Canvas>();
      auto& panel = canvas.createChild("Panel");
      auto* rt = panel.addComponent<ui::RectTransform>();
      rt->anchorMin = {0, 0};
      rt->anchorMax = {1, 1};
      // With the anchors in opposite corners, a zero delta makes the panel exactly as large as the
      // canvas.
      rt->sizeDelta = {0, 0};
      panel.addComponent<ui::Image>()->color = {0, 1, 0, 1};
    });
    engine.scenes().loadSceneAsync("S");
    // The builder runs within these frames and sets cam, which is dereferenced below.
    engine.frame();
    engine.frame();

    // 8x8 matches neither screen size, so a capture that took its size from the active target
    // would fail the width check.
    auto previous = std::make_shared<render::RenderTexture>(8, 8, 0);
    device->setActiveTarget(previous);
    auto shot = RenderTextureCapture::RTImage(*cam);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), c.w);
    EXPECT_EQ(shot->height(), c.h);
    EXPECT_EQ(device->activeTarget(), previous) << "the previously active target is active again";
    EXPECT_EQ(cam->targetTexture, nullptr) << "the camera draws to the screen again";
    // Both extreme corners and the centre; the last valid index is one less than the size.
    for (auto [x, y] : {std::pair{0, 0}, {c.w / 2, c.h / 2}, {c.w - 1, c.h - 1}}) {
      Rgba8 p = shot->getPixel(x, y);
      EXPECT_GT(p[0], 240) << "the camera's red background";
      EXPECT_LT(p[1], 15) << "no interface in the picture";
    }
    device->setActiveTarget(nullptr);
    engine.frame();
    // Channel 1 is green: above 240 here, where the same point in the picture had less than 15.
    EXPECT_GT(device->readScreen().pixel(c.w / 2, c.h / 2)[1], 240) << "the screen still shows the interface";
  }
}
