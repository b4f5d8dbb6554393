// The UI model: rectangles from anchors, touches reaching the topmost element, masks, toggles.
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/ui/canvas_scaler.h"
#include "platform/ui/event_system.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rect_mask.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;
using namespace platform::ui;

namespace {

// Gives each test a fresh engine, a 200 by 400 screen and a scene that starts with one canvas. In
// the numbers below the y axis points up, so a rectangle's x and y name its lower left corner.
struct UiFixture : ::testing::Test {
  std::unique_ptr<Engine> engine;
  GameObject* canvas = nullptr;
  void SetUp() override {
    registerTypes();
    Screen::setSize(200, 400);
    engine = std::make_unique<Engine>();
    input::install(*engine);
    installEventSystem(*engine);
    // The builder has to be registered before the scene is requested by name. canvas stays null
    // until it runs, so SetUp ends with a frame that lets the engine build the scene.
    engine->scenes().registerBuilder("U", [this](Scene& s) {
      canvas = &s.createObject("Canvas");
      canvas->addComponent<RectTransform>();
      canvas->addComponent<Canvas>();
    });
    engine->scenes().loadSceneAsync("U");
    engine->frame();
  }
  // pos moves the pivot away from the anchor point, and size is added to the span between the
  // anchors. With equal anchors it is the plain size; with anchors apart, a negative value shrinks
  // the rectangle.
  GameObject& rect(GameObject& parent, const char* name, glm::vec2 amin, glm::vec2 amax, glm::vec2 pos, glm::vec2 size,
                   glm::vec2 pivot = {0.5f, 0.5f}) {
    GameObject& g = parent.createChild(name);
    auto* rt = g.addComponent<RectTransform>();
    rt->anchorMin = amin;
    rt->anchorMax = amax;
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    rt->pivot = pivot;
    return g;
  }
  // Press and release are both queued before a frame runs, so a tap counts only if neither phase
  // is lost when they arrive together.
  void tapAt(glm::vec2 p) {
    input::queueTouch(0, input::TouchPhase::began, p);
    input::queueTouch(0, input::TouchPhase::ended, p);
    engine->runFrames(3);
  }
};

}  // namespace

TEST_F(UiFixture, RectanglesFollowAnchorsPivotAndSize) {
  // Worked out by hand for the 200 by 400 canvas. Fourth row: the anchor is (0, 400), the offset
  // puts the pivot at (110, 340), and taking off half of 180 by 80 gives (20, 300). Last row: the
  // anchors span 160 by 120 from (20, 140), and -20 narrows that to 140 around the same middle, so
  // x is 30.
  struct Case { glm::vec2 amin, amax, pos, size, pivot; Rect want; } cases[] = {
      {{0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 50}, {0.5f, 0.5f}, {50, 175, 100, 50}},
      {{0, 0}, {1, 1}, {0, 0}, {0, 0}, {0.5f, 0.5f}, {0, 0, 200, 400}},
      {{0, 0}, {1, 0}, {0, 0}, {0, 30}, {0.5f, 0}, {0, 0, 200, 30}},
      {{0, 1}, {0, 1}, {110, -60}, {180, 80}, {0.5f, 0.5f}, {20, 300, 180, 80}},
      {{0.1f, 0.35f}, {0.9f, 0.65f}, {0, 0}, {-20, 0}, {0.5f, 0.5f}, {30, 140, 140, 120}},
  };
  for (auto& c : cases) {
    GameObject& g = rect(*canvas, "R", c.amin, c.amax, c.pos, c.size, c.pivot);
    Rect r = RectTransform::rectOf(g);
    EXPECT_NEAR(r.x, c.want.x, 1e-3);
    EXPECT_NEAR(r.y, c.want.y, 1e-3);
    EXPECT_NEAR(r.width, c.want.width, 1e-3);
    EXPECT_NEAR(r.height, c.want.height, 1e-3);
  }
  // A child's rectangle is relative to its parent's.
  GameObject& panel = rect(*canvas, "Panel", {0, 0}, {0, 0}, {10, 20}, {100, 100}, {0, 0});
  // The panel covers (10, 20) to (110, 120) and Inner's upper right corner sits on the panel's, so
  // its origin is (100, 110) in screen coordinates, not panel ones.
  GameObject& inner = rect(panel, "Inner", {1, 1}, {1, 1}, {0, 0}, {10, 10}, {1, 1});
  Rect r = RectTransform::rectOf(inner);
  EXPECT_NEAR(r.x, 100, 1e-3);
  EXPECT_NEAR(r.y, 110, 1e-3);
}

