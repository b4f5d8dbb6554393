// Capturing one camera into a picture of the screen's size through a render texture, step by
// step as the app's capture helper does it, and render textures used as textures.
#include <gtest/gtest.h>

#include "platform/render/ui_painter.h"
#include "render_fixture.h"

namespace platform::render {
namespace {

using namespace testing;

class CaptureTest : public DeviceTest {
 protected:
  // The capture helper's steps, written against the public API only.
  std::shared_ptr<Texture2D> capture(CameraData& camera, const std::vector<DrawItem>& items) {
    const ScreenSize screen = device().screen();
    auto target = std::make_shared<RenderTexture>(screen.width, screen.height, 24);
    auto previous = device().activeTarget();
    device().setActiveTarget(target);
    camera.targetTexture = target;
    renderer().render(camera, items);
    auto picture = std::make_shared<Texture2D>(target->width(), target->height(), Bitmap::RGBA32);
    EXPECT_TRUE(picture->readPixels({0, 0, target->width(), target->height()}, 0, 0));
    picture->apply();
    device().setActiveTarget(previous);
    camera.targetTexture = nullptr;
    target->release();
    EXPECT_FALSE(target->isCreated());
    return picture;
  }
};

TEST_F(CaptureTest, PictureHasTheScreenSizeInBothOrientationsAndOnlyTheCamerasView) {
  Material red;
  red.setColor({1, 0, 0, 1});
  const std::vector<DrawItem> scene = {{&quad_, nullptr, &red, place(0, 0, 0.5f), 0}};
  struct Case {
    const char* name;
    int width, height;
  };
  for (const Case& c : {Case{"portrait", 48, 80}, Case{"landscape", 80, 48}}) {
    SCOPED_TRACE(c.name);
    device().setScreenSize(c.width, c.height);
    ASSERT_EQ(device().screen().width, c.width);
    EXPECT_EQ(device().screen().landscape(), c.width > c.height);

    // The interface is on the screen already; the capture must not contain it.
    UiPainter painter(device());
    painter.begin();
    painter.fillRect({0, 0, 10, 10}, {0, 1, 0, 1});
    painter.end();

    CameraData camera = flatCamera();
    auto picture = capture(camera, scene);
    ASSERT_EQ(picture->width(), c.width);
    ASSERT_EQ(picture->height(), c.height);
    EXPECT_EQ(picture->format(), Bitmap::RGBA32);
    EXPECT_TRUE(closeTo(picture->getPixel(c.width / 2, c.height / 2), kRed));
    EXPECT_TRUE(closeTo(picture->getPixel(2, 2), kBlue)) << "the interface is not on the picture";
    EXPECT_TRUE(closeTo(picture->getPixel(c.width - 1, c.height - 1), kBlue));

    // Afterwards the screen is the active target again and the camera draws to it.
    EXPECT_EQ(device().activeTarget(), nullptr);
    EXPECT_EQ(camera.targetTexture, nullptr);
    EXPECT_TRUE(closeTo(device().readScreen().pixel(2, 2), kGreen)) << "the screen was not drawn over";
    camera.backgroundColor = {1, 1, 1, 1};
    renderer().render(camera, scene);
    EXPECT_TRUE(closeTo(device().readScreen().pixel(2, 2), kWhite));

    auto png = picture->encodeToPng();
    ASSERT_TRUE(png) << png.error;
    auto decoded = images::decode(*png);
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.value->width, c.width);
  }
}

TEST_F(CaptureTest, AnActiveRenderTextureIsActiveAgainAfterTheCapture) {
  auto outer = std::make_shared<RenderTexture>(16, 16, 0);
  device().setActiveTarget(outer);
  renderer().render(flatCamera({0, 1, 0, 1}), {});  // no target of its own: draws into `outer`
  CameraData camera = flatCamera();
  auto picture = capture(camera, {});
  EXPECT_EQ(picture->width(), kSize) << "the capture has the screen's size, not the active target's";
  EXPECT_TRUE(closeTo(picture->getPixel(5, 5), kBlue));
  ASSERT_EQ(device().activeTarget(), outer);
  EXPECT_TRUE(outer->isCreated());
  const Bitmap kept = device().readPixels({0, 0, 16, 16});
  EXPECT_TRUE(closeTo(kept.pixel(8, 8), kGreen)) << "the outer target keeps what it had";
  device().setActiveTarget(nullptr);
}

TEST_F(CaptureTest, ReadPixelsClipsToTheTargetAndPlacesAtTheDestination) {
  auto target = std::make_shared<RenderTexture>(8, 4, 24);
  device().setActiveTarget(target);
  Material red;
  red.setColor({1, 0, 0, 1});
  // The target is twice as wide as high, so the view spans world x in [-2, 2]: red right half.
  renderer().render(flatCamera(), {{&quad_, nullptr, &red, place(1, 0, 2), 0}});
  const Bitmap part = device().readPixels({6, 2, 4, 4});  // half outside the target
  ASSERT_EQ(part.width, 4);
  EXPECT_TRUE(closeTo(part.pixel(0, 0), kRed));
  EXPECT_TRUE(closeTo(part.pixel(1, 1), kRed));
  EXPECT_EQ(part.pixel(2, 0), (Rgba8{0, 0, 0, 0})) << "outside the target";
  EXPECT_EQ(part.pixel(0, 2), (Rgba8{0, 0, 0, 0}));

  Texture2D into(4, 4, Bitmap::RGB24);
  EXPECT_TRUE(into.readPixels({0, 0, 8, 4}, 1, 1));
  EXPECT_EQ(into.getPixel(0, 0), (Rgba8{0, 0, 0, 255})) << "left as it was";
  EXPECT_TRUE(closeTo(into.getPixel(1, 1), kBlue));
  EXPECT_TRUE(closeTo(into.getPixel(3, 3), kBlue));
  device().setActiveTarget(nullptr);
}

TEST_F(CaptureTest, RenderTexturesSampleUprightInMaterialsAndSprites) {
  // Draw a picture with red on top and green at the bottom into a target...
  auto target = std::make_shared<RenderTexture>(16, 16, 24);
  auto picture = texture(1, 2, {kRed, kGreen});
  Material flat("unlit_texture");
  flat.setMainTexture(picture);
  CameraData camera = flatCamera();
  camera.targetTexture = target;
  renderer().render(camera, {{&quad_, nullptr, &flat, place(0, 0), 0}});
  EXPECT_EQ(device().activeTarget(), nullptr) << "a camera target does not become the active one";

  // ...then show the target on a quad and as a sprite: red must still be on top.
  Material shown("unlit_texture");
  shown.setMainTexture(target);
  renderer().render(flatCamera(), {{&quad_, nullptr, &shown, place(0, 0), 0}});
  Bitmap shot = device().readScreen();
  EXPECT_TRUE(closeTo(shot.pixel(32, 8), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(32, 56), kGreen));

  UiPainter painter(device());
  painter.begin();
  painter.drawImage({0, 0, 64, 64}, target);
  painter.end();
  shot = device().readScreen();
  EXPECT_TRUE(closeTo(shot.pixel(32, 8), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(32, 56), kGreen));
}

TEST_F(CaptureTest, ImpossibleTargetsDrawNothingAndSayWhy) {
  LogCapture log;
  auto empty = std::make_shared<RenderTexture>(0, 10, 24);
  CameraData camera = flatCamera();
  camera.targetTexture = empty;
  Material red;
  renderer().render(camera, {{&quad_, nullptr, &red, place(0, 0), 0}});
  EXPECT_EQ(renderer().lastStats().drawn, 0);
  EXPECT_FALSE(empty->create());
  EXPECT_TRUE(log.contains("0x10"));
  device().setActiveTarget(empty);
  EXPECT_EQ(device().readPixels({0, 0, 4, 4}).pixel(1, 1), (Rgba8{0, 0, 0, 0}));
  device().setActiveTarget(nullptr);
}

}  // namespace
}  // namespace platform::render
