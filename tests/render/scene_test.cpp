// The scene's drawing components end to end: cameras and mesh renderers from a scene, canvases
// over them, materials from layout data, own material instances for copies.
#include "platform/files/files.h"
#include "platform/input/screen.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/frame_stats.h"
#include "platform/render/scene_drawing.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/layout_loader.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/ui/rect_mask.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/widgets.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Draws small scenes on a headless device and judges them mostly by the pixels read back from it.
// SetUp makes the device first and then the engine that draws on it; a test hands build() a
// function that fills the scene, runs frames, and reads colours through at() or a whole
// screenshot. Some tests look at component values, ray hits or upload counters instead. A change
// to something already drawn reaches the screen only with the next engine->frame(), so a frame
// stands between such a change and its check.
class SceneDrawing : public ::testing::Test {
 protected:
  // Width and height differ, so swapping them would move the sampled pixels. With the view of
  // addCamera, two units high, one world unit is 120 / 2 = 60 pixels.
  static constexpr int W = 80, H = 120;
  std::unique_ptr<render::Device> device;
  std::unique_ptr<Engine> engine;

  void SetUp() override {
    files::configure({"/tmp/qiro-scene-test-data", "/tmp/qiro-scene-test-cache", std::string(QIRO_SOURCE_DIR) + "/assets"});
    Screen::setSize(W, H);
    std::string why;
    // Device creation may fail on a machine without headless graphics. That skips the test and
    // reports the reason from `why`, so the log stays off stderr for this one call.
    log::setStderr(false);
    device = render::makeHeadlessDevice({.width = W, .height = H, .assetFolder = std::string(QIRO_SOURCE_DIR) + "/assets"}, &why);
    log::setStderr(true);
    if (!device) GTEST_SKIP() << "no headless graphics here: " << why;
    ui::registerTypes();
    registerRenderTypes();
    engine = std::make_unique<Engine>();
    render::installSceneDrawing(*engine, *device);
  }
  // The engine was given the device by reference in SetUp, so it has to go first. TearDown also
  // runs after a skipped SetUp; both pointers are then empty and the resets do nothing.
  void TearDown() override {
    engine.reset();
    device.reset();
  }
  // The requested scene is loaded during frame(), so `fn` has run by the time this returns. Tests
  // rely on that: their functions capture locals by reference and fill pointers that are used
  // right after the call.
  Scene& build(std::function<void(Scene&)> fn) {
    engine->scenes().registerBuilder("T", std::move(fn));
    engine->scenes().loadSceneAsync("T");
    engine->frame();
    return engine->scene();
  }
  // Pixel at (x, y) with y counted from the bottom, as the UI and touches count.
  Rgba8 at(int x, int yUp) {
    Bitmap shot = device->readScreen();
    // Bitmap rows count from the top, so the row is flipped: yUp 0 is row 119, yUp 119 is row 0.
    return shot.pixel(x, H - 1 - yUp);
  }
  // Compares red, green and blue only; alpha is ignored. A difference of exactly `tol` still
  // passes.
  static bool near(Rgba8 a, Rgba8 b, int tol = 8) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(int(a[i]) - int(b[i])) > tol) return false;
    return true;
  }
};

// A camera at z = -2 looking along +z; an orthographic view two units high.
Camera& addCamera(Scene& s) {
  auto& cam = s.createObject("Camera");
  cam.transform().setLocalPosition({0, 0, -2});
  auto* c = cam.addComponent<Camera>();
  c->orthographic = true;
  // This is half the height of the view: world y runs from -1 at the bottom of the screen to 1 at
  // the top.
  c->orthographicSize = 1;
  c->backgroundColor = {0, 0, 1, 1};
  return *c;
}

}  // namespace