TEST_F(UiFixture, ATapReachesTheTopmostButtonAndOverlaysAndMasksCoverWhatIsBelow) {
  int clicks = 0;
  GameObject& b = rect(*canvas, "Button", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 50});
  b.addComponent<ui::Image>();
  b.addComponent<Button>()->onClick.addListener(b, [&] { ++clicks; });
  tapAt({100, 200});
  EXPECT_EQ(clicks, 1);
  tapAt({10, 10});
  EXPECT_EQ(clicks, 1) << "outside";

  // Created after the button, the overlay lies on top of it. It has an Image but no Button: an
  // image alone must be enough to stop a touch.
  GameObject& overlay = rect(*canvas, "Overlay", {0, 0}, {1, 1}, {0, 0}, {0, 0});
  overlay.addComponent<ui::Image>();
  tapAt({100, 200});
  EXPECT_EQ(clicks, 1) << "the overlay covers the button";
  overlay.setActive(false);
  tapAt({100, 200});
  EXPECT_EQ(clicks, 2);

  // A mask that shows only the left half of the screen hides the button's right part.
  GameObject& viewport = rect(*canvas, "Viewport", {0, 0}, {0.5f, 1}, {0, 0}, {0, 0});
  viewport.addComponent<RectMask>();
  GameObject& clipped = rect(viewport, "Clipped", {0, 0}, {0, 0}, {80, 100}, {60, 40});  // x 50..110
  clipped.addComponent<ui::Image>();
  // Adding 10 tells this button from the first, which adds 1. The viewport ends at x 100, so the
  // tap at 60 raises the count from 2 to 12, while 105 is inside the button's own rectangle but
  // outside the mask.
  clipped.addComponent<Button>()->onClick.addListener(clipped, [&] { clicks += 10; });
  tapAt({60, 100});
  EXPECT_EQ(clicks, 12) << "the visible part";
  tapAt({105, 100});
  EXPECT_EQ(clicks, 12) << "the part the mask hides";
}

TEST_F(UiFixture, PressAndReleaseMustBeOnTheSameButton) {
  int a = 0, b = 0;
  GameObject& left = rect(*canvas, "A", {0, 0}, {0, 0}, {50, 50}, {40, 40});
  left.addComponent<Button>()->onClick.addListener(left, [&] { ++a; });
  GameObject& right = rect(*canvas, "B", {0, 0}, {0, 0}, {150, 50}, {40, 40});
  right.addComponent<Button>()->onClick.addListener(right, [&] { ++b; });
  // The press gets a frame of its own before the release is queued, so the two are handled apart.
  // A spans x 30 to 70 and B 130 to 170, and neither may count a click.
  input::queueTouch(0, input::TouchPhase::began, {50, 50});
  engine->frame();
  input::queueTouch(0, input::TouchPhase::ended, {150, 50});
  engine->runFrames(2);
  EXPECT_EQ(a + b, 0);
  right.getComponent<Button>()->interactable = false;
  tapAt({150, 50});
  EXPECT_EQ(b, 0) << "not interactable";
}

