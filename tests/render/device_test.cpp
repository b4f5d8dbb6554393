// The device and the renderer drawing for real on a headless context: where things land, what
// the culling mask and the sort order do, and what happens to unusable input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render_fixture.h"

namespace platform::render {
namespace {

using namespace testing;

// Compares single pixels of small scenes with values worked out by hand. The first three tests
// make their own devices from this shader list or from chosen options; the others share the
// fixture's 64 x 64 device, which gets its target and size reset before a test and is checked for
// graphics errors after it. A renderer test passes a camera and draw items to render(), reads the
// target back with readScreen() and may look at lastStats(), which describes the latest render()
// call. Draw items hold plain pointers, so meshes, materials and particle systems must outlive
// that call.
const char* const kShaders[] = {"unlit_texture", "lit", "video_opaque", "video_cutoff", "video_chromakey", "ui", "ui_video",
                                "particles"};

TEST(Devices, EveryShaderBuildsOnDesktopGlAndOnGles) {
  for (GraphicsApi api : {GraphicsApi::desktopGl, GraphicsApi::gles}) {
    SCOPED_TRACE(api == GraphicsApi::gles ? "OpenGL ES" : "OpenGL");
    DeviceOptions options;
    options.width = 8;
    options.height = 8;
    options.api = api;
    options.assetFolder = assetFolder();
    std::string reason;
    // Declared before the device and so destroyed after it: messages logged while the device shuts
    // down are still captured.
    LogCapture quiet;
    auto device = makeHeadlessDevice(options, &reason);
    // GTEST_SKIP returns from the whole test body, so the first API without a context also ends
    // the loop.
    if (!device) GTEST_SKIP() << "no headless context of this kind: " << reason;
    EXPECT_EQ(device->gles(), api == GraphicsApi::gles);
    EXPECT_TRUE(device->headless());
    for (const char* name : kShaders) {
      std::string error;
      EXPECT_TRUE(device->renderer().prepareShader(name, &error)) << name << ": " << error;
    }
    EXPECT_EQ(device->takeErrors(), "");
  }
}

TEST(Devices, ImpossibleScreenIsRefusedWithAReason) {
  DeviceOptions options;
  options.width = 0;
  options.height = 100;
  options.assetFolder = assetFolder();
  std::string reason;
  LogCapture quiet;
  // The height of 100 is usable, so one bad side must be enough for a null device and a filled
  // reason.
  EXPECT_EQ(makeHeadlessDevice(options, &reason), nullptr);
  EXPECT_NE(reason, "");
}

TEST(Devices, WindowDeviceDrawsThroughSdl) {
  // The offscreen video driver gives a window without a display, so this never opens one.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  DeviceOptions options;
  options.width = 32;
  options.height = 24;
  options.fitDisplay = false;  // exactly this size (window_test.cpp fits the display)
  options.assetFolder = assetFolder();
  std::string reason;
  LogCapture quiet;
  // SDL picks its video driver when its video part starts, so the environment variable has to be
  // set before this call.
  auto device = makeDesktopDevice(options, &reason);
  if (!device) GTEST_SKIP() << "no SDL window here: " << reason;
  EXPECT_FALSE(device->headless());
  EXPECT_NE(device->nativeWindow(), nullptr);
  EXPECT_EQ(device->screen().width, 32);
  EXPECT_EQ(device->screen().height, 24);
  Mesh quad = Mesh::quad();
  Material red;
  red.setColor({1, 0, 0, 1});
  CameraData camera;
  camera.projection = Projection::orthographic;
  camera.orthographicSize = 1;
  camera.backgroundColor = {0, 1, 0, 1};
  // The matrix only moves the quad one unit in front of the camera. It keeps its own size, which
  // covers the centre pixel but not the corner, where the green background must show.
  DrawItem item{&quad, nullptr, &red, glm::translate(glm::mat4(1), {0, 0, -1}), 0};
  device->renderer().render(camera, {item});
  // Read before present(): after a buffer swap, the contents of the back buffer are not
  // guaranteed.
  const Bitmap shot = device->readScreen();
  ASSERT_EQ(shot.width, 32);
  EXPECT_TRUE(closeTo(shot.pixel(16, 12), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(1, 1), kGreen));
  device->present();
  EXPECT_EQ(device->takeErrors(), "");
}

using RendererTest = DeviceTest;

TEST_F(RendererTest, AColouredQuadLandsAtItsPlace) {
  Material red;
  red.setColor({1, 0, 0, 1});
  // A quarter-size quad in the upper right quadrant: world [0.25, 0.75] is pixels [40, 56)
  // across and [8, 24) down.
  renderer().render(flatCamera(), {{&quad_, nullptr, &red, place(0.5f, 0.5f, 0.5f), 0}});
  EXPECT_EQ(renderer().lastStats().drawn, 1);
  const Bitmap shot = device().readScreen();
  ASSERT_EQ(shot.width, kSize);
  ASSERT_EQ(shot.height, kSize);
  EXPECT_TRUE(closeTo(shot.pixel(48, 16), kRed));
  // This pixel and the next lie one pixel inside opposite corners of [40, 56) x [8, 24), so a quad
  // that is shifted or shrunk by a few pixels fails.
  EXPECT_TRUE(closeTo(shot.pixel(41, 9), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(55, 23), kRed));
  // The first four points lie just outside the left, right, top and bottom edges. The last two are
  // where the quad would land if both axes, or only the vertical one, were flipped.
  for (auto [x, y] : {std::pair{38, 16}, {57, 16}, {48, 6}, {48, 25}, {16, 48}, {48, 48}}) {
    EXPECT_TRUE(closeTo(shot.pixel(x, y), kBlue)) << x << "," << y;
  }
}

TEST_F(RendererTest, ImageTextureOnTheUnlitShaderKeepsItsOrientation) {
  // Two RGB24 pixels make a row of 6 bytes, which is not a multiple of OpenGL's default unpack
  // alignment of 4, so this format also tests how rows are uploaded.
  for (Bitmap::Format format : {Bitmap::RGBA32, Bitmap::RGB24}) {
    SCOPED_TRACE(format == Bitmap::RGBA32 ? "RGBA" : "RGB");
    auto picture = texture(2, 2, {kRed, kGreen, kBlue, kWhite}, format);
    Material look("unlit_texture");
    look.setMainTexture(picture);
    // The quad fills the target, so a texel covers 32 x 32 pixels and the checks sample texel
    // centres. The background is black because the default blue would pass for the blue texel.
    renderer().render(flatCamera({0, 0, 0, 1}), {{&quad_, nullptr, &look, place(0, 0), 0}});
    const Bitmap shot = device().readScreen();
    EXPECT_TRUE(closeTo(shot.pixel(16, 16), kRed)) << "top left";
    EXPECT_TRUE(closeTo(shot.pixel(48, 16), kGreen)) << "top right";
    EXPECT_TRUE(closeTo(shot.pixel(16, 48), kBlue)) << "bottom left";
    EXPECT_TRUE(closeTo(shot.pixel(48, 48), kWhite)) << "bottom right";
  }
  // _Color tints the picture; a changed pixel shows after apply().
  auto picture = texture(1, 1, {kWhite});
  Material look("unlit_texture");
  look.setMainTexture(picture);
  look.setColor({0.5f, 1, 1, 1});
  picture->setPixel(0, 0, {255, 255, 0, 255});
  picture->apply();
  renderer().render(flatCamera(), {{&quad_, nullptr, &look, place(0, 0), 0}});
  // Yellow (255, 255, 0) times the tint (0.5, 1, 1) gives (127.5, 255, 0). An upload still holding
  // the white pixel would show 255 in blue.
  EXPECT_TRUE(closeTo(device().readScreen().pixel(32, 32), {128, 255, 0, 255}));
  // A new picture of another size and format replaces the old one on the next draw.
  picture->setPixels(Bitmap::filled(4, 2, Bitmap::RGB24, {0, 0, 255, 255}));
  picture->apply();
  look.setColor({1, 1, 1, 1});
  // Black again, so that the blue expected below can come only from the new picture.
  renderer().render(flatCamera({0, 0, 0, 1}), {{&quad_, nullptr, &look, place(0, 0), 0}});
  EXPECT_TRUE(closeTo(device().readScreen().pixel(60, 60), kBlue));
}

TEST_F(RendererTest, CullingMaskKeepsLayersOut) {
  Material red, green;
  red.setColor({1, 0, 0, 1});
  green.setColor({0, 1, 0, 1});
  const std::vector<DrawItem> items = {{&quad_, nullptr, &red, place(-0.5f, 0, 0.5f), 0},
                                       {&quad_, nullptr, &green, place(0.5f, 0, 0.5f), 3}};
  struct Case {
    uint32_t mask;
    Rgba8 left, right;
    int culled;
  };
  // The left quad is on layer 0 and the right one on layer 3, so bit n of the mask admits layer n.
  // A culled quad leaves the blue background at its centre.
  for (const Case& c : {Case{0xffffffffu, kRed, kGreen, 0}, Case{1u << 0, kRed, kBlue, 1},
                        Case{1u << 3, kBlue, kGreen, 1}, Case{0, kBlue, kBlue, 2}}) {
    SCOPED_TRACE(c.mask);
    CameraData camera = flatCamera();
    camera.cullingMask = c.mask;
    renderer().render(camera, items);
    const Bitmap shot = device().readScreen();
    EXPECT_TRUE(closeTo(shot.pixel(16, 32), c.left));
    EXPECT_TRUE(closeTo(shot.pixel(48, 32), c.right));
    EXPECT_EQ(renderer().lastStats().culled, c.culled);
  }
  CameraData camera = flatCamera();
  // Shifting a 32-bit value by 40 is undefined in C++, and hardware that takes the count modulo 32
  // would test bit 8. The layer therefore needs a range check before it is used as a shift.
  DrawItem outOfRange{&quad_, nullptr, &red, place(0, 0), 40};
  renderer().render(camera, {outOfRange});
  EXPECT_EQ(renderer().lastStats().culled, 1) << "a layer outside 0..31 is in no mask";
}

TEST_F(RendererTest, TransparentItemsBlendFarthestFirstWhateverTheirListOrder) {
  // Two half-transparent quads over each other: near red at z = -1, far green at z = -2.
  // Drawn far first, the result is red over (green over blue).
  Material nearRed("unlit_texture"), farGreen("unlit_texture");
  nearRed.setColor({1, 0, 0, 0.5f});
  farGreen.setColor({0, 1, 0, 0.5f});
  for (Material* m : {&nearRed, &farGreen}) {
    m->setRenderQueue(RenderQueue::transparent);
    m->setBlendMode(BlendMode::alpha);
  }
  const DrawItem nearItem{&quad_, nullptr, &nearRed, place(0, 0, 2, -1), 0};
  const DrawItem farItem{&quad_, nullptr, &farGreen, place(0, 0, 2, -2), 0};
  // Green over blue gives (0, 0.5, 0.5), and red over that gives (0.5, 0.25, 0.25). Drawing the
  // near quad first would give (64, 128, 64) instead. closeTo() compares alpha too, so blending
  // must leave the read pixel opaque.
  const Rgba8 expected{128, 64, 64, 255};
  for (const auto& order : {std::vector<DrawItem>{nearItem, farItem}, std::vector<DrawItem>{farItem, nearItem}}) {
    renderer().render(flatCamera(), order);
    EXPECT_TRUE(closeTo(device().readScreen().pixel(32, 32), expected, 3));
  }
  // An opaque item behind a transparent one is still seen through it: opaque ones go first.
  Material solid;
  solid.setColor({0, 1, 0, 1});
  // The transparent item is listed first on purpose. Drawn in list order, the green would either
  // overwrite the red or be hidden by its depth; drawn first, it mixes to (0.5, 0.5, 0).
  renderer().render(flatCamera(), {nearItem, {&quad_, nullptr, &solid, place(0, 0, 2, -3), 0}});
  EXPECT_TRUE(closeTo(device().readScreen().pixel(32, 32), {128, 128, 0, 255}, 3));
}

TEST_F(RendererTest, DepthHidesFartherOpaqueItemsInPerspective) {
  Material red, green;
  red.setColor({1, 0, 0, 1});
  green.setColor({0, 1, 0, 1});
  CameraData camera;
  camera.fieldOfView = 60;
  camera.backgroundColor = {0, 0, 1, 1};
  // The far quad is listed last but is bigger; depth keeps the near one in front at the centre.
  renderer().render(camera, {{&quad_, nullptr, &red, place(0, 0, 1, -3), 0},
                             {&quad_, nullptr, &green, place(0, 0, 8, -6), 0},
                             {&quad_, nullptr, &green, place(0, 0, 1, 3), 0}});  // behind the camera
  const Bitmap shot = device().readScreen();
  // Both quads in front of the camera cover the centre. At distance 3 the view reaches 3 *
  // tan(30°) = 1.73 units from its middle, so the near quad's half unit is about 9 pixels: x = 4
  // lies well outside it and shows the far quad.
  EXPECT_TRUE(closeTo(shot.pixel(32, 32), kRed));
  EXPECT_TRUE(closeTo(shot.pixel(4, 32), kGreen));
}

TEST_F(RendererTest, MirroredModelsKeepTheirFrontFaces) {
  Material red;
  red.setColor({1, 0, 0, 1});
  ASSERT_EQ(red.cullMode(), std::nullopt);  // the shader's back-face culling applies
  // Scaling by -1 on one axis makes the determinant negative (4 becomes -4) and reverses the
  // triangles' winding on screen. Unless the renderer allows for that, back-face culling would
  // remove the visible side.
  const glm::mat4 mirrored = glm::scale(place(0, 0), {-1, 1, 1});
  renderer().render(flatCamera(), {{&quad_, nullptr, &red, mirrored, 0}});
  EXPECT_TRUE(closeTo(device().readScreen().pixel(32, 32), kRed));
  // Its back, seen from behind, is culled.
  const glm::mat4 turned = glm::rotate(place(0, 0), glm::radians(180.0f), {0, 1, 0});
  // A half turn keeps the determinant positive, so the winding rule stays the normal one and the
  // quad really shows its back. The blue background remains.
  renderer().render(flatCamera(), {{&quad_, nullptr, &red, turned, 0}});
  EXPECT_TRUE(closeTo(device().readScreen().pixel(32, 32), kBlue));
}

TEST_F(RendererTest, LitShaderFollowsTheLightDirection) {
  Material lit("lit");
  lit.setColor({1, 1, 1, 1});
  struct Case {
    const char* name;
    glm::vec3 direction;
    int expected;  // grey level: ambient 0.2 plus Lambert of 0.6
  };
  // The direction is the way the light travels, and the quad faces +Z. Head on gives 0.2 + 0.6 =
  // 0.8, or 204; at 60 degrees the cosine halves the light, 0.2 + 0.3 = 0.5, or 128. From behind
  // the cosine is -1 and must be clamped to 0, leaving the ambient 51; unclamped, the pixel would
  // be black.
  for (const Case& c : {Case{"head on", {0, 0, -1}, 204}, Case{"grazing", {1, 0, 0}, 51},
                        Case{"at 60 degrees", {std::sin(glm::radians(60.0f)), 0, -0.5f}, 128},
                        Case{"from behind", {0, 0, 1}, 51}}) {
    SCOPED_TRACE(c.name);
    Lighting lighting;
    lighting.ambient = glm::vec3(0.2f);
    lighting.directional.push_back({c.direction, {1, 1, 1}, 0.6f});
    renderer().render(flatCamera(), {{&quad_, nullptr, &lit, place(0, 0), 0}}, lighting);
    const Rgba8 p = device().readScreen().pixel(32, 32);
    EXPECT_NEAR(p[0], c.expected, 2);
    EXPECT_EQ(p[0], p[2]);
  }
}

TEST_F(RendererTest, ParticlesDrawAsDotsWhereTheyFly) {
  ParticleSettings settings;
  settings.startSpeed = 0.5f;
  settings.startSize = 0.2f;
  settings.emissionRate = 50;
  settings.coneAngle = 0;
  settings.seed = 5;
  ParticleSimulation system(settings);
  for (int i = 0; i < 30; ++i) system.simulate(1.0f / 30);
  // Thirty steps of 1/30 s make one second at 50 particles per second. The tolerance of one allows
  // for rounding in the summed time steps.
  ASSERT_NEAR(static_cast<double>(system.particles().size()), 50.0, 1.0);
  Material look("particles");
  look.setColor({1, 1, 0, 1});
  // The emitter sits at the left edge and points its +Z axis to the right: the particles make a
  // yellow trail from x = -1 to about x = -0.5 along the middle row.
  const glm::mat4 emitter = glm::rotate(glm::translate(glm::mat4(1), {-1, 0, -2}), glm::radians(90.0f), {0, 1, 0});
  renderer().render(flatCamera({0, 0, 0, 1}), {{nullptr, &system, &look, emitter, 0}});
  EXPECT_EQ(renderer().lastStats().drawn, 1);
  const Bitmap shot = device().readScreen();
  int trail = 0, elsewhere = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool lit = shot.pixel(x, y)[0] > 40;
      // The oldest particle has flown at most 0.5 units, to pixel 16, and its half size of 0.1
      // adds 3.2 pixels, which stays below 20. Around the middle row the dots reach from about
      // 28.8 to 35.2, inside [26, 38).
      if (x < 20 && y >= 26 && y < 38) {
        trail += lit;
      } else {
        elsewhere += lit;
      }
    }
  }
  EXPECT_GT(trail, 40);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(RendererTest, UnusableShadersAndMeshesAreSkippedAndTheRestDraws) {
  LogCapture log;
  // The second name contains folder parts and must be refused for its form, as the "not a plain
  // file name" message checked below shows.
  Material missing("no_such_look"), escaping("../fonts/LICENSE"), red;
  red.setColor({1, 0, 0, 1});
  Mesh broken;
  broken.setPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Three vertices allow indices 0 to 2, so 7 makes the whole mesh unusable.
  broken.setIndices({0, 1, 7});
  const std::vector<DrawItem> items = {{&quad_, nullptr, &missing, place(0, 0), 0},
                                       {&quad_, nullptr, &escaping, place(0, 0), 0},
                                       {&broken, nullptr, &red, place(0, 0), 0},
                                       {nullptr, nullptr, &red, place(0, 0), 0},
                                       {&quad_, nullptr, nullptr, place(0, 0), 0},
                                       {&quad_, nullptr, &red, place(0.5f, 0.5f, 0.5f), 0}};
  for (int frame = 0; frame < 3; ++frame) renderer().render(flatCamera(), items);
  EXPECT_EQ(renderer().lastStats().drawn, 1);
  // The counts belong to the last of the three frames: refused items are skipped again in a later
  // frame, even though their message is not repeated.
  EXPECT_EQ(renderer().lastStats().skipped, 5);
  const Bitmap shot = device().readScreen();
  EXPECT_TRUE(closeTo(shot.pixel(48, 16), kRed));
  // The full-size quads with a refused shader or no material would cover this pixel if they were
  // drawn with some substitute look.
  EXPECT_TRUE(closeTo(shot.pixel(16, 48), kBlue));
  EXPECT_TRUE(log.contains("no_such_look"));
  EXPECT_TRUE(log.contains("not a plain file name"));
  EXPECT_TRUE(log.contains("refers past its vertices"));
  // Each problem is told once, not once per frame.
  EXPECT_EQ(log.lines.size(), 3u) << ::testing::PrintToString(log.lines);
}

TEST_F(RendererTest, ViewportAndClearFlags) {
  Material red;
  red.setColor({1, 0, 0, 1});
  renderer().render(flatCamera({0, 1, 0, 1}), {});
  CameraData left = flatCamera({1, 1, 1, 1});
  left.viewport = {0, 0, 0.5f, 1};
  // OpenGL's clear ignores the viewport and is limited only by the scissor box, so clearing just
  // the left half takes more than setting the viewport. The green at (40, 10) checks this.
  renderer().render(left, {});
  CameraData overlay = flatCamera();
  overlay.clearFlags = ClearFlags::depthOnly;
  // The quad spans x 0.5 to 1 and y -1 to -0.5, which is pixels [48, 64) both ways. With
  // depthOnly, the colours of the two earlier cameras stay around it and the overlay's own blue
  // background is not used.
  renderer().render(overlay, {{&quad_, nullptr, &red, place(0.75f, -0.75f, 0.5f), 0}});
  const Bitmap shot = device().readScreen();
  EXPECT_TRUE(closeTo(shot.pixel(10, 10), kWhite));
  EXPECT_TRUE(closeTo(shot.pixel(40, 10), kGreen)) << "not cleared again";
  EXPECT_TRUE(closeTo(shot.pixel(56, 56), kRed));
}

}  // namespace
}  // namespace platform::render