TEST_F(SceneDrawing, ACameraDrawsAColouredQuadAtItsPlace) {
  build([](Scene& s) {
    addCamera(s);
    auto& q = s.createObject("Quad");
    q.transform().setLocalPosition({0.5f, 0.5f, 0});  // upper right quarter of the view
    q.transform().setLocalScale({0.5f, 0.5f, 1});
    auto* r = q.addComponent<MeshRenderer>();
    r->mesh = render::sharedQuad();
    r->material = render::Material("unlit_texture");
    r->material.setColor({1, 0, 0, 1});
    // With culling off the quad shows whichever way it faces, so this test is about place and
    // colour only. The facing has its own test below, which keeps the default culling.
    r->material.setCullMode(render::CullMode::off);
  });
  engine->frame();
  // The view spans x in [-H/W, H/W]... the world square [-1, 1] vertically covers the screen height.
  float unitsPerPixel = 2.0f / H;
  // Half a unit is 0.5 * 60 = 30 pixels from the middle of the screen, so the sample is at (40 +
  // 30, 60 + 30) = (70, 90), counted from the bottom left.
  int cx = static_cast<int>(W / 2 + 0.5f / unitsPerPixel), cy = static_cast<int>(H / 2 + 0.5f / unitsPerPixel);
  EXPECT_TRUE(near(at(cx, cy), {255, 0, 0, 255})) << "quad centre";
  // +x of the world is to the right on the screen and +y up: the lower left stays background.
  EXPECT_TRUE(near(at(W / 2 - 20, H / 2 - 20), {0, 0, 255, 255})) << "background";
}

TEST_F(SceneDrawing, CanvasesDrawOverCamerasAndTextStaysInItsRectangle) {
  build([](Scene& s) {
    addCamera(s);
    auto& canvas = s.createObject("Canvas");
    canvas.addComponent<ui::RectTransform>();
    canvas.addComponent<ui::Canvas>();
    auto& panel = canvas.createChild("Panel");
    auto* rt = panel.addComponent<ui::RectTransform>();
    rt->anchorMin = {0, 0};
    // The anchors span the full width, so a sizeDelta x of 0 means 80 pixels wide. Vertically they
    // coincide, so sizeDelta y is the whole height, and the pivot at the bottom edge puts the band
    // at y 0..30.
    rt->anchorMax = {1, 0};
    rt->pivot = {0.5f, 0};
    rt->sizeDelta = {0, 30};  // a 30 px band along the bottom
    panel.addComponent<ui::Image>()->color = {0, 1, 0, 1};
    auto& label = canvas.createChild("Label");
    auto* lt = label.addComponent<ui::RectTransform>();
    lt->anchoredPosition = {0, 20};
    lt->sizeDelta = {60, 30};
    auto* text = label.addComponent<ui::Text>();
    text->setText("HH");
    text->fontSize = 24;
    text->color = {1, 1, 1, 1};
  });
  engine->frame();
  EXPECT_TRUE(near(at(W / 2, 10), {0, 255, 0, 255})) << "the band at the bottom";
  EXPECT_TRUE(near(at(W / 2, H - 5), {0, 0, 255, 255})) << "camera background above";
  Bitmap shot = device->readScreen();
  // Label box: centre (40, 80) y-up, 60 x 30: x 10..70, y 65..95 (top-left rows 25..55).
  int inside = 0, outside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Rgba8 p = shot.pixel(x, y);
      // All three channels must be high, so neither the green band nor the blue background counts.
      // Of the blended glyph edges only those more than about half covered do.
      bool white = p[0] > 128 && p[1] > 128 && p[2] > 128;
      if (!white) continue;
      bool inBox = x >= 10 && x < 70 && y >= 25 && y < 55;
      (inBox ? inside : outside)++;
    }
  EXPECT_GT(inside, 20) << "glyph pixels inside the label";
  EXPECT_EQ(outside, 0) << "no glyph pixels outside";
}

TEST_F(SceneDrawing, MaterialsFromLayoutAndEachCopyOwnsItsMaterial) {
  auto doc = Json::parse(R"({"name": "Tmpl", "components": [{"type": "MeshRenderer", "mesh": "quad",
      "material": {"shader": "video_cutoff", "color": "#FF000080", "floats": {"_Cutoff": 0.25},
                   "colors": {"_keyingColor": [0, 1, 0, 1]}}}]})");
  ASSERT_TRUE(doc);
  LayoutOptions o;
  o.fileName = "Tmpl.json";
  // The template goes into the template scene, apart from the scene that build() loads, and serves
  // only as the source of the copies.
  GameObject& tmpl = loadTemplateLayout(*doc, engine->scenes().templateScene(), o);
  build([](Scene&) {});
  GameObject& a = instantiate(tmpl);
  GameObject& b = instantiate(tmpl);
  auto* ra = a.getComponent<MeshRenderer>();
  auto* rb = b.getComponent<MeshRenderer>();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->material.shader(), "video_cutoff");
  EXPECT_FLOAT_EQ(*ra->material.getFloat("_Cutoff"), 0.25f);
  // The last two hex digits of the colour are alpha: 0x80 is 128 of 255.
  EXPECT_NEAR(ra->material.color().a, 128 / 255.0f, 1e-6);
  // Only one copy is changed. If the material were shared, 0.9 would turn up in the other copy or
  // in the template.
  ra->material.setFloat("_Cutoff", 0.9f);
  EXPECT_FLOAT_EQ(*rb->material.getFloat("_Cutoff"), 0.25f) << "copies own their material";
  EXPECT_FLOAT_EQ(*tmpl.getComponent<MeshRenderer>()->material.getFloat("_Cutoff"), 0.25f);
  EXPECT_EQ(ra->mesh, rb->mesh) << "meshes are shared";
}