TEST_F(UiFixture, TogglesReportChangesAndTextChangesAreTraced) {
  std::vector<std::string> traced;
  trace::setSink([&](double, std::string_view k, std::string_view d) { traced.push_back(std::string(k) + " " + std::string(d)); });
  GameObject& t = rect(*canvas, "Sound", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {60, 60});
  GameObject& check = t.createChild("Check");
  auto* toggle = t.addComponent<Toggle>();
  toggle->graphic = &check;
  std::vector<bool> seen;
  toggle->onValueChanged.addListener(t, [&](bool on) { seen.push_back(on); });
  tapAt({100, 200});
  EXPECT_FALSE(toggle->isOn());
  EXPECT_FALSE(check.activeSelf());
  // The tap turned the toggle off and reported false. This switches it back on silently, so the
  // call after it finds nothing to change and seen keeps its single entry.
  toggle->setIsOnWithoutNotify(true);
  toggle->setIsOn(true);  // unchanged: no event
  EXPECT_EQ(seen, std::vector<bool>{false});
  auto* text = canvas->createChild("Label").addComponent<Text>();
  text->setText("two\nlines \"quoted\"");
  // Setting the same text again must add no trace line, hence the count of exactly 1 below. The
  // expected line has the newline and quotes escaped.
  text->setText("two\nlines \"quoted\"");
  // The sink refers to the local vector, so it has to be removed before the test returns; a later
  // trace call would write to a vector that is gone.
  trace::setSink(nullptr);
  EXPECT_EQ(std::count(traced.begin(), traced.end(), "text Canvas/Label \"two\\nlines \\\"quoted\\\"\""), 1);
  EXPECT_NE(std::find(traced.begin(), traced.end(), "hide Canvas/Sound/Check"), traced.end());
}

// Rectangles are worked out once and reused; every kind of change must still show in the next one.
TEST_F(UiFixture, AReusedRectangleFollowsEveryKindOfChange) {
  // Each change hits a box whose rectangle was already computed as {80, 190, 40, 20}, so a stale
  // value would be noticed. For anchorMin the anchors then run from x -10 to 90: the width is 100
  // + 40 = 140, and the middle 40 plus the offset 10, less half the width, gives -20.
  struct Case {
    const char* name;
    std::function<void(GameObject& panel, GameObject& box, GameObject& other)> change;
    Rect want;
  } cases[] = {
      {"anchorMin", [](auto&, GameObject& b, auto&) { b.getComponent<RectTransform>()->anchorMin = {0, 0.5f}; },
       {-20, 190, 140, 20}},
      {"anchorMax", [](auto&, GameObject& b, auto&) { b.getComponent<RectTransform>()->anchorMax = {1, 0.5f}; },
       {80, 190, 140, 20}},
      {"pivot", [](auto&, GameObject& b, auto&) { b.getComponent<RectTransform>()->pivot = {0, 0}; }, {100, 200, 40, 20}},
      {"size", [](auto&, GameObject& b, auto&) { b.getComponent<RectTransform>()->sizeDelta = {60, 20}; },
       {70, 190, 60, 20}},
      {"position", [](auto&, GameObject& b, auto&) { b.getComponent<RectTransform>()->anchoredPosition = {5, -10}; },
       {75, 180, 40, 20}},
      {"a field of the parent", [](GameObject& p, auto&, auto&) { p.getComponent<RectTransform>()->anchoredPosition = {30, 0}; },
       {120, 190, 40, 20}},
      {"another parent", [](auto&, GameObject& b, GameObject& o) { b.transform().setParent(&o.transform(), false); },
       {50, 50, 40, 20}},
      {"the parent becomes a canvas", [](GameObject& p, auto&, auto&) { p.addComponent<Canvas>(); },
       {90, 190, 40, 20}},
      {"screen size", [](auto&, auto&, auto&) { Screen::setSize(400, 400); }, {180, 190, 40, 20}},
      {"canvas scale", [this](auto&, auto&, auto&) { canvas->getComponent<CanvasScaler>()->scaleFactor = 2; },
       {60, 180, 80, 40}},
      {"canvas scaler switched off", [this](auto&, auto&, auto&) {
         auto* s = canvas->getComponent<CanvasScaler>();
         s->scaleFactor = 2;
         s->setEnabled(false);
       },
       {80, 190, 40, 20}},
  };
  auto* scaler = canvas->addComponent<CanvasScaler>();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen and the scaler are shared by all cases and some cases change them, so each round
    // puts them back first.
    Screen::setSize(200, 400);
    scaler->uiScaleMode = "constantPixelSize";
    scaler->scaleFactor = 1;
    scaler->setEnabled(true);
    // The panel is shifted left by 10 so that it differs from the screen a canvas would take.
    GameObject& panel = rect(*canvas, "Panel", {0, 0}, {1, 1}, {-10, 0}, {0, 0});
    GameObject& box = rect(panel, "Box", {0.5f, 0.5f}, {0.5f, 0.5f}, {10, 0}, {40, 20});
    GameObject& other = rect(*canvas, "Other", {0, 0}, {0, 0}, {10, 10}, {100, 100}, {0, 0});
    const Rect before = RectTransform::rectOf(box);
    EXPECT_EQ(before, (Rect{80, 190, 40, 20}));
    const auto* rt = box.getComponent<RectTransform>();
    // The counter shows whether the next two calls used the stored rectangle. Code that recomputed
    // on each call would pass the comparisons further down and fail only here.
    const auto computed = rt->layoutComputations();
    RectTransform::rectOf(box);
    rt->size();
    EXPECT_EQ(rt->layoutComputations(), computed) << "nothing changed: reused";
    c.change(panel, box, other);
    const Rect r = RectTransform::rectOf(box);
    EXPECT_NEAR(r.x, c.want.x, 1e-3);
    EXPECT_NEAR(r.y, c.want.y, 1e-3);
    EXPECT_NEAR(r.width, c.want.width, 1e-3);
    EXPECT_NEAR(r.height, c.want.height, 1e-3);
    destroy(panel);
    destroy(other);
    engine->frame();
  }
  Screen::setSize(200, 400);
}