TEST_F(SceneDrawing, RayCastsHitTheNearestBoxCollider) {
  Camera* cam = nullptr;
  build([&](Scene& s) {
    cam = &addCamera(s);
    cam->orthographic = false;
    // The far box is created first, so a cast that returned the first collider it met would answer
    // "Far".
    for (float z : {3.0f, 1.0f}) {
      auto& box = s.createObject(z == 1.0f ? "Near" : "Far");
      box.transform().setLocalPosition({0, 0, z});
      box.addComponent<BoxCollider>()->size = {0.5f, 0.5f, 0.5f};
    }
  });
  auto hit = raycast(screenPointToRay(*cam, {W / 2.0f, H / 2.0f}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider->gameObject().name(), "Near");
  // The camera is at z = -2, so its near plane is at -1.7. The near box is 0.5 deep around z = 1,
  // so its front face is at 0.75, and 0.75 + 1.7 = 2.45.
  EXPECT_NEAR(hit->distance, 2.45f, 1e-3f) << "from the near plane (0.3) to the face at z = 0.75";
  // In perspective the rays spread out, so one close to the corner of the screen passes beside
  // both boxes.
  EXPECT_FALSE(raycast(screenPointToRay(*cam, {1, 1})));
}

TEST_F(SceneDrawing, RichTextDrawsEachRunInItsColour) {
  build([](Scene& s) {
    auto& canvas = s.createObject("Canvas");
    canvas.addComponent<ui::RectTransform>();
    canvas.addComponent<ui::Canvas>();
    auto& label = canvas.createChild("Label");
    auto* rt = label.addComponent<ui::RectTransform>();
    rt->sizeDelta = {80, 40};
    auto* rich = label.addComponent<ui::RichText>();
    rich->fontSize = 16;
    rich->setText("<color=#FF0000>MM</color><b><color=#00FF00>MM</color></b>");
  });
  engine->frame();
  Bitmap shot = device->readScreen();
  // The start values lie outside the screen on opposite sides. With no red or green pixel at all
  // the order check would pass on them, which is why the counts are checked as well.
  int red = 0, green = 0, redMaxX = -1, greenMinX = W;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Rgba8 p = shot.pixel(x, y);
      if (p[0] > 150 && p[1] < 80) {
        ++red;
        redMaxX = std::max(redMaxX, x);
      }
      if (p[1] > 150 && p[0] < 80) {
        ++green;
        greenMinX = std::min(greenMinX, x);
      }
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(green, 20);
  // Strictly less: no column holds both colours, so the runs neither overlap nor stand one below
  // the other.
  EXPECT_LT(redMaxX, greenMinX) << "the red run first, then the green one, on one line";
}

TEST_F(SceneDrawing, TheSceneQuadFacesTheCameraUprightAndUnmirrored) {
  // A 2 x 2 picture: red top-left, green top-right, blue bottom-left, white bottom-right.
  Bitmap pic = Bitmap::filled(2, 2, Bitmap::RGBA32);
  pic.setPixel(0, 0, {255, 0, 0, 255});
  pic.setPixel(1, 0, {0, 255, 0, 255});
  pic.setPixel(0, 1, {0, 0, 255, 255});
  pic.setPixel(1, 1, {255, 255, 255, 255});
  auto tex = std::make_shared<render::Texture2D>(pic);
  // Point filtering keeps each texel a solid block; blending between neighbours would tint the
  // samples.
  tex->setFilterMode(render::FilterMode::point);
  build([&](Scene& s) {
    Camera& cam = addCamera(s);
    // Black instead of the blue of addCamera, because blue is one of the picture's own colours and
    // an undrawn quad could pass for it.
    cam.backgroundColor = {0, 0, 0, 1};
    auto& q = s.createObject("Quad");
    q.transform().setLocalScale({1.6f, 1.6f, 1});
    auto* r = q.addComponent<MeshRenderer>();
    r->mesh = render::sharedQuad();
    r->material = render::Material("unlit_texture");
    r->material.setMainTexture(tex);  // default culling: only the front face draws
  });
  engine->frame();
  // A third of a unit from the centre each way, one sample per texel. A mirrored quad would swap
  // left and right, an upside-down one top and bottom, and one facing away would leave black.
  int dx = 20, dy = 20;
  EXPECT_TRUE(near(at(W / 2 - dx, H / 2 + dy), {255, 0, 0, 255})) << "top left";
  EXPECT_TRUE(near(at(W / 2 + dx, H / 2 + dy), {0, 255, 0, 255})) << "top right";
  EXPECT_TRUE(near(at(W / 2 - dx, H / 2 - dy), {0, 0, 255, 255})) << "bottom left";
  EXPECT_TRUE(near(at(W / 2 + dx, H / 2 - dy), {255, 255, 255, 255})) << "bottom right";
}

TEST_F(SceneDrawing, CanvasesAnywhereInTheTreeDrawUnlessDisabled) {
  ui::Canvas* nested = nullptr;
  build([&](Scene& s) {
    addCamera(s);
    auto& target = s.createObject("ImageTarget");
    auto& canvasObj = target.createChild("Canvas");
    canvasObj.addComponent<ui::RectTransform>();
    nested = canvasObj.addComponent<ui::Canvas>();
    auto& panel = canvasObj.createChild("Panel");
    auto* rt = panel.addComponent<ui::RectTransform>();
    rt->anchorMin = {0, 0};
    rt->anchorMax = {1, 1};
    // Anchored to all four corners with nothing added, the panel covers the whole canvas, so the
    // middle pixel is sure to lie on it.
    rt->sizeDelta = {0, 0};
    panel.addComponent<ui::Image>()->color = {1, 1, 0, 1};
  });
  engine->frame();
  EXPECT_TRUE(near(at(W / 2, H / 2), {255, 255, 0, 255})) << "a canvas under a target draws";
  // The blue background must come back in the next frame, which also shows that yellow pixels of
  // the frame before do not linger.
  nested->setEnabled(false);
  engine->frame();
  EXPECT_TRUE(near(at(W / 2, H / 2), {0, 0, 255, 255})) << "a disabled canvas draws nothing";
}

// A masked list draws only the rows it shows: rows scrolled out of the mask cost no draws or
// uploads, and come back when scrolled in. Texts keep their layout until they change; new
// pictures are uploaded a few per frame.
TEST_F(SceneDrawing, MaskedListsDrawOnlyTheRowsInViewAndTextAndPicturesFollowChanges) {
  GameObject* content = nullptr;
  std::vector<ui::Text*> labels;
  std::vector<ui::Image*> thumbs;
  build([&](Scene& s) {
    auto& canvas = s.createObject("Canvas");
    canvas.addComponent<ui::RectTransform>();
    canvas.addComponent<ui::Canvas>();
    auto& view = canvas.createChild("View");
    auto* vt = view.addComponent<ui::RectTransform>();
    vt->sizeDelta = {W, 40};  // a 40 px window in the middle of the screen
    view.addComponent<ui::RectMask>();
    auto& c = view.createChild("Content");
    c.addComponent<ui::RectTransform>()->sizeDelta = {W, 40};
    content = &c;
    for (int i = 0; i < 200; ++i) {
      auto& row = c.createChild("Row" + std::to_string(i));
      auto* rt = row.addComponent<ui::RectTransform>();
      // Rows are 20 pixels apart and the window covers y 40..80. Row 0 lies at 50..70 and row 1 at
      // 30..50, cut by the mask; row 2, at 10..30, and those after it are outside.
      rt->anchoredPosition = {0, -20.0f * static_cast<float>(i)};  // row 0 in view, the rest below
      rt->sizeDelta = {W, 20};
      thumbs.push_back(row.addComponent<ui::Image>());
      thumbs.back()->color = {1, 1, 1, 1};
      auto& label = row.createChild("Label");
      label.addComponent<ui::RectTransform>()->sizeDelta = {W, 20};
      labels.push_back(label.addComponent<ui::Text>());
      labels.back()->setText("row " + std::to_string(i));
      labels.back()->fontSize = 10;
      labels.back()->color = {1, 0, 0, 1};
    }
  });
  engine->frame();
  // Taking the statistics also starts them afresh. This call throws away the one-time costs of
  // loading, so `few` holds a single settled frame.
  render::takeFrameStats();
  engine->frame();
  const render::FrameStats few = render::takeFrameStats();
  EXPECT_GT(few.draws, 0u);
  EXPECT_LT(few.uploadBytes, 20u * 1000u) << "rows out of view send nothing";

  // Every row in view (the mask grows to the whole column): far more to draw.
  content->getComponent<ui::RectTransform>()->anchoredPosition = {0, 0};
  // The mask grows around its centre while the rows hang below it, hence the doubled height: 8000
  // / 2 = 4000 pixels downwards reach the lower edge of the last row, at 199 * 20 + 10 = 3990.
  engine->scene().find("Canvas/View")->getComponent<ui::RectTransform>()->sizeDelta = {W, 20.0f * 200 * 2};
  engine->frame();
  const render::FrameStats all = render::takeFrameStats();
  // About two rows were in view before and 200 are now, so a factor of 20 leaves plenty of room.
  // Most of them lie below the screen: the mask decides what is sent, not the screen edge.
  EXPECT_GT(all.uploadBytes, few.uploadBytes * 20) << "the rows in view are drawn";

  // Pictures arriving together are uploaded a few per frame (4 x 4 RGBA: 64 bytes each).
  engine->frame();
  // A second frame with nothing changed gives the bytes that the rows cost anyway. They are
  // subtracted below to leave the pictures alone.
  const std::uint64_t steady = render::takeFrameStats().uploadBytes;
  // Each row gets a bitmap of its own, so there are 200 separate uploads to spread out.
  for (ui::Image* t : thumbs) t->picture = std::make_shared<const Bitmap>(Bitmap::filled(4, 4, Bitmap::RGBA32, {0, 0, 255, 255}));
  std::uint64_t pictureBytes = 0;
  // Four per frame need 200 / 4 = 50 frames. The last ten must add nothing, or the total would
  // exceed 200 * 64 bytes.
  for (int frame = 0; frame < 60; ++frame) {
    engine->frame();
    const std::uint64_t bytes = render::takeFrameStats().uploadBytes - steady;
    if (frame == 0) {
      EXPECT_EQ(bytes, 4u * 64u) << "four pictures in the first frame";
    }
    pictureBytes += bytes;
  }
  EXPECT_EQ(pictureBytes, 200u * 64u) << "every picture once";
}

TEST_F(SceneDrawing, ATextIsLaidOutAgainWhenItsTextOrSizeChanges) {
  ui::Text* text = nullptr;
  build([&](Scene& s) {
    auto& canvas = s.createObject("Canvas");
    canvas.addComponent<ui::RectTransform>();
    canvas.addComponent<ui::Canvas>();
    auto& label = canvas.createChild("Label");
    label.addComponent<ui::RectTransform>()->sizeDelta = {W, 40};
    text = label.addComponent<ui::Text>();
    text->setText("HHHHHHHH");
    text->fontSize = 24;
    text->color = {1, 0, 0, 1};
  });
  // Whether any pixel of the column at x is red.
  auto redIn = [&](int x) {
    // The wide tolerance lets slightly blended glyph edges count as red.
    Bitmap shot = device->readScreen();
    for (int y = 0; y < H; ++y)
      if (near(shot.pixel(x, y), {255, 0, 0, 255}, 60)) return true;
    return false;
  };
  engine->frame();
  // An assertion that ends the test: if the long text did not reach this column, finding it empty
  // later would prove nothing.
  ASSERT_TRUE(redIn(W - 12)) << "the long text reaches the right side";
  text->setText("H");
  engine->frame();
  EXPECT_FALSE(redIn(W - 12)) << "the short text is drawn, not the old layout";
  text->setText("HHHHHHHH");
  // The string is the first one again and only the size differs from then, so a layout remembered
  // by its text alone would bring back the wide one.
  text->fontSize = 8;
  engine->frame();
  EXPECT_FALSE(redIn(W - 12)) << "a smaller size is laid out again";
  // Some red on the left shows that the small text is drawn, and that the column above is not
  // empty merely because nothing was.
  EXPECT_TRUE(redIn(4));
}