TEST_F(UiFixture, ALayoutGroupPlacesItsChildrenAgainOnlyWhenSomethingChanged) {
  GameObject& list = rect(*canvas, "List", {0, 1}, {1, 1}, {0, 0}, {0, 0}, {0.5f, 1});
  auto* group = list.addComponent<VerticalLayoutGroup>();
  group->padding = {4, 4, 10, 10};
  group->spacing = 5;
  std::vector<GameObject*> rows;
  for (const char* name : {"A", "B", "C"}) rows.push_back(&rect(list, name, {0, 1}, {1, 1}, {0, 0}, {0, 30}));
  GameObject& c = *rows[2];
  engine->frame();
  // y plus the row height gives the top edge. This holds only for rows that are 30 high, so the
  // later checks measure C, whose height stays the same.
  const auto top = [&](int i) { return RectTransform::rectOf(*rows[static_cast<std::size_t>(i)]).y + 30; };
  EXPECT_NEAR(top(0), 400 - 10, 1e-3);
  EXPECT_NEAR(top(2), 400 - 10 - 70, 1e-3);
  EXPECT_NEAR(RectTransform::rectOf(list).height, 10 + 30 * 3 + 5 * 2 + 10, 1e-3);
  const auto built = group->rebuilds();
  engine->runFrames(3);
  EXPECT_EQ(group->rebuilds(), built) << "nothing changed: no new layout";

  // The changes add up, as nothing is reset between cases. Above C there are first 50 + 5 + 30 + 5
  // = 90, then 55 with B hidden, 50 without spacing, and 70 once a row of 20 comes first.
  struct Case {
    const char* name;
    std::function<void()> change;
    float topOfC;
  } cases[] = {
      {"a row grows", [&] { rows[0]->getComponent<RectTransform>()->sizeDelta.y = 50; }, 400 - 10 - 90},
      {"a row is hidden", [&] { rows[1]->setActive(false); }, 400 - 10 - 55},
      {"the spacing", [&] { group->spacing = 0; }, 400 - 10 - 50},
      {"a row comes first", [&] { rect(list, "Z", {0, 1}, {1, 1}, {0, 0}, {0, 20}).transform().setSiblingIndex(0); },
       400 - 10 - 70},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto before = group->rebuilds();
    k.change();
    engine->frame();
    // One rebuild per case, even for the new row, which is created, filled in and moved to the
    // front before the frame. The second frame must add none, so the positions the group itself
    // writes may not count as a change.
    EXPECT_EQ(group->rebuilds(), before + 1);
    EXPECT_NEAR(RectTransform::rectOf(c).y + 30, k.topOfC, 1e-3);
    engine->frame();
    EXPECT_EQ(group->rebuilds(), before + 1) << "and then no more";
  }
}
